#include "align/mapq.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

double weight(int64_t relscore) { return std::pow(10.0, relscore / 10.0); }

TEST(MappingQuality, SingleCandidateGetsTheCap) {
    // the alignment's own weight is the whole sum
    EXPECT_DOUBLE_EQ(mapqsingle(0.0, weight(-12), -40, 28, false, 0), 70.0);
    EXPECT_DOUBLE_EQ(mapqsingle(weight(0), 0.0, -40, 40, false, 0), 70.0);
}

TEST(MappingQuality, TwoWayTieGivesThree) {
    double q = mapqsingle(weight(-12), weight(-12), -40, 28, false, 0);
    EXPECT_NEAR(q, 3.0103, 1e-4);
    // a competitor 30 worse: posterior 1/(1 + 0.001)
    double q2 = mapqsingle(weight(-42), weight(-12), -40, 28, false, 0);
    EXPECT_NEAR(q2, 30.004, 1e-3);
}

TEST(MappingQuality, ExhaustiveCap) {
    // relative score -12; window -12 caps at 30, window -22 at 40, window 20 gives 0
    double w = weight(-12);
    EXPECT_DOUBLE_EQ(mapqsingle(0.0, w, -40, 28, true, -12), 30.0);
    EXPECT_DOUBLE_EQ(mapqsingle(0.0, w, -40, 28, true, -22), 40.0);
    EXPECT_DOUBLE_EQ(mapqsingle(0.0, w, -40, 28, true, 19), 0.0);
    EXPECT_NEAR(mapqsingle(w, w, -40, 28, true, -12), 3.0103, 1e-4);
}

TEST(MappingQuality, PairScoreIncludesPenalties) {
    // pair relative score -15 - 15 + 10 + 10 = -10
    double own = weight(-10);
    EXPECT_DOUBLE_EQ(mapqpair(0.0, own, -15, -15, 0, 0, 10, 10, false, 0), 70.0);
    EXPECT_NEAR(mapqpair(own, own, -15, -15, 0, 0, 10, 10, false, 0), 3.0103, 1e-4);
    // a fragment penalty lowers this pair against an unchanged competitor sum
    double q = mapqpair(weight(-25), weight(-20), -15, -15, 0, 10, 10, 10, false, 0);
    double base = mapqpair(weight(-25), weight(-20), -15, -15, 0, 0, 10, 10, false, 0);
    EXPECT_NEAR(q, -10.0 * std::log10(1.0 - 1.0 / (1.0 + std::pow(10.0, -0.5))), 1e-9);
    EXPECT_DOUBLE_EQ(base, 70.0);
    // the Exhaustive pair cap subtracts the fragment penalty, not the SV penalty
    EXPECT_DOUBLE_EQ(mapqpair(0.0, weight(-50), -15, -15, 20, 0, 10, 10, true, -10), 30.0);
    EXPECT_DOUBLE_EQ(mapqpair(0.0, weight(-30), -15, -15, 0, 20, 10, 10, true, -10), 10.0);
    EXPECT_DOUBLE_EQ(mapqpair(0.0, weight(-20), -15, -15, 0, 50, 10, 10, true, -10), 0.0);
}

}  // namespace
