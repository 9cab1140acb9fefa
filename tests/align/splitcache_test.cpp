// The split-read search's cache: the rest of a mate left over by a clip row is
// searched once per pair in the secondary object, and a rest that finds
// nothing settles the next four shorter ones.
#include "align/splitcache.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "align/wmsearch.h"
#include "core/input/amplicons.h"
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

// The rest of a split mate is a part of a read: the secondary object that
// aligns it counts it nowhere. Only the pair counts, on the amplicon around it;
// the amplicon holding the rest's 5' end stays at 0.
TEST_F(pairdriver, SplitRestIsNotCounted) {
    char bed[] = "/tmp/tesksplitampXXXXXX";
    const int fd = mkstemp(bed);
    ASSERT_GE(fd, 0);
    const char lines[] = "seq1\t990\t1310\tpair\t0\t+\t1010\t1290\nseq1\t4990\t5100\trest\t0\t+\t5010\t5090\n";
    ASSERT_EQ(write(fd, lines, sizeof lines - 1), (ssize_t)(sizeof lines - 1));
    close(fd);
    param->amplicons = std::make_unique<amplicons>();
    param->amplicons->load(bed, param->index, 0);
    std::remove(bed);
    param->peChimera = true;
    srch = std::make_unique<wmsearch>(param.get(), fds);
    align(fwd(1000), fwd(5000, 40) + rev(1240, 60));
    ASSERT_FALSE(srch->singles);
    ASSERT_FALSE(srch->results[0].empty());
    const alignmentrpt &best = srch->results[0][0];
    ASSERT_TRUE(best.part[1].split.linked());
    EXPECT_EQ(best.part[1].split.link->part[0].pos, start + 5000);
    const amplicons &t = *param->amplicons;
    ASSERT_EQ(t.fwd.size(), 2u);
    EXPECT_EQ(t.fwd[0].count, 1);  // the pair
    EXPECT_EQ(t.fwd[1].count, 0);  // the rest
    EXPECT_EQ(t.fwd[0].seCount + t.fwd[1].seCount, 0);
}

}  // namespace
