// Fixtures for the search tests: a small nucleotide index written to a
// temporary file (laid out field by field from the index file format) and
// prepared read views of Phred-30 reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "align/wmsearch.h"
#include "core/base/ksindex.h"
#include "core/input/teskparam.h"
#include "seedtestread.h"

inline int fixtureCode(char c) { return seedtestread::code4(c); }

// Digit of a base in a k-mer code: base 4 for a nucleotide index; base 3 for
// the two tables of a bisulphite index (kind 0 reads C as T, kind 1 G as A).
inline int fixtureDigit(char c, bool bisulphite, int kind) {
    static const int DIGIT[3][4] = {{0, 1, 2, 3}, {0, 2, 1, 2}, {0, 1, 0, 2}};
    size_t d = std::string("ACGT").find(c);
    return d == std::string::npos ? -1 : DIGIT[bisulphite ? 1 + kind : 0][d];
}

// Writes an index of the sequences (k-mer length k, step s) and returns its
// path; with bisulphite, an index with the two converted tables. Sequence i is
// titled titles[i] when given, else "seq<i+1>".
inline std::string writeFixtureIndex(const std::string &dir, const std::vector<std::string> &seqs, int k, int s,
                                     bool bisulphite = false, const std::vector<std::string> &titles = {}) {
    ksheader h;
    memset(&h, 0, sizeof(h));
    h.versionMajor = KSINDEX_VERSION_MAJOR;
    h.versionMinor = KSINDEX_VERSION_MINOR;
    h.kmer = k;
    h.step = s;
    const int base = bisulphite ? 3 : 4;
    const int kinds = bisulphite ? 2 : 1;
    int64_t nh = 1;
    for (int i = 0; i < k; i++) nh *= base;
    h.nhash[0] = nh + 1;
    if (bisulphite) {
        h.nhash[1] = nh + 1;
        h.indexFlags = KSFLAG_BISULPHITE;
    }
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
        hdrs += ">" + (i < titles.size() ? titles[i] : "seq" + std::to_string(i + 1));
        hdrs.push_back('\0');
    }
    h.seqlength = (int64_t)((end + 256) & ~31ULL);
    h.headerbytes = (int64_t)hdrs.size();
    // k-mer entries: every multiple of s whose k bases lie inside one sequence
    std::vector<std::vector<uint32_t>> buckets[2];
    for (int kind = 0; kind < kinds; kind++) {
        buckets[kind].resize((size_t)nh);
        int64_t nofs = 0;
        for (size_t i = 0; i < seqs.size(); i++)
            for (size_t j = 0; j + k <= seqs[i].size(); j++) {
                uint64_t p = starts[i] + j;
                if (p % s) continue;
                uint64_t code = 0;
                bool ok = true;
                for (int b = 0; b < k; b++) {
                    int d = fixtureDigit(seqs[i][j + b], bisulphite, kind);
                    ok = ok && d >= 0;
                    code = code * base + (d < 0 ? 0 : d);
                }
                if (!ok) continue;
                buckets[kind][code].push_back((uint32_t)(p / s));
                nofs++;
            }
        h.noffsets[kind] = nofs;
    }
    strcpy(h.indexName, "fixture");
    std::vector<uint8_t> img((size_t)ksImageSize(h, bisulphite), 0);
    memcpy(img.data(), &h, sizeof(h));
    // sections: the kinds' bucket tables, then their position lists
    uint32_t *khash[2], *offsets[2];
    uint32_t *at32 = reinterpret_cast<uint32_t *>(img.data() + 360);
    for (int kind = 0; kind < kinds; kind++) khash[kind] = at32, at32 += h.nhash[kind];
    for (int kind = 0; kind < kinds; kind++) offsets[kind] = at32, at32 += h.noffsets[kind];
    for (int kind = 0; kind < kinds; kind++) {
        uint32_t at = 0;
        for (size_t c = 0; c < buckets[kind].size(); c++) {
            khash[kind][c] = at;
            for (uint32_t e : buckets[kind][c]) offsets[kind][at++] = e;
        }
        khash[kind][buckets[kind].size()] = at;
    }
    uint8_t *recs = reinterpret_cast<uint8_t *>(at32);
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

// Writes the fixture index into a fresh temporary folder, loads it (with or
// without the usual checks) and removes the file and the folder again.
inline void loadFixtureIndex(teskparam &p, const std::vector<std::string> &seqs, int k, int s, bool bisulphite = false,
                             bool validate = true, const std::vector<std::string> &titles = {}) {
    char tmpl[] = "/tmp/tesksearchXXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string path = writeFixtureIndex(dir, seqs, k, s, bisulphite, titles);
    p.index.load("teskalign", path.c_str(), {.validate = validate});
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

// Search settings of the engine tests: -l 20, a fixed threshold of -100,
// -r All with 3 reported, -R 20, no -e limit.
inline void setFixtureSearch(teskparam &p) {
    p.minInformation = 20;
    p.thresholdMode = 1;
    p.threshold = -100;
    p.repeatMode = REPEAT_ALL;
    p.reportLimit = 3;
    p.repeatDifference = 20;
    p.alignLimit = 0;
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
