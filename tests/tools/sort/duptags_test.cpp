/*
 * Builds BAM records byte by byte and checks what duptags takes from them: the unclipped 5'
 * position, a code of up to 15 bases, the quality sum, and the Z5 and Zq tags it appends, finds
 * and strips. The functions get only a pointer to the length word, so the lengths inside the
 * record must be right. append grows the record in place, into the spare room that makeRecord
 * leaves behind it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/base/bamio.h"
#include "sort/duptags.h"

namespace {

// A BAM record (length word first) with CIGAR (op letter, length), bases,
// qualities all q, raw tag bytes, and room for two more tag entries.
std::vector<uint8_t> makeRecord(uint16_t flag, int32_t pos, const std::vector<std::pair<char, uint32_t>> &cigar,
                                const std::string &seq, uint8_t q = 30, const std::string &tags = "") {
    std::vector<uint8_t> r(36, 0);
    auto put32 = [&](size_t off, int32_t v) { memcpy(r.data() + off, &v, 4); };
    const std::string name = "read1";
    put32(8, pos);
    // The name length counts the closing NUL: 5 + 1 = 6.
    r[12] = static_cast<uint8_t>(name.size() + 1);
    uint16_t n = static_cast<uint16_t>(cigar.size());
    memcpy(r.data() + 16, &n, 2);
    memcpy(r.data() + 18, &flag, 2);
    put32(20, static_cast<int32_t>(seq.size()));
    r.insert(r.end(), name.begin(), name.end());
    r.push_back(0);
    for (auto [op, len] : cigar) {
        uint32_t v = len << 4 | static_cast<uint32_t>(std::string("MIDNSHP=X").find(op));
        r.insert(r.end(), reinterpret_cast<uint8_t *>(&v), reinterpret_cast<uint8_t *>(&v) + 4);
    }
    for (size_t i = 0; i < seq.size(); i += 2) {
        // A base's code is its place in this string, and two bases share a byte with the first in
        // the high half: ACGT becomes 0x12 0x48. An odd last base leaves the low half 0.
        auto code = [](char b) { return static_cast<uint8_t>(std::string("=ACMGRSVTWYHKDBN").find(b)); };
        r.push_back(static_cast<uint8_t>(code(seq[i]) << 4 | (i + 1 < seq.size() ? code(seq[i + 1]) : 0)));
    }
    r.insert(r.end(), seq.size(), q);
    r.insert(r.end(), tags.begin(), tags.end());
    // Set before the resize, so the record ends at its last tag and the spare room is not part of
    // it.
    put32(0, static_cast<int32_t>(r.size() - 4));
    r.resize(r.size() + 2 * duptags::ENTRY);
    return r;
}

}  // namespace

TEST(DupTags, UnclippedFivePrimePositions) {
    // Reverse strand, 3 trailing soft-clipped bases, last aligned base at 1000.
    auto rev = makeRecord(0x10, 904, {{'M', 97}, {'S', 3}}, std::string(100, 'A'));
    EXPECT_EQ(duptags::unclipped5(rev.data()), 1003);
    auto fwd = makeRecord(0, 500, {{'H', 5}, {'S', 10}, {'M', 90}}, std::string(100, 'A'));
    // 500 less the 10 soft-clipped bases; the 5 hard-clipped ones are not counted.
    EXPECT_EQ(duptags::unclipped5(fwd.data()), 490);
    auto revDel = makeRecord(0x10, 100, {{'S', 2}, {'M', 10}, {'D', 5}, {'M', 10}, {'I', 1}, {'S', 4}, {'H', 9}},
                             std::string(27, 'A'));
    // 10M 5D 10M cover 25 reference bases. The final 5 are 1I and 4S: an insertion beside the clip
    // counts with it, while 9H and the leading 2S do not.
    EXPECT_EQ(duptags::unclipped5(revDel.data()), 100 + 25 - 1 + 5);
    auto none = makeRecord(0x10, 77, {}, "ACGT");
    EXPECT_EQ(duptags::unclipped5(none.data()), 77);
}

TEST(DupTags, BaseCodeTakesFifteenBases) {
    // 20 or more bases: bases 5 to 19.
    auto longRead = makeRecord(0x4, 0, {}, "GGGGGCAAAAAAAAAAAAATTTTT");
    // Base 5, the C, lands in the top two bits and base 19, the first T, in the lowest two; the A
    // between add 0.
    EXPECT_EQ(duptags::basecode(longRead.data()), (1 << 28) | 3);
    // Fewer: the last ones; N counts as A.
    auto shortRead = makeRecord(0x4, 0, {}, "TNGC");
    EXPECT_EQ(duptags::basecode(shortRead.data()), (3 << 6) | (0 << 4) | (2 << 2) | 1);
}

TEST(DupTags, AppendReadAndStrip) {
    auto r = makeRecord(0x1, 10, {{'M', 4}}, "ACGT", 20);
    const std::vector<uint8_t> plain(r.begin(), r.end() - 2 * duptags::ENTRY);
    int32_t v = 0;
    EXPECT_EQ(duptags::z5(r.data()), duptags::MISSING);
    EXPECT_FALSE(duptags::zq(r.data(), &v));
    EXPECT_EQ(duptags::qualitySum(r.data()), 80);
    // There is room for two entries, so a third append would write past the end of the vector.
    duptags::append(r.data(), "Zq", 1234);
    duptags::append(r.data(), "Z5", -7);
    EXPECT_EQ(duptags::z5(r.data()), -7);
    ASSERT_TRUE(duptags::zq(r.data(), &v));
    EXPECT_EQ(v, 1234);
    duptags::strip(r.data());
    EXPECT_EQ(0, memcmp(r.data(), plain.data(), plain.size()));
    EXPECT_EQ(bamrecord::at(r.data())->blockSize() + 4, static_cast<int32_t>(plain.size()));
}

TEST(DupTags, TagsFollowedByOthersAreFoundAndRemovedByName) {
    // The size is given because the text holds NULs, at which a C string would end: 7 + 7 + 4
    // bytes.
    std::string tags("Z5i\x05\0\0\0Zqi\x09\0\0\0NMC\x01", 18);
    auto r = makeRecord(0x1, 10, {{'M', 4}}, "ACGT", 20, tags);
    int32_t v = 0;
    EXPECT_EQ(duptags::z5(r.data()), 5);
    ASSERT_TRUE(duptags::zq(r.data(), &v));
    EXPECT_EQ(v, 9);
    duptags::strip(r.data());
    const bamrecord *rec = bamrecord::at(r.data());
    EXPECT_EQ(rec->tagEnd() - rec->tagStart(), 4);
    EXPECT_NE(rec->findtag("NM"), nullptr);
}
