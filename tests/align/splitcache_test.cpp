// The split-read search's cache: the rest of a mate left over by a clip row is
// searched once per pair in the secondary object, and a rest that finds
// nothing settles the next four shorter ones.
#include "align/splitcache.h"

#include <gtest/gtest.h>

#include "align/wmsearch.h"
#include "core/input/teskparam.h"
#include "pairfixture.h"

namespace {

TEST_F(pairdriver, SplitCacheSearchesEachRestOnce) {
    // side 1: its first 40 bases from 2000, then 60 bases of something else
    align(fwd(1000), fwd(2000, 40) + randomBases(60, 9));
    splitcache cache;
    ASSERT_EQ(cache.count(1, 59), -1);
    const int32_t n = cache.search(*srch, 1, 59, -200);
    ASSERT_GE(n, 1);
    EXPECT_EQ(cache.lastside, 1);
    EXPECT_EQ(cache.lastclip, 59);
    const alignmentrpt &a = *cache.at(1, 59).align;
    EXPECT_EQ(a.part[0].pos, start + 2000);
    EXPECT_EQ(a.part[0].strand, 0);
    EXPECT_EQ(a.part[0].trans.size(), 40u);
    EXPECT_GT(cache.at(1, 59).quality, 0.0f);
    EXPECT_EQ(cache.search(*srch, 1, 59, -200), n);  // answered from the cache

    // a rest found nowhere (the 40 bases and 20 random ones): the next four shorter rests are settled too
    EXPECT_EQ(cache.search(*srch, 1, 39, -200), 0);
    for (int clip = 35; clip <= 39; clip++) EXPECT_EQ(cache.count(1, clip), 0) << clip;
    EXPECT_EQ(cache.count(1, 34), -1);
    EXPECT_EQ(cache.count(0, 39), -1);
    // the next pair starts afresh
    cache.clear();
    EXPECT_EQ(cache.count(1, 59), -1);
    EXPECT_EQ(cache.count(1, 39), -1);
}

}  // namespace
