#include "longread/basecall.h"

#include <algorithm>
#include <cmath>

#include "core/base/iubcodes.h"
#include "core/input/qualtables.h"

namespace {

// The penalty tables of cap 30, built once for these callers alone (the
// process-wide ones may be rebuilt for another cap).
const qualTables &tables() {
    static const qualTables t = [] {
        qualTables q;
        initQualityTables(q, 30);
        return q;
    }();
    return t;
}

int32_t clampQuality(int32_t q) { return std::clamp(q, 0, 60); }

// The quality an observation counts with: the smaller of cap and its quality.
int32_t observedQuality(int32_t cap, char quality) { return clampQuality(std::min(cap, int32_t(quality) - 33)); }

// Match minus mismatch penalty at q: the observed state's move (never above 0
// is applied).
int32_t evidence(int32_t q) { return tables().phredMatch[q] - tables().phredMismatch[q]; }

double phredPrior(double p) { return -10.0 * std::log10(p); }

}  // namespace

int baseState(char base) { return (0x324 >> (iub.codeOf(base) & 14)) & 3; }

int32_t callStates(int32_t *penalty, int n, int32_t &best) {
    best = 0;
    for (int i = 1; i < n; i++)
        if (penalty[i] < penalty[best]) best = i;
    const int32_t low = penalty[best];
    for (int i = 0; i < n; i++) penalty[i] -= low;
    // The weight of the rivals, tied ones included: a tie of two states is a
    // coin toss (quality 3), not a certain call.
    double e = 0;
    for (int i = 0; i < n; i++)
        if (i != best) e += std::pow(10.0, -penalty[i] / 10.0);
    if (e < 1e-254) e = 1e-254;
    // Every state's posterior quality, from its penalty in whole tens; with
    // little rival weight the called state (and any tied with it) takes
    // -10 log10 e directly.
    const bool small = e < 0.001;
    for (int i = 0; i < n; i++) {
        if (small && penalty[i] == 0) penalty[i] = int32_t(-10.0 * std::log10(e));
        else penalty[i] = int32_t(-10.0 * std::log10(1.0 - std::pow(10.0, -(penalty[i] / 10)) / (1.0 + e)));
    }
    return penalty[best];
}

void HaploidCall::SetPriorProbability(double p) { _prior = phredPrior(p); }

void HaploidCall::Reset(char reference) {
    static const int32_t byCount[5] = {0, 0, 3, 5, 6};
    const iubrec &r = iub.recOf(reference);
    for (int i = 0; i < 4; i++) {
        penalty[i] = int32_t(5 + _prior);
        count[i] = 0;
    }
    for (int i = 0; i < r.nbases; i++) penalty[r.base[i]] = byCount[r.nbases];
}

void HaploidCall::ClearCounts() {
    std::fill(penalty, penalty + 4, 0);
    std::fill(count, count + 4, 0);
}

void HaploidCall::AddBase(int32_t cap, char base, char quality) {
    const int32_t q = observedQuality(cap, quality);
    const int s = baseState(base);
    for (int i = 0; i < 4; i++) penalty[i] += i == s ? tables().phredMatch[q] : tables().phredMismatch[q];
    count[s]++;
}

char HaploidCall::Call(int32_t &quality) {
    int32_t best = 0;
    quality = callStates(penalty, 4, best);
    return "ACGT"[best];
}

void fiveStateCall::AddBase(int32_t cap, char base, char quality) {
    const int32_t d = evidence(observedQuality(cap, quality));
    if (d > 0) return;
    const int s = baseState(base);
    penalty[s] += d;
    count[s]++;
}

void fiveStateCall::addFifth(int32_t q) {
    const int32_t d = evidence(clampQuality(q));
    if (d > 0) return;
    penalty[4] += d;
    count[4]++;
}

void fiveStateCall::clear() {
    std::fill(count, count + 5, 0);
    _called = 0;
}

void BaseDeletionCall::SetPriors(double baseProbability, double deletionProbability) {
    _basePrior = phredPrior(baseProbability);
    _deletionPrior = phredPrior(deletionProbability);
}

void BaseDeletionCall::Reset() {
    for (int i = 0; i < 4; i++) penalty[i] = int32_t(5 + _basePrior);
    penalty[4] = int32_t(_deletionPrior);
    clear();
}

void InsertionCall::SetPrior(double probability) { _prior = phredPrior(probability); }

void InsertionCall::Reset() {
    for (int i = 0; i < 4; i++) penalty[i] = int32_t(_prior);
    penalty[4] = 0;
    clear();
}
