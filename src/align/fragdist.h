// Fragment-length distribution of read pairs turned into byte penalties:
// learned (a Gaussian prior worth 2000 pairs plus the counted pairs) or fixed
// (a range of accepted lengths, or the flat miRNA partner window).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

class teskparam;

// The 24 penalty tables of one computation: table 6g + (k - 1) is group g at
// score scale k. Group 0 is p(L), group 1 the same reversed, group 2
// min(p(L) + gapOffset, 255) and group 3 that reversed. Each table has
// tableLength + 950 entries; the last 950 repeat entry tableLength - 1.
struct fragtables {
    uint8_t *t[24] = {};
    int32_t length = 0;  // tableLength the tables were built for

    const uint8_t *table(int group, int scale) const { return t[6 * group + scale - 1]; }
};

class fragdist {
public:
    static constexpr int MAX_READ = 950;
    static constexpr uint32_t PRIOR_WEIGHT = 2000;

    fragdist();
    virtual ~fragdist();
    fragdist(const fragdist &) = delete;
    fragdist &operator=(const fragdist &) = delete;

    // Counts one pair of the given fragment length (negative counts by magnitude).
    virtual void add(int32_t length);

    void setup(bool range, int32_t maxPen, int32_t gapOff, float first, float second);
    void setflat(int32_t length, int32_t gapOff);
    void makepenalties();
    void meansd();
    void clear();
    void print(FILE *out);

    // The current tables. Readers load them once per use: a re-estimation builds
    // new tables beside the old ones and publishes them in one step, so a reader
    // never sees a half-written table.
    const fragtables *penalties() const { return fragpenalty.load(std::memory_order_acquire); }

    // Frees tables that a re-estimation replaced; only when no reader can hold them
    // (between batches, when no alignment job runs).
    void reclaim();
    // Replaced tables not yet freed.
    size_t retiredCount() const { return retired.size(); }

    // Rebuilds the derived tables of set from its table 0.
    void reverseAndScale(fragtables *set) const;

    std::atomic<fragtables *> fragpenalty{nullptr};
    std::vector<int32_t> binpenalty;
    int32_t tableLength = 0;
    std::atomic<int32_t> windowLength{0};
    std::vector<float> prior;
    std::vector<uint32_t> histogram;
    std::atomic<uint32_t> total{0};
    int32_t binCount = 0;
    int32_t binWidth = 0;
    int32_t maxPenalty = 0;
    int32_t minPenalty = 0;
    int32_t gapOffset = 0;
    double mean = 0.0;
    double stddev = 0.0;
    bool fixed = true;

private:
    fragtables *newTables(int32_t length) const;
    static void freeTables(fragtables *set);
    void publish(fragtables *set);
    void release();

    std::mutex lock;
    std::vector<fragtables *> retired;
};

// Sets up the run's distributions from the parsed options (-i, -m) and derives
// the pair information terms; runs right after teskparam::parse.
void setupFragDists(teskparam &par);
