// Structural-variant pairs on hand-built hit lists: which combinations pair
// under the -v forms, the -r limit that stops the search, and trimming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "align/wmsearch.h"
#include "core/input/teskparam.h"
#include "pairfixture.h"

namespace {

// Skips the alignment stage: add puts hits straight into the lists of side 0 and side 1, and run
// combines them into list 2, where the tests look for the pairs. The two reference sequences give
// refseq 0 and 1 something to refer to.
struct svpairing : pairfixture {
    int32_t tiebreak = 0;

    void SetUp() override {
        makeparam({randomBases(4000, 3), randomBases(3000, 4)}, 300.0f, 30.0f);
        makesearch(randomBases(100, 5), randomBases(100, 6));
        form(1, 40, 40, 500);
        param->svScoreWindow = 70;
    }
    void form(int f, int group, int sequence, int other) {
        param->svForm = f;
        param->svPenaltyGroup = group;
        param->svPenaltySequence = sequence;
        param->svPenaltyOther = other;
        // The minimum is a field of its own, so it has to be renewed whenever one of the three
        // penalties changes.
        param->svPenaltyMin = std::min({group, sequence, other});
    }
    // A hit of side on sequence refseq (group), with its own mate's score.
    void add(int side, int32_t refseq, int64_t pos, int64_t score, int64_t matescore = NO_ALIGNMENT, int32_t group = -1,
             bool second = false) {
        // A hit holds its own alignment in part[0] and its mate's score in part[1]. The default
        // NO_ALIGNMENT stands for a read without a pair of its own, which could otherwise outdo
        // the structural-variant pair.
        wmhit h;
        h.part[0].refseq = refseq;
        h.part[0].seqgroup = group;
        h.part[0].pos = pos;
        h.part[0].score = score;
        h.part[1].score = matescore;
        h.ad.side = side;
        h.ad.secondmate = second;
        // The counter runs on over both sides, so hits of equal score still differ in their
        // tie-break.
        h.ad.tiebreak = tiebreak++;
        srch->hits[side].push_back(h);
    }
    int32_t run(int64_t bound = -200) {
        // Emptied first so that the records counted afterwards come from this call alone. Sorting
        // here lets the tests add hits in any order.
        srch->hits[2].clear();
        for (auto &l : {0, 1}) sorthits(srch->hits[l], hitorder_score);
        return srch->svpairs(bound);
    }
};

TEST_F(svpairing, WhichCombinationsPair) {
    struct row {
        const char *what;
        int form, group, sequence, other;
        int32_t seq1, group0, group1;
        int64_t mate0;  // side 0's own mate
        bool second;
        size_t records;
        int32_t pen;
    } rows[] = {
        {"two values, one sequence", 1, 40, 40, 500, 0, -1, -1, NO_ALIGNMENT, false, 1, 40},
        {"two values, two sequences", 1, 40, 40, 500, 1, -1, -1, NO_ALIGNMENT, false, 0, 0},
        {"within-sequence penalty equal to the other", 1, 500, 500, 500, 0, -1, -1, NO_ALIGNMENT, false, 0, 0},
        {"three values, two sequences of one group", 2, 30, 40, 500, 1, 0, 0, NO_ALIGNMENT, false, 1, 30},
        {"three values, two groups", 2, 30, 40, 500, 1, 0, 1, NO_ALIGNMENT, false, 0, 0},
        {"the read's own pair is better", 1, 40, 40, 500, 0, -1, -1, -20, false, 0, 0},
        {"a second-best mate", 1, 40, 40, 500, 0, -1, -1, NO_ALIGNMENT, true, 0, 0},
    };
    for (const row &r : rows) {
        srch->hits[0].clear();
        srch->hits[1].clear();
        form(r.form, r.group, r.sequence, r.other);
        // The two hits score -5 and -10, so a penalty of 40 makes -55. In the row with mate score
        // -20 the read's own pair has -25, which is better, and no record is made.
        add(0, 0, 1000, -5, r.mate0, r.group0, r.second);
        add(1, r.seq1, 2500, -10, NO_ALIGNMENT, r.group1);
        const int32_t best = run();
        ASSERT_EQ(srch->hits[2].size(), r.records) << r.what;
        if (!r.records) {
            // With nothing paired, the bound passed in comes back unchanged.
            EXPECT_EQ(best, -200) << r.what;
            continue;
        }
        const wmhit &p = srch->hits[2][0];
        EXPECT_EQ(best, -15 - r.pen) << r.what;
        EXPECT_EQ(p.ad.svpair, 1) << r.what;
        EXPECT_EQ(p.ad.svpen, r.pen) << r.what;
        EXPECT_EQ(p.part[0].pos, 1000) << r.what;
        // The second part is taken from part[0] of the side 1 hit, not from that hit's own mate.
        EXPECT_EQ(p.part[1].pos, 2500) << r.what;
        EXPECT_EQ(p.part[1].refseq, r.seq1) << r.what;
    }
}

TEST_F(svpairing, ReportLimitStopsManyTies) {
    // -r All 2: once 11 records tie for the best, the next one stops the search
    param->reportLimit = 2;
    add(0, 0, 1000, -5);
    // All fifteen combinations score -5 - 10 - 40 = -55, so only the limit can end the list at 11.
    for (int i = 0; i < 15; i++) add(1, 0, 2000 + 100 * i, -10);
    run();
    EXPECT_EQ(srch->hits[2].size(), 11u);
    // far below the best combination nothing more is taken
    srch->hits[0].clear();
    srch->hits[1].clear();
    // Without the limit, the scores alone decide: -55 for the first combination, -245 for the
    // second.
    param->reportLimit = 0;
    add(0, 0, 1000, -5);
    add(1, 0, 2000, -10);
    add(1, 0, 3000, -200);
    run();
    EXPECT_EQ(srch->hits[2].size(), 1u);
}

TEST_F(svpairing, TrimmingKeepsTheBestWithinR) {
    param->repeatDifference = 10;
    add(0, 0, 1000, -5);
    // The position is derived from the score to keep the hits apart: 2100, 2120 and 2300.
    for (int64_t s : {-10, -12, -30}) add(1, 0, 2000 - s * 10, s);
    run();
    ASSERT_EQ(srch->hits[2].size(), 3u);
    srch->trimsv_results();
    ASSERT_EQ(srch->hits[2].size(), 2u);  // -55 and -57 within 10 of the best; -75 not
    EXPECT_EQ(srch->hits[2][0].pairscore(), -55);
    // Works on the two records left by the first trim; -57 is 2 below the best and now falls away.
    param->repeatDifference = 0;
    srch->trimsv_results();
    EXPECT_EQ(srch->hits[2].size(), 1u);  // at least the best stays
}

}  // namespace
