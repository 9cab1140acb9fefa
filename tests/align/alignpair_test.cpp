// The pair driver on read objects loaded from FASTQ text: a pair aligns as a
// pair, a pair whose mate is elsewhere as single ends, a pair with a side
// too short for the search, failing its filters, cut too short by the mates'
// overlap or so full of Ns that no pair can pass from its other side, a pair
// with mismatches after the windows widen, and the pair path's end without a
// pair hit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pairfixture.h"

namespace {

TEST_F(pairdriver, PairsAndSingleEnds) {
    align(fwd(1000), rev(1200));
    ASSERT_FALSE(srch->singles);
    ASSERT_EQ(srch->results[0].size(), 1u);
    EXPECT_EQ(srch->results[0][0].part[0].pos - start, 1000);
    EXPECT_EQ(srch->results[0][0].part[1].pos - start, 1200);
    EXPECT_EQ(srch->results[0][0].ad.templen, 300);
    // read 2 first found the same way
    align(rev(1200), fwd(1000));
    ASSERT_FALSE(srch->singles);
    EXPECT_EQ(srch->results[0][0].ad.templen, -300);
    // the mate 3000 bases away: two single ends, both placed
    align(fwd(1000), rev(4000));
    ASSERT_TRUE(srch->singles);
    ASSERT_EQ(srch->results[0].size(), 1u);
    ASSERT_EQ(srch->results[1].size(), 1u);
    EXPECT_EQ(srch->results[0][0].part[0].pos - start, 1000);
    EXPECT_EQ(srch->results[1][0].part[0].pos - start, 4000);
    // a side too short to search: the other one alone, still a pair record
    align(fwd(1000), fwd(1200, 8));
    EXPECT_TRUE(srch->singles);
    EXPECT_TRUE(srch->paired);
    ASSERT_EQ(srch->results[0].size(), 1u);
    EXPECT_EQ(srch->results[0][0].part[0].pos - start, 1000);
    EXPECT_TRUE(srch->results[1].empty());
}

}  // namespace

namespace {

std::string withMismatches(std::string s, std::initializer_list<int> at) {
    for (int p : at) s[(size_t)p] = s[(size_t)p] == 'A' ? 'C' : 'A';
    return s;
}

TEST_F(pairdriver, WithoutPairHitsBothSidesAreFinishedAlone) {
    // both sides searched, no hit found a mate: the pair list stays empty and
    // both reads are reported on their own, side 0 included
    align(fwd(1000), rev(4000));
    srch->pairorsingles(60);
    ASSERT_TRUE(srch->singles);
    ASSERT_EQ(srch->results[0].size(), 1u);
    ASSERT_EQ(srch->results[1].size(), 1u);
    EXPECT_EQ(srch->results[0][0].part[0].pos - start, 1000);
    EXPECT_EQ(srch->results[1][0].part[0].pos - start, 4000);
}

TEST_F(pairdriver, SideThatFailsItsFiltersLeavesTheOtherAlone) {
    const std::string bad(100, 'N');
    {
        align(fwd(2000), bad);
        EXPECT_NE(srch->status[1], readStatus::SEARCHED);
        ASSERT_EQ(srch->results[0].size(), 1u);
        EXPECT_EQ(srch->results[0][0].part[0].pos - start, 2000);
        EXPECT_TRUE(srch->results[1].empty());
        // and the other way round
        align(bad, rev(2200));
        EXPECT_NE(srch->status[0], readStatus::SEARCHED);
        ASSERT_EQ(srch->results[1].size(), 1u);
        EXPECT_EQ(srch->results[1][0].part[0].pos - start, 2200);
        EXPECT_TRUE(srch->results[0].empty());
    }
}

TEST_F(pairdriver, MateFarBelowTheFirstWindowIsStillPaired) {
    // the windows widen (and the mate is rescued) until the weaker side fits
    param->threshold = -400;
    struct tcase {
        std::initializer_list<int> mism0, mism1;
    };
    for (const tcase &c :
         {tcase{{}, {5, 20, 35, 50, 65, 80}}, tcase{{10, 30, 50, 70, 90}, {}}, tcase{{15, 45, 75}, {25, 55, 85}}}) {
        align(withMismatches(fwd(3000), c.mism0), withMismatches(rev(3250), c.mism1));
        SCOPED_TRACE(testing::Message() << c.mism0.size() << "/" << c.mism1.size());
        ASSERT_FALSE(srch->singles);
        ASSERT_GE(srch->results[0].size(), 1u);
        const alignmentrpt &r = srch->results[0][0];
        EXPECT_EQ(r.part[0].pos - start, 3000);
        EXPECT_EQ(r.part[1].pos - start, 3250);
        EXPECT_EQ(r.ad.templen, 350);
    }
}

}  // namespace

namespace {

TEST_F(pairdriver, OverlapCutThatLeavesASideTooPoorSearchesTheOtherAlone) {
    // a 60-base fragment read into the adapters from both ends; 45 of read
    // 2's fragment bases are N, so once cut to the fragment it is too poor
    const std::string ad[2] = {"AGATCGGAAGAGCGGTTCAGCAGGAATGCCGAG", "AGATCGGAAGAGCGTCGTGTAGGGAAAGAGTGTA"};
    param->adapterCount = 2;
    for (int i = 0; i < 2; i++) {
        param->adapter[i] = ad[i];
        param->adapterCodes[i].clear();
        for (char c : ad[i]) param->adapterCodes[i] += (char)iub.codeOf(c);
    }
    srch = std::make_unique<wmsearch>(param.get(), fds);
    const std::string r0 = fwd(4000, 60) + ad[0].substr(0, 30);
    const std::string r1 = std::string(45, 'N') + rev(4000, 60).substr(45) + ad[1].substr(0, 30);
    align(r0, r1);
    EXPECT_EQ(srch->status[1], readStatus::LOW_QUALITY);
    EXPECT_EQ(srch->getwm(0, wmsearch::FWD)->length, 60);
    ASSERT_EQ(srch->results[0].size(), 1u);
    EXPECT_EQ(srch->results[0][0].part[0].pos - start, 4000);
    EXPECT_TRUE(srch->results[1].empty());
}

}  // namespace

namespace {

TEST_F(pairdriver, MateOfManyNsLeavesTheOtherSideToAlignAlone) {
    // read 2's Ns raise the pair threshold above 0: no pair can pass, but read
    // 1 still aligns as a single end
    align(fwd(5000), std::string(85, 'N') + rev(5200).substr(85));
    EXPECT_TRUE(srch->singles);
    EXPECT_TRUE(srch->paired);
    ASSERT_EQ(srch->results[0].size(), 1u);
    EXPECT_EQ(srch->results[0][0].part[0].pos - start, 5000);
    EXPECT_TRUE(srch->results[1].empty());
}

}  // namespace
