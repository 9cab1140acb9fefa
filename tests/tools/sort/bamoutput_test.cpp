/*
 * Builds raw BAM records in memory and checks recordEnd, the last reference position a record
 * covers, against sums worked out by hand. Numbers are copied in host byte order, which matches
 * BAM on a little-endian machine.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sort/bamoutput.h"

namespace {

// A record at position 1000 with the given CIGAR operations and raw tag bytes.
std::vector<uint8_t> cigarRecord(const std::vector<uint32_t> &ops, const std::string &tags = "") {
    // The length word and 32 bytes of fixed fields. The sequence length stays 0, so the tags
    // follow the CIGAR directly.
    std::vector<uint8_t> r(36, 0);
    int32_t pos = 1000;
    uint16_t n = static_cast<uint16_t>(ops.size());
    memcpy(r.data() + 8, &pos, 4);
    r[12] = 2;
    memcpy(r.data() + 16, &n, 2);
    r.push_back('q');
    r.push_back(0);
    for (uint32_t op : ops) r.insert(r.end(), reinterpret_cast<uint8_t *>(&op), reinterpret_cast<uint8_t *>(&op) + 4);
    r.insert(r.end(), tags.begin(), tags.end());
    // The length word does not count itself.
    int32_t bs = static_cast<int32_t>(r.size() - 4);
    memcpy(r.data(), &bs, 4);
    return r;
}

// The code is the letter's place in the string: 5S is 5 << 4 | 4 = 84.
uint32_t op(uint32_t len, char c) { return len << 4 | static_cast<uint32_t>(std::string("MIDNSHP=X").find(c)); }

std::string cgTag(const std::vector<uint32_t> &ops) {
    std::string t = "CGBI";
    uint32_t n = static_cast<uint32_t>(ops.size());
    t.append(reinterpret_cast<const char *>(&n), 4);
    for (uint32_t o : ops) t.append(reinterpret_cast<const char *>(&o), 4);
    return t;
}

}  // namespace

TEST(BamOutput, RecordEndFromCigarOrTheLongCigarTag) {
    EXPECT_EQ(recordEnd(cigarRecord({}).data()), 1000);
    EXPECT_EQ(recordEnd(cigarRecord({op(5, 'S'), op(50, 'M'), op(3, 'I'), op(20, 'D'), op(7, 'N'), op(4, '='),
                                     op(2, 'X'), op(9, 'H')})
                            .data()),
              1000 + 50 + 20 + 7 + 4 + 2 - 1);
    // The placeholder kS mN stands for the CIGAR kept in CG:B:I.
    EXPECT_EQ(recordEnd(cigarRecord({op(100, 'S'), op(500, 'N')}).data()), 1000 + 500 - 1);
    // The tag's 60 + 30 + 40 = 130 replaces the 500 of the placeholder.
    EXPECT_EQ(
        recordEnd(cigarRecord({op(100, 'S'), op(500, 'N')}, cgTag({op(60, 'M'), op(30, 'D'), op(40, 'M')})).data()),
        1000 + 130 - 1);
    // No reference bases at all: the position itself, as samtools index counts.
    EXPECT_EQ(recordEnd(cigarRecord({op(100, 'S'), op(500, 'N')}, cgTag({})).data()), 1000);
    EXPECT_EQ(recordEnd(cigarRecord({op(30, 'S'), op(20, 'I')}).data()), 1000);
}
