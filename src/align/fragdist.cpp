/*
 * Turns fragment lengths into byte penalties, held as a set of lookup tables by scale, direction
 * and gap cost. add() counts lengths in a histogram from several threads; makepenalties() blends
 * the counts with a bell-shaped prior, converts them to log penalties, smooths them and has
 * reverseAndScale() derive the remaining tables. publish() swaps the finished set in atomically
 * and keeps the old one in retired, so readers may go on using it until reclaim(). The range and
 * flat forms build one fixed set instead.
 */
#include "align/fragdist.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <new>

#include "core/base/fatal.h"
#include "core/input/teskparam.h"

namespace {

// Appears here only in the message of print(); add() applies no such test and counts each length
// it is given that falls in the table.
constexpr int32_t MIN_MAPQ_COUNTED = 70;

inline uint8_t clampByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

}  // namespace

fragdist::fragdist() = default;

fragdist::~fragdist() { release(); }

// Frees the current set at once instead of retiring it, so no reader may be using the tables when
// this or either set-up method runs.
void fragdist::release() {
    freeTables(fragpenalty.exchange(nullptr));
    reclaim();
}

fragtables *fragdist::newTables(int32_t length) const {
    auto *set = new (std::nothrow) fragtables;
    if (!set) TESK_ALLOC_FAILURE();
    set->length = length;
    for (auto &t : set->t) {
        // The parentheses zero the table. setflat() and the range form rely on this, as they leave
        // their free lengths unwritten.
        t = new (std::nothrow) uint8_t[static_cast<size_t>(length) + MAX_READ]();
        if (!t) TESK_ALLOC_FAILURE();
    }
    return set;
}

void fragdist::freeTables(fragtables *set) {
    if (!set) return;
    for (auto *t : set->t) delete[] t;
    delete set;
}

// The set must be complete before this call: the release half of the exchange makes its contents
// visible to readers that acquire the pointer.
void fragdist::publish(fragtables *set) {
    fragtables *old = fragpenalty.exchange(set, std::memory_order_acq_rel);
    if (old) retired.push_back(old);
}

// Call only at a point where no thread still holds a set it loaded before the latest publish().
void fragdist::reclaim() {
    for (auto *set : retired) freeTables(set);
    retired.clear();
}

void fragdist::add(int32_t length) {
    // Widened first, because negating the smallest 32-bit value would overflow.
    const int64_t mag = length < 0 ? -static_cast<int64_t>(length) : length;
    if (mag >= tableLength || binWidth <= 0) return;
    const size_t bin = static_cast<size_t>(mag / binWidth);
    if (bin >= histogram.size()) return;
    // Relaxed order is enough, as a count guards no other data.
    std::atomic_ref<uint32_t>(histogram[bin]).fetch_add(1, std::memory_order_relaxed);
    total.fetch_add(1, std::memory_order_relaxed);
}

// first and second are the mean and standard deviation, or with range the shortest and longest
// free length.
void fragdist::setup(bool range, int32_t maxPen, int32_t gapOff, float first, float second) {
    release();
    gapOffset = gapOff;
    maxPenalty = std::min(maxPen, 255);
    if (!range) {
        const float m = first, s = second;
        fixed = false;
        // A tenth of the deviation, rounded, and at least 1. Mean 300 with deviation 50 gives bins
        // of 5 and, up to six deviations above the mean, 120 bins covering lengths 0 to 599.
        binWidth = static_cast<int32_t>(0.1 * s + 0.5);
        if (binWidth == 0) binWidth = 1;
        binCount = static_cast<int32_t>((6.0f * s + m) / static_cast<float>(binWidth));
        if (binCount < 1) binCount = 1;
        tableLength = binCount * binWidth;
        windowLength = tableLength;
        prior.assign(binCount, 0.0f);
        histogram.assign(binCount, 0);
        binpenalty.assign(static_cast<size_t>(tableLength) + MAX_READ, 0);
        for (int i = 0; i < binCount; i++) {
            const double x = static_cast<int32_t>((i + 0.5) * binWidth);
            // Normal density at the bin's middle times the bin width, scaled to about 2000
            // pseudo-counts in all; 2.5066 is the square root of two pi.
            prior[i] = static_cast<float>(std::exp(-(x - m) * (x - m) / (2.0 * s * s)) * 2000.0 * binWidth /
                                          (2.5066312054229276 * s));
        }
        total = PRIOR_WEIGHT;
        fragtables *set = newTables(tableLength);
        std::fill(set->t[0], set->t[0] + tableLength, clampByte(maxPenalty));
        publish(set);
        makepenalties();
        return;
    }
    // Range form: lengths first..second cost nothing, shorter ones the maximum.
    fixed = true;
    binCount = 101;
    // Truncation after adding 1.1 makes the longest free length the last index: 500 gives a table
    // of 501.
    tableLength = static_cast<int32_t>(second + 1.1);
    if (tableLength < 1) tableLength = 1;
    if (tableLength <= 100) {
        binWidth = 1;
    } else {
        // Picks a round width that yields 50 to 100 full bins, so the 101 bins also hold a
        // remainder. For length 1501, c reaches 100, 15 bins are too few, and the width becomes
        // 20.
        int32_t c = 10;
        while (tableLength / c > 100) c *= 10;
        if (tableLength / c <= 19) c /= 5;
        if (tableLength / c <= 49) c /= 2;
        binWidth = c;
    }
    windowLength = tableLength;
    prior.assign(binCount, 0.0f);
    histogram.assign(binCount, 0);
    binpenalty.assign(static_cast<size_t>(tableLength) + MAX_READ, 0);
    total = PRIOR_WEIGHT;
    fragtables *set = newTables(tableLength);
    const int32_t below = std::clamp(static_cast<int32_t>(first), 0, tableLength);
    std::fill(set->t[0], set->t[0] + below, clampByte(maxPenalty));
    // Comes before publish(), so readers find all the tables filled.
    reverseAndScale(set);
    publish(set);
}

// Every length below the given one is free; only the gap tables hold a cost, gapOffset.
void fragdist::setflat(int32_t length, int32_t gapOff) {
    release();
    if (length < 0) length = 0;
    gapOffset = gapOff;
    tableLength = length;
    windowLength = length;
    fixed = true;
    fragtables *set = newTables(length);
    reverseAndScale(set);
    publish(set);
}

void fragdist::makepenalties() {
    if (fixed) return;  // fixed tables were completed by their set-up and never change
    {
        // One rebuild at a time: binpenalty, minPenalty and retired are shared, while add()
        // carries on without the lock.
        std::lock_guard<std::mutex> g(lock);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const uint32_t tot = total.load(std::memory_order_relaxed);
        minPenalty = INT32_MAX;
        for (int i = 0; i < binCount; i++) {
            const uint32_t c = std::atomic_ref<uint32_t>(histogram[i]).load(std::memory_order_relaxed);
            // A count of 100 with a prior of 50 out of 3000 is 0.05, which becomes a penalty of
            // 13.
            float f = (static_cast<float>(c) + prior[i]) / static_cast<float>(tot);
            // A bin far in the tail can have no count and a prior that underflowed
            // to 0: give it the smallest positive frequency instead of log10(0).
            if (!(f >= FLT_MIN)) f = FLT_MIN;
            const int32_t v = static_cast<int32_t>(10.0f * std::log10(f));
            const int32_t P = -v;
            minPenalty = std::min(minPenalty, P);
            std::fill(binpenalty.begin() + static_cast<size_t>(i) * binWidth,
                      binpenalty.begin() + static_cast<size_t>(i + 1) * binWidth, P);
        }
        fragtables *set = newTables(tableLength);
        uint8_t *t0 = set->t[0];
        const int32_t w = binWidth, h = w / 2;
        int32_t S = 0;
        // S is a running sum over one bin width of lengths, so the penalty slopes between bins
        // instead of jumping. At both ends of the table the nearest full sum is reused.
        for (int L = 0; L < w && L < tableLength; L++) S += binpenalty[L];
        // Subtracting the smallest bin penalty makes the likeliest lengths cost about 0: with w
        // 10, S 230 and a minimum of 13 the result is 10.
        auto value = [&](int32_t s) { return clampByte(std::min(s / w - minPenalty, maxPenalty)); };
        int L = 0;
        for (; L < h && L < tableLength; L++) t0[L] = value(S);
        for (; L + w - h < tableLength; L++) {
            S += binpenalty[L + w - h] - binpenalty[L - h];
            t0[L] = value(S);
        }
        for (; L < tableLength; L++) t0[L] = value(S);

        // tot includes the prior's weight, so the window follows the measured lengths only once
        // more than PRIOR_WEIGHT have been counted. It reaches six deviations, at least 60, past
        // the mean.
        if (tot > 2 * PRIOR_WEIGHT) {
            meansd();
            const double width = std::max(6.0 * stddev, 60.0);
            windowLength = std::min(static_cast<int32_t>(mean + width), tableLength);
        }
        reverseAndScale(set);
        publish(set);
    }
    meansd();
}

// Needs only t[0]. Tables 0-5 hold scales 1 to 6, 6-11 the same reversed, 12-17 with gapOffset
// added, and 18-23 those reversed.
void fragdist::reverseAndScale(fragtables *set) const {
    const int32_t n = set->length;
    uint8_t **t = set->t;
    for (int32_t L = 0; L < n; L++) {
        const int32_t p = t[0][L];
        const int32_t q = std::min(p + gapOffset, 255);
        t[6][n - 1 - L] = static_cast<uint8_t>(p);
        t[12][L] = static_cast<uint8_t>(q);
        t[18][n - 1 - L] = static_cast<uint8_t>(q);
        for (int k = 2; k <= 6; k++) {
            // Rounds to nearest with halves going down: 100 at scale 3 gives 33, and 5 at scale 2
            // gives 2.
            const int32_t r = (k - 1) / 2;
            const uint8_t s = static_cast<uint8_t>((p + r) / k);
            t[k - 1][L] = s;
            t[5 + k][n - 1 - L] = s;
            // Capped after the division, so larger scales keep detail: 200 + 100 is cut to 255 at
            // scale 1 but becomes 150 at scale 2.
            const uint8_t sq = static_cast<uint8_t>(std::min((p + gapOffset + r) / k, 255));
            t[11 + k][L] = sq;
            t[17 + k][n - 1 - L] = sq;
        }
    }
    // Padding lets a rescue window run up to a read length past the end.
    for (int k = 0; k < 24; k++) {
        const uint8_t last = n > 0 ? t[k][n - 1] : 0;
        std::fill(t[k] + n, t[k] + n + MAX_READ, last);
    }
}

// Uses the observed counts only, without the prior, and takes each bin at its middle: bin 3 of
// width 10 counts as 34.5.
void fragdist::meansd() {
    double s1 = 0.0, s2 = 0.0, N = 0.0;
    for (int i = 0; i < binCount; i++) {
        const float x = static_cast<float>(i * binWidth + (binWidth - 1) * 0.5);
        const float c = static_cast<float>(std::atomic_ref<uint32_t>(histogram[i]).load(std::memory_order_relaxed));
        const float cx = c * x;
        s1 += cx;
        s2 += static_cast<float>(x * cx);
        N += c;
    }
    if (N <= 0.0) {
        mean = 0.0;
        stddev = 0.0;
        return;
    }
    mean = s1 / N;
    const double var = s2 / N - mean * mean;
    // Rounding can leave a variance slightly below zero when nearly all lengths share a bin.
    stddev = var > 0.0 ? std::sqrt(var) : 0.0;
}

// Leaves the published tables in place; they change at the next makepenalties().
void fragdist::clear() {
    for (auto &h : histogram) std::atomic_ref<uint32_t>(h).store(0, std::memory_order_relaxed);
    total = PRIOR_WEIGHT;
}

void fragdist::print(FILE *out) {
    fprintf(out, "#\tFrom\tTo\tCount\n");
    // Empty bins outside the first and last used ones are left out, while those between are
    // printed.
    int first = -1, last = -1;
    for (int i = 0; i < binCount; i++)
        if (histogram[i]) {
            if (first < 0) first = i;
            last = i;
        }
    if (first < 0) {
        fprintf(out, "# Fragment Distribution is empty. No pairs with MAPQ >= %d.\n", MIN_MAPQ_COUNTED);
        return;
    }
    for (int i = first; i <= last; i++)
        fprintf(out, "#\t%d\t%d\t%ld\n", i * binWidth, (i + 1) * binWidth - 1, static_cast<long>(histogram[i]));
    meansd();
    fprintf(out, "# Mean %5.0f, Std Dev %5.1f\n", mean, stddev);
}

void setupFragDists(teskparam &par) {
    // Cost of the first base of a read gap, which the gap tables add to the length penalty.
    const int32_t gap = par.gapOpen + par.gapExtend + par.matchReward;
    if (par.mirna) {
        if (par.fragDist[0]) par.fragDist[0]->setflat(par.mirnaDistance, gap);
        return;
    }
    if (!par.paired) return;
    if (par.pairMode == pairOrientation::MATE_PAIR_PE && par.fragDist[1])
        par.fragDist[1]->setup(par.fragRange[1], par.svPenaltySequence, gap, par.fragMean[1], par.fragSD[1]);
    if (par.fragDist[0])
        par.fragDist[0]->setup(par.fragRange[0], par.svPenaltySequence, gap, par.fragMean[0], par.fragSD[0]);
}
