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
