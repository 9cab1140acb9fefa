// Pairing of hand-built hits: the pair list, near-duplicate removal, the
// fragment penalties of rescued mates, trimming and the probability sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "align/fragdist.h"
#include "align/wmsearch.h"
#include "core/input/teskparam.h"
#include "pairfixture.h"

namespace {

struct pairing : pairfixture {
    int32_t tiebreak = 0;

    void SetUp() override {
        makeparam({randomBases(4000, 3)}, 300.0f, 30.0f);
        param->fragLog4 = 4;
        makesearch(randomBases(100, 5), randomBases(100, 6));
        srch->sidewindow[0] = srch->sidewindow[1] = -50;
        srch->pairbound = -100;
        srch->singles = false;  // the pair path starts so
    }

    // A hit of side found at pos0 with its mate at pos1 (score NO_ALIGNMENT: no mate).
    void add(int side, int64_t pos0, int strand0, int64_t s0, int64_t pos1, int strand1, int64_t s1, int kind = 0,
             bool rescued = false) {
        wmhit h;
        h.part[0].pos = pos0;
        h.part[0].strand = strand0;
        h.part[0].score = s0;
        h.part[1].pos = pos1;
        h.part[1].strand = strand1;
        h.part[1].score = s1;
        h.part[1].rescued = rescued;
        h.ad.side = side;
        h.ad.idxkind = kind;
        h.ad.tiebreak = tiebreak++;
        srch->hitset[side].insert(h);
    }

    const std::vector<wmhit> &pairs() { return srch->hits[0]; }
    // Probability terms added to a sum since it was started.
    static double added(const wmsearch::probsumrec &r) { return r.total - r.random - r.unrepresented; }
    static double term(double x, double r) {
        x = std::fabs(x);
        r = std::fabs(r);
        return std::pow(10.0, -x / 10.0) * (x > r && r != 0 ? x / r : 1.0);
    }
};

TEST_F(pairing, ThresholdAndFloor) {
    // two reads of 100 effective bases: A = 200 - fragLog4
    const int64_t logNg = param->index.getlogNg();
    const int64_t A = 196, K = -5 * std::max(A / 2, A - logNg);
    const int64_t F = -2 * 40 - std::max<int64_t>(A - logNg - 10, 0) * 6;
    param->gapOpen = 40;
    param->gapExtend = 6;
    param->threshold = -100;
    EXPECT_EQ(srch->setpairthreshold(), -100);
    EXPECT_EQ(srch->pairautofloor, std::max(F, K));
    param->threshold = -5000;
    EXPECT_EQ(srch->setpairthreshold(), std::max(F, K));
    // -t a,b: the slope over the pair's information
    param->thresholdMode = 2;
    param->thresholdOffset = 20;
    param->thresholdSlope = 0.5f;
    EXPECT_EQ(srch->setpairthreshold(), -90);
}

TEST_F(pairing, ListTakesBothSidesWithMatesOnly) {
    add(0, 1000, 0, -10, 1300, 1, -20);
    add(0, 2000, 0, -30, 0, 0, NO_ALIGNMENT);  // no mate: counts for side 0 alone
    add(1, 2600, 1, -5, 2300, 0, -15);         // found from side 1: parts exchanged
    srch->pairhits();
    ASSERT_EQ(pairs().size(), 2u);
    EXPECT_FALSE(srch->singles);
    // best pair first: side 1's (-20) before side 0's (-30)
    EXPECT_EQ(pairs()[0].part[0].pos, 2300);
    EXPECT_EQ(pairs()[0].part[1].pos, 2600);
    EXPECT_EQ(pairs()[0].ad.side, 0);
    EXPECT_EQ(pairs()[1].part[0].pos, 1000);
    EXPECT_NEAR(added(srch->probsum[0]), term(-30, -50) + term(-10, -50) + term(-15, -50), 1e-12);
    // no pair at all: single ends
    srch->clearside(0);
    srch->clearside(1);
    add(0, 2000, 0, -30, 0, 0, NO_ALIGNMENT);
    srch->pairhits();
    EXPECT_TRUE(srch->singles);
    EXPECT_TRUE(pairs().empty());
}

TEST_F(pairing, NearDuplicatePairs) {
    struct dupcase {
        const char *name;
        int64_t apart;      // part-0 distance of the second pair
        int64_t mateapart;  // part-1 distance
        int64_t scorediff;  // how much worse the second pair is
        int kind2;          // index kind of the second pair
        bool wcboth, quf;
        size_t kept;
        bool termadded;  // the removed pair counts in the pair sum
    } cases[] = {
        {"5 apart, equal scores, mates together", 5, 0, 0, 0, false, false, 1, false},
        {"6 apart, equal scores: two pairs", 6, 0, 0, 0, false, false, 2, false},
        {"7 apart, one worse: a duplicate", 7, 0, 1, 0, false, false, 1, false},
        {"other index kind, 20 worse: no duplicate", 3, 0, 20, 1, false, false, 2, false},
        {"other index kind, 19 worse: a duplicate", 3, 0, 19, 1, false, false, 1, false},
        {"other index kind with --WCBoth, 1 worse: no duplicate", 3, 0, 1, 1, true, false, 2, false},
        {"the same with -r QUF: the worse goes but counts", 3, 0, 1, 1, true, true, 1, true},
        {"5 apart, mates 6 apart: no duplicate", 5, 6, 0, 0, false, false, 2, false},
        {"11 apart: never compared", 11, 11, 0, 0, false, true, 2, false},
    };
    for (const dupcase &c : cases) {
        srch->clearside(0);
        srch->clearside(1);
        param->wcBoth = c.wcboth;
        param->qufMode = c.quf;
        add(0, 1000, 0, -10, 1300, 1, -10);
        add(0, 1000 + c.apart, 0, -10 - c.scorediff, 1300 + c.mateapart, 1, -10, c.kind2);
        srch->pairhits();
        ASSERT_EQ(pairs().size(), c.kept) << c.name;
        EXPECT_EQ(pairs()[0].part[0].pos, 1000) << c.name;
        EXPECT_EQ(added(srch->probsum[2]) > 0, c.termadded) << c.name;
        if (c.termadded) {
            EXPECT_NEAR(added(srch->probsum[2]), term(-20 - c.scorediff, -100), 1e-12) << c.name;
        }
    }
}

TEST_F(pairing, SharedMatesUnderQuf) {
    // two pairs far apart on read 1 sharing one mate alignment
    add(0, 1000, 0, -10, 1300, 1, -10);
    add(0, 1200, 0, -25, 1300, 1, -10);
    srch->pairhits();
    EXPECT_EQ(pairs().size(), 2u);
    srch->clearside(0);
    param->qufMode = true;
    add(0, 1000, 0, -10, 1300, 1, -10);
    add(0, 1200, 0, -25, 1300, 1, -10);
    srch->pairhits();
    ASSERT_EQ(pairs().size(), 1u);
    EXPECT_EQ(pairs()[0].part[0].pos, 1000);
    EXPECT_NEAR(added(srch->probsum[2]), term(-35, -100), 1e-12);
}

TEST_F(pairing, RescuedMatesHandTheirFragmentPenaltyToThePair) {
    const fragtables *ft = fd.penalties();
    ASSERT_NE(ft, nullptr);
    // forward read at 1000, reverse mate ending at 1360: fragment 360
    const int v = ft->t[0][360];
    ASSERT_GT(v, 0);
    add(0, 1000, 0, -10, 1360, 1, -40, 0, true);
    srch->pairhits();
    ASSERT_EQ(pairs().size(), 1u);
    EXPECT_EQ(pairs()[0].part[1].score, -40 + v);
    EXPECT_EQ(pairs()[0].ad.fragpen, v);
    EXPECT_EQ(pairs()[0].pairscore(), -50);
    // a rescued mate cannot become better than perfect: the penalty moves only in part
    srch->clearside(0);
    const int far = ft->t[0][450];
    ASSERT_GT(far, 5);
    add(0, 1000, 0, -10, 1450, 1, -5, 0, true);
    srch->pairhits();
    ASSERT_EQ(pairs().size(), 1u);
    EXPECT_EQ(pairs()[0].part[1].score, 0);
    EXPECT_EQ(pairs()[0].ad.fragpen, 5);
    EXPECT_EQ(pairs()[0].pairscore(), -15);
    // a fragment longer than the table has no penalty
    srch->clearside(0);
    add(0, 1000, 0, -10, 1000 + ft->length + 10, 1, -40, 0, true);
    srch->pairhits();
    EXPECT_EQ(pairs()[0].ad.fragpen, 0);
    EXPECT_EQ(pairs()[0].part[1].score, -40);
}

TEST_F(pairing, TrimmingKeepsPairsWithinTheMargin) {
    auto three = [&] {
        srch->clearside(0);
        add(0, 1000, 0, -10, 1300, 1, -10);
        add(0, 2000, 0, -15, 2300, 1, -5);
        add(0, 3000, 0, -10, 3300, 1, -11);
        srch->pairhits();
    };
    param->repeatDifference = 0;
    three();
    ASSERT_EQ(pairs().size(), 2u);
    for (const wmhit &h : pairs()) EXPECT_EQ(h.pairscore(), -20);
    EXPECT_NEAR(added(srch->probsum[2]), term(-21, -100), 1e-12);
    // with -R 20 all three stay
    param->repeatDifference = 20;
    three();
    EXPECT_EQ(pairs().size(), 3u);
}

TEST_F(pairing, StructuralVariantPairsPassUntouched) {
    wmhit sv;
    sv.part[0].pos = 1000;
    sv.part[0].score = 5;  // would be cut to 0 if the probability passes looked at it
    sv.part[1].pos = 3000;
    sv.part[1].score = -20;
    sv.part[1].rescued = true;
    sv.ad.svpair = 1;
    sv.ad.svpen = 30;
    srch->hits[2].push_back(sv);
    srch->pairhits();
    ASSERT_EQ(pairs().size(), 1u);
    EXPECT_EQ(pairs()[0].part[0].score, 5);
    EXPECT_EQ(pairs()[0].part[1].score, -20);
    EXPECT_EQ(pairs()[0].ad.fragpen, 0);
    EXPECT_EQ(added(srch->probsum[0]), 0.0);
}

TEST_F(pairing, TwoDistributionPairsFoundTwiceByKind) {
    // -i MP with two distributions: records are compared within their kind
    // (inward or outward pairs) and strand, a third of a read length apart
    param->pairMode = pairOrientation::MATE_PAIR_PE;
    param->repeatDifference = 100;
    auto kind = [&](int side, int64_t pos0, int strand0, int64_t s0, int64_t pos1, int strand1, int64_t s1,
                    pairOrientation mode, int16_t from = -1, int16_t to = -1) {
        add(side, pos0, strand0, s0, pos1, strand1, s1);
        wmhit h = *srch->hitset[side].rbegin();  // the hit just added lies last
        srch->hitset[side].erase(std::prev(srch->hitset[side].end()));
        h.ad.pairmode = mode;
        h.part[1].readfrom = from;
        h.part[1].readto = to;
        srch->hitset[side].insert(h);
    };
    // an inward pair found from both reads, 3 bases apart: the better one stays
    kind(0, 1000, 0, -10, 1299, 1, -20, pairOrientation::PAIRED_END);
    kind(1, 1299, 1, -20, 1003, 0, -12, pairOrientation::PAIRED_END);
    // 41 bases away on the mate: another pair; the same places as an outward pair: another kind
    kind(0, 1000, 0, -10, 1340, 1, -20, pairOrientation::PAIRED_END);
    // an outward pair whose mate is a piece (bases 30 to 99, anchored at its left end 2000),
    // and the same pair from the mate's side, anchored at its right end
    kind(0, 5000, 0, -10, 2000, 1, -90, pairOrientation::MATE_PAIR, 30, 100);
    kind(1, 2069, 1, -15, 5000, 0, -10, pairOrientation::MATE_PAIR);
    srch->pairhits();
    std::vector<std::pair<int64_t, int64_t>> kept;
    for (const wmhit &h : pairs()) kept.emplace_back(h.part[0].pos, h.part[1].pos);
    std::sort(kept.begin(), kept.end());
    const std::vector<std::pair<int64_t, int64_t>> want = {{1000, 1299}, {1000, 1340}, {5000, 2069}};
    EXPECT_EQ(kept, want);
}

}  // namespace
