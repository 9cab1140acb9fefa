// Finishing of pairs: pair results from rescued pair hits, repeats, the
// removal of pair alignments reached twice, and the fragment-length counts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pairfixture.h"

namespace {

struct finishing : pairfixture {
    std::string genome = randomBases(6000, 3);
    int64_t start = 0;

    void SetUp() override { build(); }
    void build() {
        makeparam({genome}, 400.0f, 40.0f);
        param->splitMinLength = 10;
        start = (int64_t)param->index.seq(0).start;
    }
    // Side 0 searched for r0 (its mates rescued), then paired and finished.
    void finish(const std::string &r0, const std::string &r1) {
        makesearch(r0, r1);
        srch->window = -40;
        srch->pairbound = -80;
        srch->sidewindow[0] = srch->sidewindow[1] = -40;
        srch->search(0, 20);
        srch->singles = false;
        srch->pairhits();
        srch->finishpair();
    }
    std::string fwd(int at, int len = 100) const { return genome.substr((size_t)at, (size_t)len); }
    std::string rev(int at, int len = 100) const { return reverseComplement(fwd(at, len)); }
};

TEST_F(finishing, PairResultFromARescuedMate) {
    const uint32_t before = fd.total.load();
    finish(fwd(1000), rev(1300));
    const std::vector<alignmentrpt> &res = srch->results[0];
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(srch->nreported[0], 1);
    const alignmentrpt &r = res[0];
    EXPECT_TRUE(r.ad.primary);
    EXPECT_EQ(r.part[0].pos - start, 1000);
    EXPECT_EQ(r.part[0].endpos - start, 1099);
    EXPECT_EQ(r.part[1].pos - start, 1300);
    EXPECT_EQ(r.part[1].endpos - start, 1399);
    EXPECT_EQ(r.part[1].strand, 1);
    EXPECT_EQ(r.part[1].trans, std::string(100, '|'));
    EXPECT_EQ(r.ad.templen, 400);
    EXPECT_EQ(r.ad.fragbyte, fd.penalties()->t[0][400]);
    EXPECT_GE(r.pairquality(*srch, *param), 70.0);
    // the confident pair counts once in the distribution
    EXPECT_EQ(fd.total.load(), before + 1);
    // read 2 first: the template length is negative
    finish(rev(1300), fwd(1000));
    ASSERT_EQ(srch->results[0].size(), 1u);
    EXPECT_EQ(srch->results[0][0].ad.templen, -400);
}

TEST_F(finishing, WholeFragmentRepeats) {
    genome.replace(4000, 400, genome.substr(1000, 400));
    build();
    param->repeatMode = REPEAT_ALL;
    param->reportLimit = 5;
    const uint32_t before = fd.total.load();
    finish(fwd(1000), rev(1300));
    ASSERT_EQ(srch->results[0].size(), 2u);
    EXPECT_TRUE(srch->results[0][0].ad.primary);
    EXPECT_FALSE(srch->results[0][1].ad.primary);
    EXPECT_LT(srch->results[0][0].pairquality(*srch, *param), 10.0);
    // nothing is learnt from an ambiguous pair
    EXPECT_EQ(fd.total.load(), before);
    param->repeatMode = REPEAT_NONE;
    param->reportLimit = 1;
    finish(fwd(1000), rev(1300));
    EXPECT_TRUE(srch->results[0].empty());
    EXPECT_EQ(srch->status[0], readStatus::REPEAT);
    EXPECT_EQ(srch->nreported[0], 2);
}

TEST_F(finishing, PairAlignmentsReachedTwiceCountOnce) {
    makesearch(fwd(1000), rev(1300));
    // results as detailed from four pair hits: the second shares the first's
    // start and mate end, the third its end and mate start, the fourth only
    // its start (mate elsewhere)
    auto rec = [&](int64_t s0, int64_t e0, int64_t s1, int64_t e1, int64_t score) {
        alignmentrpt r;
        r.part[0].pos = s0;
        r.part[0].endpos = e0;
        r.part[1].pos = s1;
        r.part[1].endpos = e1;
        r.part[1].strand = 1;
        r.part[0].score = score;
        r.part[1].score = 0;
        r.ad.tiebreak = (int32_t)srch->results[0].size();
        srch->results[0].push_back(r);
    };
    rec(1000, 1099, 1300, 1399, -10);
    rec(1000, 1101, 1305, 1399, -12);
    rec(998, 1099, 1300, 1402, -15);
    rec(1000, 1099, 1500, 1599, -20);
    srch->nreported[0] = 4;
    srch->rankpairs();
    const std::vector<alignmentrpt> &res = srch->results[0];
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(srch->nreported[0], 2);
    EXPECT_EQ(res[0].part[0].score, -10);
    EXPECT_EQ(res[1].part[1].pos, 1500);
}

}  // namespace
