// Fixtures for the search tests: a small nucleotide index written to a
// temporary file (laid out field by field from the index file format) and
// prepared read views of Phred-30 reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "align/wmsearch.h"
#include "core/ksindex.h"
#include "core/teskparam.h"
#include "seedtestread.h"

inline int fixtureCode(char c) { return seedtestread::code4(c); }

// Writes an index of the sequences (k-mer length k, step s) and returns its path.
inline std::string writeFixtureIndex(const std::string &dir, const std::vector<std::string> &seqs, int k, int s) {
    ksheader h;
    memset(&h, 0, sizeof(h));
    h.versionMajor = KSINDEX_VERSION_MAJOR;
    h.versionMinor = KSINDEX_VERSION_MINOR;
    h.kmer = k;
    h.step = s;
    h.nhash[0] = (int64_t(1) << (2 * k)) + 1;
    h.nsequences = (int64_t)seqs.size();
    std::vector<uint64_t> starts;
    uint64_t end = 0;
    std::string hdrs;
    std::vector<uint32_t> hoff;
    for (size_t i = 0; i < seqs.size(); i++) {
        uint64_t start = (end / s + 1) * s;
        starts.push_back(start);
        end = start + seqs[i].size();
        hoff.push_back((uint32_t)hdrs.size());
        hdrs += ">seq" + std::to_string(i + 1);
        hdrs.push_back('\0');
    }
    h.seqlength = (int64_t)((end + 256) & ~31ULL);
    h.headerbytes = (int64_t)hdrs.size();
    // k-mer entries: every multiple of s whose k bases lie inside one sequence
    std::vector<std::vector<uint32_t>> buckets((size_t)h.nhash[0] - 1);
    int64_t nofs = 0;
    for (size_t i = 0; i < seqs.size(); i++)
        for (size_t j = 0; j + k <= seqs[i].size(); j++) {
            uint64_t p = starts[i] + j;
            if (p % s) continue;
            uint64_t code = 0;
            bool ok = true;
            for (int b = 0; b < k; b++) {
                size_t d = std::string("ACGT").find(seqs[i][j + b]);
                ok = ok && d != std::string::npos;
                code = code * 4 + (d == std::string::npos ? 0 : d);
            }
            if (!ok) continue;
            buckets[code].push_back((uint32_t)(p / s));
            nofs++;
        }
    h.noffsets[0] = nofs;
    strcpy(h.indexName, "fixture");
    std::vector<uint8_t> img((size_t)ksImageSize(h, false), 0);
    memcpy(img.data(), &h, sizeof(h));
    uint32_t *khash = reinterpret_cast<uint32_t *>(img.data() + 360);
    uint32_t *offsets = khash + h.nhash[0];
    uint32_t at = 0;
    for (size_t c = 0; c < buckets.size(); c++) {
        khash[c] = at;
        for (uint32_t e : buckets[c]) offsets[at++] = e;
    }
    khash[buckets.size()] = at;
    uint8_t *recs = reinterpret_cast<uint8_t *>(offsets + nofs);
    for (size_t i = 0; i < seqs.size(); i++) {
        seqrec r{starts[i], (uint32_t)seqs[i].size(), hoff[i]};
        memcpy(recs + 16 * i, &r, 16);
    }
    uint8_t *packed = recs + 16 * seqs.size();
    for (size_t i = 0; i < seqs.size(); i++)
        for (size_t j = 0; j < seqs[i].size(); j++) {
            uint64_t p = starts[i] + j;
            packed[p / 2] |= (uint8_t)(fixtureCode(seqs[i][j]) << ((p & 1) * 4));
        }
    memcpy(packed + (h.seqlength + s + 1) / 2, hdrs.data(), hdrs.size());
    uint16_t c = ksChecksumFold(img.data(), img.size());
    memcpy(img.data() + 20, &c, 2);
    std::string path = dir + "/fixture.kdx";
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(img.data(), 1, img.size(), f);
    fclose(f);
    return path;
}

// Loads the fixture index at path into a new parameter object with the search
// settings the tests share: a fixed -t 100, -r All 3, -R 20, no -e limit.
inline std::unique_ptr<teskparam> fixtureParams(fragdist **fd, const std::string &path, int minInformation) {
    auto param = std::make_unique<teskparam>(fd);
    param->index.load("teskalign", path.c_str(), true, false, false, false, false);
    param->minInformation = minInformation;
    param->thresholdMode = 1;
    param->threshold = -100;
    param->repeatMode = REPEAT_ALL;
    param->reportLimit = 3;
    param->repeatDifference = 20;
    param->alignLimit = 0;
    std::remove(path.c_str());
    return param;
}

inline std::string reverseComplement(const std::string &s) {
    std::string r(s.rbegin(), s.rend());
    for (char &c : r) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : 'N';
    return r;
}

// A read prepared as the read object would prepare a Phred-30 read: the
// called base costs 0, every other base 30, an N 6 against anything.
struct fixtureRead {
    static constexpr int MARGIN = 32, SIZE = 2048, F = seedread::STAT_FIELDS;
    uint8_t pen[16][SIZE];
    uint8_t spen[16][SIZE];
    std::vector<int64_t> stats;
    std::string seq, qual;
    readview view;

    fixtureRead(const std::string &bases, int strand, int gapOpen = 40, int gapExtend = 6, int reward = 0) {
        const int L = (int)bases.size();
        memset(pen, 0, sizeof(pen));
        stats.assign((size_t)SIZE * F, 0);
        seq = bases;
        qual.assign(bases.size(), '?');
        int64_t u = 0, a = 0;
        for (int j = -MARGIN; j < SIZE - MARGIN; j++) {
            int64_t *r = &stats[(size_t)(j + MARGIN) * F];
            r[seedread::UNC] = 96;
            r[seedread::MINPEN] = 6;
            r[seedread::OCC] = r[seedread::OCC_GA] = 100;
        }
        for (int j = 0; j < L; j++) {
            int b = fixtureCode(bases[j]);
            for (int c = 1; c < 16; c++) pen[c][j + MARGIN] = b == 15 ? 6 : (c & b) ? 0 : 30;
            pen[0][j + MARGIN] = 255;
            int64_t *r = &stats[(size_t)(j + MARGIN) * F];
            r[seedread::UNC] = 0;
            r[seedread::MINPEN] = 0;
            r[seedread::SUBPEN] = 30;
            r[seedread::OCC] = 10;
            r[seedread::UNCSUM] = u;
            r[seedread::MINPENSUM] = a;
        }
        for (int j = L; j < L + 19; j++) {
            int64_t *r = &stats[(size_t)(j + MARGIN) * F];
            r[seedread::UNCSUM] = (u += 96);
            r[seedread::MINPENSUM] = (a += 6);
        }
        memcpy(spen, pen, sizeof(pen));
        view.length = L;
        view.strand = strand;
        view.nw.length = L;
        view.nw.pen = pen;
        view.nw.spen = spen;
        view.nw.scale = 1;
        view.nw.gapOpenScaled = (uint8_t)gapOpen;
        view.nw.gapExtendScaled = (uint8_t)gapExtend;
        view.nw.gapExtendRewardScaled = (uint8_t)(gapExtend + reward);
        view.seed.length = L;
        view.dp.length = L;
        view.dp.reverse = strand != 0;
        for (int c = 0; c < 16; c++) view.seed.pen[c] = view.dp.pen[c] = &pen[c][MARGIN];
        view.seed.stats = &stats[(size_t)MARGIN * F];
        view.dp.minpen = &stats[(size_t)MARGIN * F + seedread::MINPEN];
        view.dp.minpenStride = F;
        view.seqtext = &seq;
        view.qualtext = &qual;
    }
};

// Both orientations of one read side.
struct fixtureSide {
    fixtureRead fwd, rev;
    explicit fixtureSide(const std::string &bases) : fwd(bases, 0), rev(reverseComplement(bases), 1) {}
    void bind(wmsearch &s, int side) {
        s.views[side][wmsearch::FWD] = fwd.view;
        s.views[side][wmsearch::REV] = rev.view;
    }
};
