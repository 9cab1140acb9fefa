/*
 * Checks the penalty tables that initQualityTables fills for a given cap, first by selected
 * entries at cap 30, then by upper bounds and symmetry over whole tables at several caps.
 */
#include <gtest/gtest.h>

#include "core/input/qualtables.h"

TEST(QualTables, PhredProbabilities) {
    ASSERT_TRUE(phredTableReady);
    EXPECT_DOUBLE_EQ(phredTable[0], 1.0);
    EXPECT_DOUBLE_EQ(phredTable[10], 0.1);
    // The entry for q is 10^(-q/10), here close to the smallest normal double, so the tolerance is
    // scaled down with it to one part in 10^9.
    EXPECT_NEAR(phredTable[3060], 1e-306, 1e-315);
}

TEST(QualTables, KnownEntriesAtCap30) {
    qualTables t;
    initQualityTables(t, 30);
    EXPECT_EQ(t.phredMatch[0], 6);
    EXPECT_EQ(t.phredMismatch[1], 6);
    EXPECT_EQ(t.phredMatch[20], 0);      // -10 log10(0.98901)
    EXPECT_EQ(t.phredMismatch[20], 24);  // -10 log10(0.0036622)
    EXPECT_EQ(t.solexaToPhred(0), 36);   // Solexa 0 is an error probability of one half
    EXPECT_EQ(t.twoBase[20][20], 20);    // mean of equal probabilities
    // 0.055 is the mean of 0.1 and 0.01; its 12.6 rounds to 13.
    EXPECT_EQ(t.twoBase[10][20], 13);    // -10 log10(0.055)
    EXPECT_EQ(t.threeBase[0], 30);
}

TEST(QualTables, CapBoundsEveryCappedTable) {
    for (int cap : {10, 30, 60, 99}) {
        qualTables t;
        initQualityTables(t, cap);
        // Caps above 60 are held at 60, so 99 must behave as 60 does.
        const int K = cap > 60 ? 60 : cap;
        EXPECT_EQ(t.cap, K);
        bool phredMatchAboveCap = false;
        for (int j = 0; j <= 60; j++) {
            EXPECT_LE(t.phredMismatch[j], K);
            EXPECT_LE(t.threeBase[j], K);
            phredMatchAboveCap |= t.phredMatch[j] > K;
            for (int k = 0; k <= 60; k++) {
                EXPECT_LE(t.twoBase[j][k], K);
                EXPECT_EQ(t.twoBase[j][k], t.twoBase[k][j]);
            }
        }
        for (int s = -60; s <= 60; s++) {
            EXPECT_LE(t.solexaMatch(s), K);
            EXPECT_LE(t.solexaMismatch(s), K);
        }
        EXPECT_FALSE(phredMatchAboveCap);  // match penalties stay small anyway
    }
}
