// The pair driver on read objects loaded from FASTQ text: a pair aligns as a
// pair, a pair whose mate is elsewhere as single ends, a pair with a side
// too short for the search from its other side.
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
