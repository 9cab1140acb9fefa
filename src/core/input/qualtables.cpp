/*
 * Turns base qualities into integer penalties by rounding -10 log10 of a probability. A file-scope
 * object fills everything while the program loads, with a cap of 30, and a later initQualityTables
 * call overwrites all entries for another cap. Within that call the order matters: twoBaseStep is
 * taken from row 0 of twoBase, and twoBaseByDistance is then tested against both.
 */
#include "core/input/qualtables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

double phredTable[PHRED_TABLE_SIZE];
bool phredTableReady = false;
qualTables qualityTables;

namespace {

// Nearest integer of a non-negative value: integer part of x + 0.5.
inline int32_t roundPos(double x) { return static_cast<int32_t>(x + 0.5); }

struct tableInit {
    tableInit() {
        initPhredTable();
        initQualityTables(qualityTables, 30);
    }
} tableInitOnLoad;

}  // namespace

void initPhredTable() {
    for (int i = 0; i < PHRED_TABLE_SIZE; i++) phredTable[i] = std::pow(10.0, -i / 10.0);
    phredTableReady = true;
}

void initQualityTables(qualTables &t, int cap) {
    if (cap > 60) cap = 60;
    t.cap = cap;
    const float floorProb = static_cast<float>(std::pow(10.0, -cap / 10.0));
    const double a = floorProb;

    double err[61];
    for (int j = 0; j <= 60; j++) err[j] = std::pow(10.0, -j / 10.0);

    for (int j = 0; j <= 60; j++) {
        // At qualities 0 and 1 the formula would make a match cost more than a mismatch, so both
        // get 6, the rounded penalty of a one-in-four chance.
        if (j < 2) {
            t.phredMatch[j] = 6;
            t.phredMismatch[j] = 6;
            continue;
        }
        const double c = (1.0 - err[j]) * (1.0 - a) + err[j] * a / 3.0;
        t.phredMatch[j] = roundPos(-10.0 * std::log10(c));
        t.phredMismatch[j] = std::min(cap, roundPos(-10.0 * std::log10((1.0 - c) / 3.0)));
    }

    for (int s = -60; s <= 60; s++) {
        const double x = std::pow(10.0, s / 10.0);
        const double b = x / (1.0 + x);
        const double bp = (a / 3.0 + b) / (1.0 + a / 3.0);
        t.solexaMatchT[s + 60] = std::min(cap, roundPos(-10.0 * std::log10(bp)));
        t.solexaMismatchT[s + 60] = std::min(cap, roundPos(-10.0 * std::log10((1.0 - bp) / 3.0)));
        t.solexaToPhredT[s + 60] = std::max(1, roundPos(-10.0 * std::log10(1.0 - b))) + 33;
    }

    // Quality 0 would take the logarithm of zero, and its infinite result cannot be converted to
    // an integer.
    t.threeBase[0] = cap;
    for (int p = 1; p <= 60; p++) t.threeBase[p] = std::min(cap, roundPos(-10.0 * std::log10((1.0 - err[p]) / 3.0)));

    for (int j = 0; j <= 60; j++) {
        for (int k = j; k <= 60; k++) {
            const float sum = static_cast<float>(err[j]) + static_cast<float>(err[k]);
            const float lg = std::log10(sum);
            // Subtracting log10(2) halves the sum: qualities 10 and 20 average to 0.055, which is
            // 12.6 and rounds to 13.
            const int32_t v = std::min(cap, roundPos(-10.0 * (static_cast<double>(lg) - 0.3010299956639812)));
            t.twoBase[j][k] = v;
            t.twoBase[k][j] = v;
        }
    }
    for (int d = 0; d < 64; d++) t.twoBaseStep[d] = uint8_t(d <= 60 ? std::clamp(t.twoBase[0][d], 0, 255) : 0);
    t.twoBaseByDistance = true;
    for (int j = 0; j <= 60; j++)
        for (int k = 0; k <= 60; k++)
            if (std::min(cap, std::min(j, k) + t.twoBaseStep[std::abs(j - k)]) != t.twoBase[j][k])
                t.twoBaseByDistance = false;
}
