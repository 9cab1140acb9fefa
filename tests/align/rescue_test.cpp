// Mate rescue in seed extension: only side 0 is searched, so every mate found
// comes from rescue; each -i orientation places the rescue window on its side.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "align/fragdist.h"
#include "align/wmsearch.h"
#include "core/input/teskparam.h"
#include "pairfixture.h"

namespace {

struct rescue : pairfixture {
    std::string genome = randomBases(6000, 3);
    int64_t start = 0;  // the sequence's start in index coordinates

    void SetUp() override {
        makeparam({genome}, 400.0f, 40.0f);
        param->splitMinLength = 10;
        start = (int64_t)param->index.seq(0).start;
    }

    // Searches side 0 for r0 with r1 as its mate.
    void searchpair(pairOrientation mode, const std::string &r0, const std::string &r1) {
        param->pairMode = mode;
        makesearch(r0, r1);
        srch->window = -40;
        srch->pairbound = -80;
        srch->search(0, 20);
    }
    std::string fwd(int at, int len = 100) const { return genome.substr((size_t)at, (size_t)len); }
    std::string rev(int at, int len = 100) const { return reverseComplement(fwd(at, len)); }
};

TEST_F(rescue, MatesFoundInEveryOrientation) {
    struct orientcase {
        const char *name;
        pairOrientation mode;
        std::string r0, r1;
        int64_t hitpos, matepos;  // sequence coordinates of each read's first base
        int hitstrand, matestrand;
    } cases[] = {
        {"+- read 1 forward", pairOrientation::PAIRED_END, fwd(1000), rev(1300), 1000, 1399, 0, 1},
        {"+- read 1 reverse", pairOrientation::PAIRED_END, rev(1300), fwd(1000), 1399, 1000, 1, 0},
        {"-+ read 1 forward", pairOrientation::MATE_PAIR, fwd(1300), rev(1000), 1300, 1099, 0, 1},
        {"-+ read 1 reverse", pairOrientation::MATE_PAIR, rev(1000), fwd(1300), 1099, 1300, 1, 0},
        {"++ read 1 forward", pairOrientation::SAME_STRAND, fwd(1300), fwd(1000), 1300, 1000, 0, 0},
        {"++ read 1 reverse", pairOrientation::SAME_STRAND, rev(1000), rev(1300), 1099, 1399, 1, 1},
    };
    for (const orientcase &c : cases) {
        searchpair(c.mode, c.r0, c.r1);
        ASSERT_EQ(srch->hitset[0].size(), 1u) << c.name;
        const wmhit &h = *srch->hitset[0].begin();
        EXPECT_EQ(h.part[0].pos - start, c.hitpos) << c.name;
        EXPECT_EQ(h.part[0].strand, c.hitstrand) << c.name;
        EXPECT_EQ(h.part[1].pos - start, c.matepos) << c.name;
        EXPECT_EQ(h.part[1].strand, c.matestrand) << c.name;
        EXPECT_TRUE(h.part[1].rescued) << c.name;
        // a perfect mate pays only the fragment penalty of its place
        EXPECT_LE(h.part[1].score, 0) << c.name;
        EXPECT_GE(h.part[1].score, -100) << c.name;
        EXPECT_EQ(srch->extendwork[0], 1) << c.name;
        EXPECT_GT(srch->searchwork[0], 0) << c.name;
    }
}

TEST_F(rescue, HitWithoutMateAndSecondBestMate) {
    // a mate that is nowhere near: the hit is kept alone
    searchpair(pairOrientation::PAIRED_END, fwd(1000), randomBases(100, 99));
    ASSERT_EQ(srch->hitset[0].size(), 1u);
    EXPECT_EQ(srch->hitset[0].begin()->part[1].score, NO_ALIGNMENT);
    // the mate twice in the window, the second copy one mismatch worse: both pairs are kept
    std::string copy = fwd(1300);
    copy[50] = copy[50] == 'A' ? 'C' : 'A';
    genome.replace(1150, 100, copy);
    SetUp();
    searchpair(pairOrientation::PAIRED_END, fwd(1000), rev(1300));
    ASSERT_EQ(srch->hitset[0].size(), 2u);
    std::vector<int64_t> mates;
    for (const wmhit &h : srch->hitset[0]) mates.push_back(h.part[1].pos - start);
    std::sort(mates.begin(), mates.end());
    EXPECT_EQ(mates, (std::vector<int64_t>{1249, 1399}));
}

TEST_F(rescue, RepeatedRescueFollowsItsBudget) {
    // the same hit found again by a later search rescues its mate again; with
    // a budget the mate's cost no longer fits, it stays without one
    std::string mate = fwd(1300);
    mate[30] = mate[30] == 'A' ? 'C' : 'A';
    mate[60] = mate[60] == 'A' ? 'C' : 'A';
    searchpair(pairOrientation::PAIRED_END, fwd(1000), reverseComplement(mate));
    ASSERT_EQ(srch->hitset[0].size(), 1u);
    const int64_t matescore = srch->hitset[0].begin()->part[1].score;
    const int64_t hitscore = srch->hitset[0].begin()->part[0].score;
    ASSERT_LT(matescore, -10);
    ASSERT_GT(matescore, NO_ALIGNMENT);
    // the same search again: the same mate
    srch->hitset[0].clear();
    srch->search(0, 20);
    ASSERT_EQ(srch->hitset[0].size(), 1u);
    EXPECT_EQ(srch->hitset[0].begin()->part[1].score, matescore);
    // a better pair elsewhere leaves less for this one than the mate costs
    srch->hitset[0].clear();
    srch->bestscore[1] = hitscore + 70 + matescore / 2;
    srch->search(0, 20);
    ASSERT_EQ(srch->hitset[0].size(), 1u);
    EXPECT_EQ(srch->hitset[0].begin()->part[1].score, NO_ALIGNMENT);
}

// Side 0 searched again, as a widened search does: the same hit, its mate
// in the same place at the same cost.
void searchagain(wmsearch &s, const wmhit &first) {
    s.hitset[0].clear();
    s.search(0, 20);
    ASSERT_EQ(s.hitset[0].size(), 1u);
    const wmhit &again = *s.hitset[0].begin();
    EXPECT_EQ(again.part[1].pos, first.part[1].pos);
    EXPECT_EQ(again.part[1].score, first.part[1].score);
}

TEST_F(rescue, RepeatedRescueKeepsTheMatesClip) {
    // with --pechimera a mate whose first 40 bases come from elsewhere is
    // kept clipped; found again by a later search, it is clipped the same way
    param->peChimera = true;
    searchpair(pairOrientation::PAIRED_END, fwd(1000), randomBases(40, 9) + rev(1340, 60));
    ASSERT_EQ(srch->hitset[0].size(), 1u);
    const wmhit first = *srch->hitset[0].begin();
    ASSERT_GT(first.part[1].score, NO_ALIGNMENT);
    ASSERT_GT(first.part[1].split.cliprow, 0);
    ASSERT_NE(first.part[1].split.value, 0);
    ASSERT_NO_FATAL_FAILURE(searchagain(*srch, first));
    const wmhit &again = *srch->hitset[0].begin();
    EXPECT_EQ(again.part[1].split.value, first.part[1].split.value);
    EXPECT_EQ(again.part[1].split.total, first.part[1].split.total);
    EXPECT_EQ(again.part[1].split.aligned, first.part[1].split.aligned);
    EXPECT_EQ(again.part[1].split.cliprow, first.part[1].split.cliprow);
}

// Mate-pair libraries with two distributions: the mate is looked for in a
// long (outward) and a short (inward) window at once.
struct tworescue : pairfixture {
    fragdist fd2;
    std::string genome = randomBases(9000, 5);

    void SetUp() override {
        fds[1] = &fd2;
        fd2.setup(false, 100, 10, 400.0f, 40.0f);
        makeparam({genome}, 3000.0f, 300.0f);
        param->splitMinLength = 10;
        param->pairMode = pairOrientation::MATE_PAIR_PE;
    }
    void searchpair(const std::string &r0, const std::string &r1) {
        makesearch(r0, r1);
        srch->window = -40;
        srch->pairbound = -80;
        srch->search(0, 20);
    }
};

TEST_F(tworescue, RepeatedRescueFollowsItsBudget) {
    // an inward mate with two mismatches, found again by a later search
    std::string mate = genome.substr(4300, 100);
    mate[30] = mate[30] == 'A' ? 'C' : 'A';
    mate[60] = mate[60] == 'A' ? 'C' : 'A';
    searchpair(genome.substr(4000, 100), reverseComplement(mate));
    ASSERT_EQ(srch->hitset[0].size(), 1u);
    const wmhit first = *srch->hitset[0].begin();
    ASSERT_LT(first.part[1].score, -10);
    ASSERT_GT(first.part[1].score, NO_ALIGNMENT);
    EXPECT_EQ(first.ad.pairmode, pairOrientation::PAIRED_END);
    ASSERT_NO_FATAL_FAILURE(searchagain(*srch, first));
    const wmhit &again = *srch->hitset[0].begin();
    EXPECT_EQ(again.part[1].readfrom, first.part[1].readfrom);
    EXPECT_EQ(again.part[1].readto, first.part[1].readto);
    EXPECT_EQ(again.ad.pairmode, first.ad.pairmode);
    // less left for this pair than the mate costs: no mate
    srch->hitset[0].clear();
    srch->bestscore[1] = first.part[0].score + 70 + first.part[1].score / 2;
    srch->search(0, 20);
    ASSERT_EQ(srch->hitset[0].size(), 1u);
    EXPECT_EQ(srch->hitset[0].begin()->part[1].score, NO_ALIGNMENT);
}

}  // namespace
