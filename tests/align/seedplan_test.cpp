/*
 * Checks how a read is cut into seed segments, each with a start, a score budget of zero or less
 * and a count of the index entries reached within it. The planfixture tests go through plancount,
 * which sets up the enumeration, resets the plan for the read and plans for one score bound.
 * Another test plans a series of bounds twice, with counts made on demand and with counts made up
 * front, and expects equal plans. The remaining tests hold the vector forms of the k-mer cost and
 * the layout scan to the portable ones, cell by cell.
 */
#include "align/seedplan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/input/vectorforms.h"
#include "seedtestread.h"

namespace {

// Every 4-mer occurs `per` times in the index.
struct uniformtable {
    // Running bucket ends: k-mer code c owns the entries from khash[c] up to khash[c + 1]. With k
    // = 4 and per = 1 these are 257 values, 0 to 256. The table is built on a pointer into this
    // vector, so it must have its full size first and not be resized afterwards.
    std::vector<uint32_t> khash;
    seedtable t;
    explicit uniformtable(int k, uint32_t per = 1) {
        size_t n = (size_t)1 << (2 * k);
        khash.resize(n + 1);
        for (size_t c = 0; c < n; c++) khash[c + 1] = khash[c] + per;
        t = seedtable{khash.data(), (int64_t)n + 1, false};
    }
};

struct planfixture : ::testing::Test {
    std::unique_ptr<seedplan> plan = std::make_unique<seedplan>();
    seedenum en;
    uniformtable table{4};
    planweights pw;
    // Resets the plan on every call, so the bounds a test loops over do not build on each other.
    // The enumeration and the plan are handed the address of rd.view, which is why rd comes by
    // reference and should outlive the queries made on the plan.
    int plancount(seedtestread &rd, int64_t B, int k = 4, int s = 1) {
        en.setup(40, 6, k, s, &rd.view, false, 0);
        plan->reset(&rd.view);
        return plan->plan(B, k, s, 0, en, table.t, pw);
    }
};

TEST_F(planfixture, ZeroBoundGivesOneExactSegment) {
    seedtestread rd(randomBases(40, 7));
    ASSERT_EQ(plancount(rd, 0), 1);
    const seedsegment &sg = plan->segment(0);
    EXPECT_EQ(sg.budget, 0);
    EXPECT_EQ(sg.start, 0);  // all windows cost the same: the earliest wins
    EXPECT_EQ(sg.end, 40);
    EXPECT_EQ(sg.count, 1);  // the read's own k-mer
}

TEST_F(planfixture, NoPlan) {
    seedtestread rd(randomBases(40, 7));
    EXPECT_EQ(plancount(rd, 1), 0);  // positive bound
    seedtestread tiny("ACG");        // shorter than W - 3 for W = 8
    // k = 4 and s = 5 give W = 8, so a read needs at least 5 bases and this one has 3. The bound
    // is negative here, which leaves the length as the reason for the empty plan.
    EXPECT_EQ(plancount(tiny, -30, 4, 5), 0);
    EXPECT_EQ(plan->maxsegments(), 0);
}

TEST_F(planfixture, SegmentsTileTheReadWithinTheTarget) {
    seedtestread rd(randomBases(60, 11));
    for (int64_t B : {-10, -40, -100, -200}) {
        int n = plancount(rd, B);
        ASSERT_GE(n, 1) << B;
        int64_t sum = 0;
        for (int i = 0; i < n; i++) {
            const seedsegment &sg = plan->segment(i);
            // Starts at least k = 4 apart keep the seed k-mers of neighbouring segments from
            // overlapping, so no base is charged to two budgets.
            if (i > 0) {
                EXPECT_GE(sg.start, plan->segment(i - 1).start + 4) << B;
            }
            EXPECT_EQ(sg.end, i + 1 < n ? plan->segment(i + 1).start : 60) << B;
            EXPECT_LE(sg.budget, 0);
            // Depths are scores, so deeper means more negative. A window may have been counted
            // further than its segment's budget, but not less far, and not beyond -1529.
            EXPECT_GE(plan->enumerated(0, sg.start), -1529);
            EXPECT_LE(plan->enumerated(0, sg.start), sg.budget) << "counted as deep as the budget";
            // countat takes the depth as a positive penalty, hence the sign change. The segment
            // must carry the count at its own budget even where the window was counted deeper.
            EXPECT_EQ(sg.count, plan->countat(0, sg.start, (int)-sg.budget));
            sum += sg.budget;
        }
        if (n > 1) {
            // If no segment scored better than its budget, the whole would score at most this sum.
            // Staying strictly below the target therefore means that a placement reaching the
            // target beats the budget in at least one segment.
            EXPECT_LT(sum, seedplan::target(B, n)) << B;
        } else {
            EXPECT_EQ(plan->segment(0).budget, std::max<int64_t>(seedplan::target(B, 1), -1529));
        }
    }
}

// The allowance grows with the number of segments. For B = -20 and n = 4, 0.001 to the power 1/4
// is about 0.178, times 20 is 3.56, cut to 3, so the target is -17; for n = 7 it is -13. With one
// or two segments the same product stays below 1 and the bound is unchanged. For B = -100 and n =
// 5 the second form gives about 24.2, so -76.
TEST_F(planfixture, RelaxedTarget) {
    EXPECT_EQ(seedplan::target(-20, 1), -20);
    EXPECT_EQ(seedplan::target(-20, 2), -20);
    for (int n : {3, 4, 7})
        EXPECT_EQ(seedplan::target(-20, n), -20 + (int64_t)std::trunc(20 * std::pow(0.001, 1.0 / n))) << n;
    // B below -29: P = (|B| - 30)^n; very many segments must not overflow
    EXPECT_EQ(seedplan::target(-100, 5), -100 + (int64_t)std::trunc(std::pow(0.001 * (1e10 - std::pow(70.0, 5)), 0.2)));
    // 5000 to the power 150 is about 10^555, past the largest double, so a direct evaluation would
    // give infinity. The result only has to stay between the bound and zero.
    int64_t t = seedplan::target(-5000, 150);
    EXPECT_GT(t, -5000);
    EXPECT_LE(t, 0);
}

TEST_F(planfixture, DeepBoundsStayInsideTheCountTables) {
    seedtestread rd(randomBases(30, 5));
    // The bound is far deeper than the few windows of a 30-base read can share out, so budgets
    // have to be held at MAXBUDGET, which is a negative score and thus a floor.
    int n = plancount(rd, -20000);
    ASSERT_GE(n, 1);
    for (int i = 0; i < n; i++) {
        EXPECT_GE(plan->segment(i).budget, seedplan::MAXBUDGET);
        EXPECT_GE(plan->enumerated(0, plan->segment(i).start), seedplan::MAXBUDGET);
    }
}

TEST_F(planfixture, WindowsPastTheReadEndAreUnusable) {
    seedtestread rd(randomBases(20, 3));
    // Planning comes first because windowcost is read from the plan it leaves behind. Start 16 is
    // the last one whose four bases, 16 to 19, all lie inside the 20-base read.
    ASSERT_EQ(plancount(rd, 0), 1);
    // with k = 4 the last window start is 19: its k-mer reaches 3 positions
    // past the read end, each adding the reset penalty 6 (18 > 3k)
    EXPECT_LT(plan->windowcost(0, 16), seedplan::UNUSABLE);
    EXPECT_GE(plan->windowcost(0, 19), seedplan::UNUSABLE);
}

TEST_F(planfixture, CheapWindowsArePreferred) {
    // a weak region (low mismatch penalties = uncertain calls) makes its windows expensive
    std::vector<int> mism(40, 30);
    // seedtestread turns a penalty of 3 into an uncertainty of 96 - 9 = 87, and a penalty of 30
    // into 0. A window starting at 11 still covers one weak base, so 12 is the first start free of
    // them.
    for (int j = 0; j < 12; j++) mism[j] = 3;
    seedtestread rd(randomBases(40, 9), mism);
    ASSERT_EQ(plancount(rd, 0), 1);
    EXPECT_GE(plan->segment(0).start, 12);
}

TEST(SeedPlan, CountingEveryLayoutUpFrontChangesNoPlan) {
    // Bucket sizes 0..24 at random, so that the budgets are balanced against
    // uneven counts and windows get deepened.
    for (int k : {4, 5}) {
        std::vector<uint32_t> khash(((size_t)1 << (2 * k)) + 1);
        uint32_t x = 99;
        for (size_t c = 0; c + 1 < khash.size(); c++) {
            x = x * 1103515245u + 12345u;
            khash[c + 1] = khash[c] + (x >> 16) % 25;
        }
        const seedtable table{khash.data(), (int64_t)khash.size(), false};
        const planweights pw;
        for (int s : {1, 2}) {
            for (uint32_t seed = 1; seed <= 12; seed++) {
                // Lengths run from 49 to 148 and the penalties below from 4 to 40, so both the
                // number of segments and the window costs vary between reads.
                const int L = 40 + (int)(seed * 9);
                std::vector<int> mism(L);
                for (int j = 0; j < L; j++) mism[j] = 4 + (int)((seed * 31 + j * 17) % 37);
                seedtestread rd(randomBases(L, seed), mism);
                seedenum en;
                en.setup(40, 6, k, s, &rd.view, false, 0);
                auto lazy = std::make_unique<seedplan>(), eager = std::make_unique<seedplan>();
                lazy->reset(&rd.view);
                eager->reset(&rd.view);
                eager->prepareall(k, s, 0, en, table, pw);
                // later plans of a read reuse the counts of earlier ones
                for (int64_t B : {-25, -60, -110, -40}) {
                    // The bounds go deeper and then back to -40, so the last plan meets counts
                    // made for -110 and must not be swayed by them. Both plans must agree on n
                    // before the loop indexes their segments.
                    const int n = lazy->plan(B, k, s, 0, en, table, pw);
                    ASSERT_EQ(eager->plan(B, k, s, 0, en, table, pw), n) << k << s << seed << B;
                    EXPECT_EQ(eager->calltotal(), lazy->calltotal()) << k << s << seed << B;
                    for (int i = 0; i < n; i++) {
                        const seedsegment &a = lazy->segment(i), &b = eager->segment(i);
                        EXPECT_EQ(a.start, b.start) << k << s << seed << B << i;
                        EXPECT_EQ(a.budget, b.budget) << k << s << seed << B << i;
                        EXPECT_EQ(a.count, b.count) << k << s << seed << B << i;
                        // the windows a plan uses were counted to the same depth
                        EXPECT_EQ(lazy->enumerated(0, a.start), eager->enumerated(0, b.start))
                            << k << s << seed << B << i;
                    }
                }
            }
        }
    }
}


TEST(KmerCost, EveryFormMatchesThePortableOne) {
    std::mt19937_64 rng(29);
    // Running sums: mostly small; in "wide" reads some past 32 bits, in "edge"
    // reads some at the extremes the 32-bit columns still take. Occurrences:
    // mostly small, some 0, negative or past the logarithm table.
    enum mode { WIDE, NARROW, EDGE };
    // Draws one field value; r picks the class. In EDGE mode the top five percent give the largest
    // value, its negative, or at r = 99 one less still, such as -2^29 for a sum. Sums otherwise
    // lie between -100 and 4899, except for two percent in WIDE mode, which can reach about 2^44.
    auto value = [&](bool occ, mode m) {
        const unsigned r = rng() % 100;
        if (m == EDGE && r >= 95) {
            const int64_t top = occ ? (1 << 24) - 1 : (1 << 29) - 1;
            return r == 99 ? -top - 1 : r % 2 ? top : -top;
        }
        if (occ) return r < 80 ? (int64_t)(rng() % 300) : r < 90 ? (int64_t)(rng() % 100000) : -(int64_t)(rng() % 3);
        if (m != WIDE || r < 98) return (int64_t)(rng() % 5000) - 100;
        return r < 99 ? (int64_t)(rng() >> 20) : -(int64_t)(rng() >> 22);
    };
    // the default weights, and weights whose terms pass 28 bits
    const planweights weights[] = {planweights{}, planweights{{4e7f, 1e6f, -3e6f, 1e5f}}};
    // Spare cells behind the n results, preset to 12345 in both vectors. Comparing whole vectors
    // then also catches a form that writes past n, including at n = 0.
    constexpr int GUARD = 8;
    auto check = [&](const char *name, auto fill) {
        for (mode m : {WIDE, NARROW, EDGE})
            for (int k : {1, 2, 3, 5, 10, 13, 16, 29, 70})
                for (int n : {0, 1, 3, 4, 5, 8, 9, 11, 150, seedplan::STARTS + 7, 1077}) {
                    // The bases do not matter, since all statistics are overwritten in place.
                    // rd.view points into rd.stats, so the forms see the new values as long as the
                    // vector is not resized.
                    seedtestread rd("ACGT");
                    for (auto &v : rd.stats) v = value(false, m);
                    for (size_t row = 0; row < (size_t)seedtestread::SIZE; row++)
                        for (int fld : {seedread::OCC, seedread::OCC_GA})
                            rd.stats[row * seedread::STAT_FIELDS + fld] = value(true, m);
                    for (const planweights &pw : weights)
                        for (int kind : {0, 1}) {
                            std::vector<int32_t> want((size_t)n + GUARD, 12345), got((size_t)n + GUARD, 12345);
                            kmercost::portable(rd.view, k, kind, pw, n, want.data());
                            fill(rd.view, k, kind, pw, n, got.data());
                            ASSERT_EQ(got, want) << name << " mode " << m << " k " << k << " n " << n << " kind "
                                                 << kind << " w0 " << pw.w[0];
                        }
                }
    };
    // The AVX-512 form is not among the helper's arguments and is checked separately below. A
    // failed ASSERT inside check leaves only that lambda, so the other forms are still tried.
    const int ran =
        eachVectorForm(kmercost::portable, kmercost::avx2, kmercost::avx2Supported(), kmercost::fill, check);
    if (!kmercost::avx2Supported()) GTEST_SKIP() << "AVX2 form not run: the processor lacks AVX2";
    EXPECT_EQ(ran, 3);
    if (!kmercost::avx512Supported()) GTEST_SKIP() << "AVX-512 form not run: the processor lacks AVX-512 VBMI";
    check("avx512", kmercost::avx512);
}


// Every form of the layout scan writes the same cells: costs from a narrow
// range (many ties, which go to the earlier start), negative costs, the
// cheapest at either end, with and without the cells of one window fewer.
TEST(LayoutScan, EveryFormWritesTheSameCells) {
    std::mt19937_64 rng(31);
    constexpr int GUARD = 4;
    using layoutscan::cell;
    auto check = [&](const char *name, auto fill) {
        // Costs lie from -spread / 4 up to just under three quarters of spread; a spread of 3
        // gives only 0, 1 and 2, and so plenty of ties.
        for (int spread : {3, 2000, 2000000})
            for (int last : {0, 1, 2, 3, 4, 6, 7, 8, 14, 15, 16, 93, 140, seedplan::STARTS - 1}) {
                std::vector<int32_t> cost((size_t)last + 1);
                std::vector<cell> rest((size_t)last + 1);
                for (int q = 0; q <= last; q++) {
                    cost[q] = (int32_t)(rng() % spread) - spread / 4;
                    rest[q] = layoutscan::make((int32_t)(rng() % spread), (int32_t)(rng() % 1000));
                }
                // In about half the cases one end gets -spread, lower than any cost drawn above.
                if (rng() % 2) cost[rng() % 2 ? 0 : last] = -spread;
                for (bool withrest : {false, true})
                    for (cell above : {layoutscan::make(INT32_MAX / 2, -1), layoutscan::make(0, last + 1)}) {
                        std::vector<cell> want((size_t)last + 2 + GUARD, 77), got = want;
                        // This cell is input: the scan runs down from it. The first variant is too
                        // dear to win, while a cost of 0 at last + 1 can win or tie with a real
                        // start.
                        want[last + 1] = got[last + 1] = above;
                        const cell *r = withrest ? rest.data() : nullptr;
                        layoutscan::portable(cost.data(), r, last, want.data());
                        fill(cost.data(), r, last, got.data());
                        ASSERT_EQ(got, want)
                            << name << " spread " << spread << " last " << last << " rest " << withrest;
                    }
            }
    };
    const int ran =
        eachVectorForm(layoutscan::portable, layoutscan::avx2, kmercost::avx2Supported(), layoutscan::fill, check);
    if (!kmercost::avx2Supported()) GTEST_SKIP() << "AVX2 form not run: the processor lacks AVX2";
    EXPECT_EQ(ran, 3);
    if (!kmercost::avx512Supported()) GTEST_SKIP() << "AVX-512 form not run: the processor lacks AVX-512 VBMI";
    check("avx512", layoutscan::avx512);
}

// The portable scan is the running minimum: the cheapest cell at or after each
// start, the earlier start on ties.
TEST(LayoutScan, PortableIsTheCheapestLaterStart) {
    const int32_t cost[] = {5, 3, 7, 3, 9, -2, 4};
    const int last = 6;
    std::vector<layoutscan::cell> out(last + 2);
    out[last + 1] = layoutscan::make(INT32_MAX / 2, -1);
    layoutscan::portable(cost, nullptr, last, out.data());
    const int32_t wantcost[] = {-2, -2, -2, -2, -2, -2, 4};
    const int32_t wantstart[] = {5, 5, 5, 5, 5, 5, 6};
    for (int q = 0; q <= last; q++) {
        EXPECT_EQ(layoutscan::costof(out[q]), wantcost[q]) << q;
        EXPECT_EQ(layoutscan::startof(out[q]), wantstart[q]) << q;
    }
    // a tie goes to the earlier start
    const int32_t tied[] = {5, 3, 7, 3, 9};
    std::vector<layoutscan::cell> o2(6);
    o2[5] = layoutscan::make(INT32_MAX / 2, -1);
    layoutscan::portable(tied, nullptr, 4, o2.data());
    // Going down from start 4, the best is 9, then 3 at start 3, which start 2 with its 7 keeps.
    // Start 1 costs 3 as well and replaces it, so the comparison must accept equal costs.
    EXPECT_EQ(layoutscan::startof(o2[0]), 1);
    EXPECT_EQ(layoutscan::startof(o2[2]), 3);
    EXPECT_EQ(layoutscan::costof(o2[4]), 9);
}

}  // namespace
