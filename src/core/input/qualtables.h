// Base-quality tables: the Phred probability table and the tables that turn
// Phred or Solexa qualities into match and mismatch penalties for a penalty cap.
#pragma once

#include <cstdint>

// Entry i is 10^(-i/10) for i = 0 to 3060.
constexpr int PHRED_TABLE_SIZE = 3061;
extern double phredTable[PHRED_TABLE_SIZE];
extern bool phredTableReady;
void initPhredTable();

// Penalty tables for one cap. Solexa-indexed tables cover scores -60..60 and are
// read through the accessors; the arrays hold score s at index s + 60.
struct qualTables {
    int32_t cap = 0;
    int32_t phredMatch[61];
    int32_t phredMismatch[61];
    int32_t solexaMatchT[121];
    int32_t solexaMismatchT[121];
    int32_t solexaToPhredT[121];
    int32_t threeBase[61];
    int32_t twoBase[61][61];
    // When twoBaseByDistance (as for every cap initQualityTables takes),
    // twoBase[j][k] is min(cap, min(j, k) + twoBaseStep[|j - k|]) for every j
    // and k: the vector forms compute it from bytes rather than look it up.
    uint8_t twoBaseStep[64];
    bool twoBaseByDistance;

    int32_t solexaMatch(int s) const { return solexaMatchT[s + 60]; }
    int32_t solexaMismatch(int s) const { return solexaMismatchT[s + 60]; }
    int32_t solexaToPhred(int s) const { return solexaToPhredT[s + 60]; }
};

// The run's tables: filled for cap 30 before main runs, refilled by --mm.
extern qualTables qualityTables;

// Fills the tables for the cap (taken as 60 when above 60).
void initQualityTables(qualTables &t, int cap);
