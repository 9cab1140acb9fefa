#include <gtest/gtest.h>

#include "util/bam_index.h"

namespace {

indexrec rec(int32_t offset, int32_t ref, int32_t pos, int32_t end, uint32_t bin, bool mapped) {
    return indexrec{offset, ref, pos, end, bin, static_cast<uint8_t>(mapped)};
}

TEST(BamIndex, ChunksCountsAndLinearIndex) {
    bam_index idx;
    idx.init(3);
    // Block at file offset 100: two reads in bin 4681, a read spanning windows 2..4
    // in bin 585, then an unmapped read placed at its mate.
    std::vector<indexrec> b1 = {rec(0, 0, 100, 199, 4681, true), rec(300, 0, 150, 249, 4681, true),
                                rec(600, 0, 40000, 70000, 585, true), rec(900, 0, 40000, 40000, 585, false)};
    idx.addblock(100, 200, b1.data(), b1.size());
    // Next block at 200: a read back in bin 4681 (a new chunk of that bin), then
    // the first read of reference 2; reference 1 has none.
    std::vector<indexrec> b2 = {rec(10, 0, 90000, 90099, 4686, true), rec(50, 2, 5, 10, 4681, true)};
    idx.addblock(200, 300, b2.data(), b2.size());
    // Unplaced reads finish the index where they begin.
    std::vector<indexrec> b3 = {rec(0, -1, -1, -1, 4680, false), rec(40, -1, -1, -1, 4680, false)};
    idx.addblock(300, 400, b3.data(), b3.size());
    idx.close(400ull << 16);

    EXPECT_TRUE(idx.finished());
    EXPECT_EQ(idx.nocoor(), 2u);

    const auto &bins0 = idx.bins(0);
    ASSERT_EQ(bins0.size(), 4u);
    // Two chunks of bin 4681 that end and begin in the same block merge into one.
    ASSERT_EQ(bins0.at(4681).size(), 1u);
    EXPECT_EQ(bins0.at(4681)[0].begin, 100ull << 16);
    EXPECT_EQ(bins0.at(4681)[0].end, (100ull << 16) + 600);
    ASSERT_EQ(bins0.at(585).size(), 1u);
    EXPECT_EQ(bins0.at(585)[0].begin, (100ull << 16) + 600);
    EXPECT_EQ(bins0.at(585)[0].end, (200ull << 16) + 10);
    const auto &pseudo = bins0.at(bam_index::PSEUDO_BIN);
    ASSERT_EQ(pseudo.size(), 2u);
    EXPECT_EQ(pseudo[0].begin, 100ull << 16);
    EXPECT_EQ(pseudo[0].end, (200ull << 16) + 50);
    EXPECT_EQ(pseudo[1].begin, 4u);  // mapped
    EXPECT_EQ(pseudo[1].end, 1u);    // unmapped

    // Windows: 0 from the first read; 2..4 from the spanning read; 1 takes the
    // entry before it; 5 is filled up to window 5 (90000 >> 14).
    ASSERT_EQ(idx.linearUsed(0), 6);
    const auto &lin = idx.linear(0);
    EXPECT_EQ(lin[0], 100ull << 16);
    EXPECT_EQ(lin[1], 100ull << 16);
    EXPECT_EQ(lin[2], (100ull << 16) + 600);
    EXPECT_EQ(lin[4], (100ull << 16) + 600);
    EXPECT_EQ(lin[5], (200ull << 16) + 10);

    EXPECT_TRUE(idx.bins(1).empty());
    EXPECT_EQ(idx.linearUsed(1), 0);
    const auto &pseudo2 = idx.bins(2).at(bam_index::PSEUDO_BIN);
    EXPECT_EQ(pseudo2[0].begin, (200ull << 16) + 50);
    EXPECT_EQ(pseudo2[0].end, 300ull << 16);
    EXPECT_EQ(pseudo2[1].begin, 1u);
}

TEST(BamIndex, LeadingWindowsStayEmptyAndInputBaseIsSubtracted) {
    bam_index idx;
    idx.init(1);
    // A block holding the second half of a split buffer: offsets are relative to 32768.
    std::vector<indexrec> b = {rec(40000, 0, 3 * 16384 + 5, 3 * 16384 + 50, 4684, true)};
    idx.addblock(7, 9, b.data(), b.size(), 32768);
    idx.close(9ull << 16);
    ASSERT_EQ(idx.linearUsed(0), 4);
    EXPECT_EQ(idx.linear(0)[0], 0u);
    EXPECT_EQ(idx.linear(0)[2], 0u);
    EXPECT_EQ(idx.linear(0)[3], (7ull << 16) + (40000 - 32768));
}

TEST(BamIndex, SerialisedLayout) {
    bam_index idx;
    idx.init(2);
    idx.close(0);
    std::string s = idx.serialise();
    // magic, n_ref, two empty references, n_no_coor
    ASSERT_EQ(s.size(), 4u + 4 + 2 * 8 + 8);
    EXPECT_EQ(s.substr(0, 4), std::string("BAI\1", 4));
    EXPECT_EQ(s[4], 2);
}

}  // namespace
