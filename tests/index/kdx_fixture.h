// Small hand-made index images for the index object tests: the layout is
// assembled here field by field from the file format, independently of the
// builder, so that loader and builder are each checked against the format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/base/ksindex.h"

struct kdxSeq {
    std::string title;  // without '>'
    std::string bases;  // IUPAC letters
};

inline int kdxCode(char c) {
    static const char *letters = "-ACMGRSVTWYHKDBN";
    c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const char *p = strchr(letters, c);
    return (p && c != '-') ? static_cast<int>(p - letters) : 15;
}

// A nucleotide index image with k = 6 and empty position lists.
inline std::vector<uint8_t> kdxImage(const std::vector<kdxSeq> &seqs, int step = 1, bool withChecksum = true) {
    ksheader h;
    memset(&h, 0, sizeof(h));
    h.versionMajor = 3;
    h.versionMinor = 9;
    h.kmer = 6;
    h.step = step;
    h.nhash[0] = 4096 + 1;
    h.nsequences = static_cast<int64_t>(seqs.size());
    std::vector<std::pair<uint64_t, uint32_t>> starts;
    uint64_t pos = 0;
    std::string hdrs;
    std::vector<uint32_t> hoff;
    for (const auto &s : seqs) {
        uint64_t start = pos + step - (pos % step);
        starts.push_back({start, static_cast<uint32_t>(s.bases.size())});
        pos = start + s.bases.size();
        hoff.push_back(static_cast<uint32_t>(hdrs.size()));
        hdrs += ">" + s.title;
        hdrs.push_back('\0');
    }
    h.seqlength = static_cast<int64_t>((pos + 256) & ~31ULL);
    h.headerbytes = static_cast<int64_t>(hdrs.size());
    strcpy(h.indexName, "fixture.kdx");
    std::vector<uint8_t> img(static_cast<size_t>(ksImageSize(h, false)), 0);
    memcpy(img.data(), &h, sizeof(h));
    size_t off = 360 + 4 * static_cast<size_t>(h.nhash[0]);
    for (size_t i = 0; i < seqs.size(); ++i) {
        seqrec r{starts[i].first, starts[i].second, hoff[i]};
        memcpy(img.data() + off + 16 * i, &r, 16);
    }
    off += 16 * seqs.size();
    for (size_t i = 0; i < seqs.size(); ++i)
        for (size_t j = 0; j < seqs[i].bases.size(); ++j) {
            uint64_t p = starts[i].first + j;
            img[off + p / 2] |= static_cast<uint8_t>(kdxCode(seqs[i].bases[j]) << ((p & 1) * 4));
        }
    off += static_cast<size_t>((h.seqlength + step + 1) / 2);
    memcpy(img.data() + off, hdrs.data(), hdrs.size());
    if (withChecksum) {
        uint16_t c = ksChecksumFold(img.data(), img.size());
        memcpy(img.data() + 20, &c, 2);
    }
    return img;
}

inline void kdxSetChecksum(std::vector<uint8_t> &img) {
    memset(img.data() + 20, 0, 2);
    uint16_t c = ksChecksumFold(img.data(), img.size());
    memcpy(img.data() + 20, &c, 2);
}

// A temporary file holding the bytes; removed with the object.
struct kdxFile {
    std::string path;
    explicit kdxFile(const std::vector<uint8_t> &bytes) {
        char tmpl[] = "/tmp/kdxtestXXXXXX";
        int fd = mkstemp(tmpl);
        path = tmpl;
        if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
        close(fd);
    }
    ~kdxFile() { unlink(path.c_str()); }
};
