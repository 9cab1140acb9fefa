#include "longread/basecall.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

TEST(BaseCall, CallQualityFromTheRivals) {
    const struct {
        int32_t penalty[5];
        int n;
        int32_t best, quality;
    } cases[] = {
        {{7, 7, 90, 90, 90}, 5, 0, 3},              // a tie is a coin toss
        {{50, 30, 90, 90, 0}, 4, 1, 20},            // one rival 20 above
        {{10, 50, 0, 0, 0}, 2, 0, 40},              // 40 above: e below 0.001
        {{0, 0, 0, 0, 0}, 5, 0, 0},                 // all equal calls A
        {{-3, 9, 9, 9, 9}, 5, 0, 6},                // negative penalties shift too
        {{3000, 3000, 3000, 0, 3000}, 5, 3, 2540},  // e floored at 1e-254
    };
    for (const auto &c : cases) {
        int32_t p[5];
        std::copy(c.penalty, c.penalty + 5, p);
        int32_t best = -1;
        EXPECT_EQ(callStates(p, c.n, best), c.quality) << c.penalty[0] << " " << c.penalty[1];
        EXPECT_EQ(best, c.best);
        EXPECT_EQ(p[best], c.quality);
    }
    // The rivals' values come from their penalty in whole tens: 19 reads as
    // 10, 25 as 20.
    int32_t p[4] = {0, 19, 25, 99};
    int32_t best = -1;
    EXPECT_EQ(callStates(p, 4, best), 18);  // e = 0.0158: trunc(18.09)
    EXPECT_EQ(p[1], 0);                     // -10 log10(1 - 0.1 / 1.0158) = 0.45
    EXPECT_EQ(p[2], 0);                     // -10 log10(1 - 0.01 / 1.0158) = 0.04
    int32_t q[3] = {0, 5, 40};
    EXPECT_EQ(callStates(q, 3, best), 6);  // e = 0.316: trunc(6.19)
    EXPECT_EQ(q[1], 6);                    // 5 in whole tens is 0: as the called state
}

TEST(BaseCall, StatesOfObservedBases) {
    const char *letters = "ACGTMRWacgtmrwNnSVYHKDB=*.";
    const int states[] = {0, 1, 2, 3, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; letters[i]; i++) EXPECT_EQ(baseState(letters[i]), states[i]) << letters[i];
}

TEST(BaseCall, PenaltyTablesOfCap30) {
    // Match and mismatch penalties by quality, read through a call's evidence.
    const int32_t match[] = {6, 6, 4, 3, 2, 2, 1, 1, 1, 1, 0};
    const int32_t mismatch[] = {6, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    HaploidCall h;
    for (int q = 0; q <= 10; q++) {
        h.ClearCounts();
        h.AddBase(60, 'A', char('!' + q));
        EXPECT_EQ(h.penalty[0], match[q]) << q;
        EXPECT_EQ(h.penalty[3], mismatch[q]) << q;
    }
    for (const auto &[q, mm] : std::vector<std::pair<int, int32_t>>{{26, 29}, {27, 30}, {60, 30}}) {
        h.ClearCounts();
        h.AddBase(60, 'A', char('!' + q));
        EXPECT_EQ(h.penalty[0], 0) << q;
        EXPECT_EQ(h.penalty[1], mm) << q;
    }
}

TEST(BaseCall, HaploidResetAndEvidence) {
    HaploidCall h;
    h.SetPriorProbability(0.01);  // 20
    h.Reset('R');
    EXPECT_EQ(std::vector<int32_t>(h.penalty, h.penalty + 4), (std::vector<int32_t>{3, 25, 3, 25}));
    for (const auto &[ref, expect] : std::vector<std::pair<char, std::vector<int32_t>>>{
             {'c', {25, 0, 25, 25}}, {'V', {5, 5, 5, 25}}, {'N', {6, 6, 6, 6}}, {'*', {25, 25, 25, 25}}}) {
        h.Reset(ref);
        EXPECT_EQ(std::vector<int32_t>(h.penalty, h.penalty + 4), expect) << ref;
    }
    h.SetPrior(10);
    h.Reset('A');
    EXPECT_EQ(h.penalty[1], 15);
    // Quality 10: match 0, mismatch 15; above 60 reads as 60 (mismatch 30);
    // the cap (mapping quality) limits it.
    h.ClearCounts();
    h.AddBase(60, 'G', '!' + 10);
    EXPECT_EQ(std::vector<int32_t>(h.penalty, h.penalty + 4), (std::vector<int32_t>{15, 15, 0, 15}));
    h.AddBase(60, 't', '!' + 90);
    EXPECT_EQ(std::vector<int32_t>(h.penalty, h.penalty + 4), (std::vector<int32_t>{45, 45, 30, 15}));
    h.AddBase(2, 'N', '!' + 40);  // capped at 2: match 4, mismatch 7; N counts as A
    EXPECT_EQ(std::vector<int32_t>(h.penalty, h.penalty + 4), (std::vector<int32_t>{49, 52, 37, 22}));
    EXPECT_EQ(std::vector<int32_t>(h.count, h.count + 4), (std::vector<int32_t>{1, 0, 1, 1}));
    int32_t q = 0;
    EXPECT_EQ(h.Call(q), 'T');
    EXPECT_EQ(q, 14);
}

TEST(BaseCall, PriorsOfThePolisher) {
    BaseDeletionCall shortCall, longCall;
    shortCall.SetPriors(0.001, 0.001);
    longCall.SetPriors(0.01, 0.01);
    shortCall.Reset();
    longCall.Reset();
    EXPECT_EQ(std::vector<int32_t>(shortCall.penalty, shortCall.penalty + 5),
              (std::vector<int32_t>{35, 35, 35, 35, 30}));
    EXPECT_EQ(std::vector<int32_t>(longCall.penalty, longCall.penalty + 5), (std::vector<int32_t>{25, 25, 25, 25, 20}));
    InsertionCall shortIns, longIns;
    shortIns.SetPrior(1e-4);
    longIns.SetPrior(0.01);
    shortIns.Reset();
    longIns.Reset();
    EXPECT_EQ(std::vector<int32_t>(shortIns.penalty, shortIns.penalty + 5), (std::vector<int32_t>{40, 40, 40, 40, 0}));
    EXPECT_EQ(std::vector<int32_t>(longIns.penalty, longIns.penalty + 5), (std::vector<int32_t>{20, 20, 20, 20, 0}));
}

TEST(BaseCall, BaseDeletionAndInsertionEvidence) {
    BaseDeletionCall b;
    b.SetPriors(0.001, 0.001);
    b.Reset();
    // Quality 0 or 1: match and mismatch are both 6, so the state stays but
    // the observation counts.
    b.AddBase(60, 'C', '!' + 1);
    EXPECT_EQ(b.penalty[1], 35);
    EXPECT_EQ(b.count[1], 1);
    b.AddBase(60, 'C', '!' + 30);  // 0 - 30
    b.AddBase(60, 'C', '!' + 10);  // 0 - 15
    EXPECT_EQ(b.penalty[1], -10);
    EXPECT_EQ(b.Call(), 37);  // rivals 45 (A, G, T) and 40 (deletion) above
    EXPECT_EQ(b.CalledState(), 1);
    EXPECT_EQ(b.CalledBase(), 'C');
    b.Reset();
    for (int i = 0; i < 3; i++) b.AddDeletion(70);  // read as 60: 0 - 30 each
    EXPECT_EQ(b.penalty[4], -60);
    EXPECT_EQ(b.count[4], 3);
    EXPECT_EQ(b.Call(), 88);
    EXPECT_EQ(b.CalledState(), 4);

    InsertionCall ins;
    ins.SetPrior(0.01);
    ins.Reset();
    EXPECT_EQ(ins.Call(), 14);  // nothing seen: no insertion
    EXPECT_EQ(ins.CalledState(), 4);
    ins.Reset();
    ins.AddBase(60, 'G', '!' + 30);
    ins.AddBase(60, 'G', '!' + 30);
    ins.AddGap(20);
    EXPECT_EQ(ins.penalty[2], -40);
    EXPECT_EQ(ins.penalty[4], -24);
    EXPECT_EQ(ins.Call(), 16);
    EXPECT_EQ(ins.CalledBase(), 'G');
}

}  // namespace
