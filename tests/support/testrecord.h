// A small BAM record for tests of tag code.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A record with name "rd", no CIGAR, bases ACG and the given tags, with room to grow.
inline std::vector<uint8_t> makeRecord(const std::string &tags) {
    // name "rd\0", bases A C G (packed 0x12 0x40), qualities 30 31 32.
    std::string body = std::string("rd\0\x12\x40\x1e\x1f\x20", 8) + tags;
    std::vector<uint8_t> r(36 + body.size() + 64, 0);
    memcpy(r.data() + 36, body.data(), body.size());
    int32_t bs = static_cast<int32_t>(32 + body.size()), lseq = 3, refid = -1;
    memcpy(&r[0], &bs, 4);
    memcpy(&r[4], &refid, 4);
    r[12] = 3;  // l_read_name
    memcpy(&r[20], &lseq, 4);
    return r;
}

// An aligned record for tests of the pileup and the long-read tools. Bases
// are letters of "=ACMGRSVTWYHKDBN" (empty: the record holds none); quals are
// Phred values, one per base, or empty for a record stored without them.
struct testRead {
    std::string name = "rd";
    int32_t ref = 0;
    int32_t pos = 0;
    std::string cigar;
    std::string bases;
    std::vector<uint8_t> quals;
    uint16_t flag = 0;
    uint8_t mapq = 60;
    std::string tags;  // raw tag entries
};

inline std::vector<uint8_t> makeRead(const testRead &t) {
    std::vector<uint32_t> ops;
    for (size_t i = 0; i < t.cigar.size();) {
        size_t used = 0;
        uint32_t len = uint32_t(std::stoul(t.cigar.substr(i), &used));
        i += used;
        ops.push_back(len << 4 | uint32_t(std::string("MIDNSHP=X").find(t.cigar[i++])));
    }
    const int32_t lseq = int32_t(t.bases.size());
    std::string body = t.name + '\0';
    body.append(reinterpret_cast<const char *>(ops.data()), ops.size() * 4);
    std::string packed(size_t(lseq + 1) / 2, '\0');
    for (int32_t i = 0; i < lseq; i++) {
        const uint8_t code = uint8_t(std::string("=ACMGRSVTWYHKDBN").find(t.bases[size_t(i)]));
        packed[size_t(i / 2)] = char(uint8_t(packed[size_t(i / 2)]) | (i % 2 ? code : code << 4));
    }
    body += packed;
    for (int32_t i = 0; i < lseq; i++) body += char(t.quals.empty() ? 0xFF : t.quals[size_t(i)]);
    body += t.tags;
    std::vector<uint8_t> r(36 + body.size(), 0);
    memcpy(r.data() + 36, body.data(), body.size());
    int32_t bs = int32_t(32 + body.size()), next = -1;
    uint16_t nc = uint16_t(ops.size());
    memcpy(&r[0], &bs, 4);
    memcpy(&r[4], &t.ref, 4);
    memcpy(&r[8], &t.pos, 4);
    r[12] = uint8_t(t.name.size() + 1);
    r[13] = t.mapq;
    memcpy(&r[16], &nc, 2);
    memcpy(&r[18], &t.flag, 2);
    memcpy(&r[20], &lseq, 4);
    memcpy(&r[24], &next, 4);
    memcpy(&r[28], &next, 4);
    return r;
}

// A record "rd" on reference 0 at pos with the CIGAR text and lseq bases, all A.
inline std::vector<uint8_t> makeAligned(int32_t pos, const std::string &cigar, int32_t lseq) {
    testRead t;
    t.pos = pos;
    t.cigar = cigar;
    t.bases.assign(size_t(lseq), 'A');
    t.quals.assign(size_t(lseq), 30);
    return makeRead(t);
}
