// Seed planning: which windows of a read serve as seeds and how much penalty
// each may absorb. A seed window is W = k + s - 1 read bases (the s k-mers
// starting in it catch every alignment of the window, since the index holds
// every s-th reference position). The search bound B is split among
// non-overlapping windows so that any alignment within B matches at least one
// window within its budget, while the number of index positions that the
// windows' neighbourhoods hit stays small. Position counts per window and
// penalty depth are computed lazily with the enumerator's counting mode and
// kept for all later passes over the same read.
#pragma once

#include <cstdint>
#include <memory>

#include "align/kmerenum.h"

// Cost weights of the window choice.
struct planweights {
    float w[4] = {7.15f, 1.582f, 1.0f, 1.461f};
};

// Costs of the k-mers that start at read positions 0..n-1 (k bases, index
// kind 0 or 1), as the planner weighs them: their summed minimum penalties,
// context penalties and uncertainties, and the mean index occurrence of their
// middle positions. The portable form goes k-mer by k-mer; the AVX2 form takes
// eight at a time, the AVX-512 form sixteen after reading the fields without
// gathers; the widest the processor has is chosen when the program loads. All
// write the same values.
namespace kmercost {
void fill(const seedread &rd, int k, int kind, const planweights &pw, int n, int32_t *out);
// The forms themselves, for tests; avx2 only where avx2Supported(), avx512
// only where avx512Supported().
void portable(const seedread &rd, int k, int kind, const planweights &pw, int n, int32_t *out);
void avx2(const seedread &rd, int k, int kind, const planweights &pw, int n, int32_t *out);
void avx512(const seedread &rd, int k, int kind, const planweights &pw, int n, int32_t *out);
bool avx2Supported();
bool avx512Supported();
}  // namespace kmercost

// The cheapest layouts of one more window, as a running minimum from the read
// end. A cell packs a cost (high 32 bits) and a window start (low 32 bits, -1
// for none), so that the smallest cell is the cheapest, the earlier start on
// ties. fill() sets out[q] for q = last..0 to the smallest of out[last + 1]
// and the cells of cost[q'] + (rest ? costof(rest[q']) : 0) and start q', q <= q' <=
// last; out[last + 1] must hold no start from 0 to last. The portable form
// goes start by start, the AVX2 form four at a time, the AVX-512 form eight;
// the widest the processor has is chosen when the program loads. All write the
// same cells.
namespace layoutscan {
using cell = int64_t;
inline cell make(int32_t cost, int32_t start) { return (cell)((uint64_t)(int64_t)cost << 32 | (uint32_t)start); }
inline int32_t costof(cell c) { return (int32_t)(c >> 32); }
inline int32_t startof(cell c) { return (int32_t)(uint32_t)c; }
void fill(const int32_t *cost, const cell *rest, int last, cell *out);
// The forms themselves, for tests; avx2 only where kmercost::avx2Supported(),
// avx512 only where kmercost::avx512Supported().
void portable(const int32_t *cost, const cell *rest, int last, cell *out);
void avx2(const int32_t *cost, const cell *rest, int last, cell *out);
void avx512(const int32_t *cost, const cell *rest, int last, cell *out);
}  // namespace layoutscan

struct seedsegment {
    int64_t budget = 0;    // <= 0
    int32_t start = 0;     // first read position of the window
    int32_t end = 0;       // next segment's start, or the read length for the last
    int64_t count = 0;     // index positions counted for the window at its budget
    int32_t examined = 0;  // positions examined by the search pass
};

class seedplan {
public:
    static constexpr int MAXSEGMENTS = 158;
    static constexpr int STARTS = 951;               // window starts 0..950
    static constexpr int DEPTHS = 1530;              // count table entries: penalties 0..1529
    static constexpr int MAXBUDGET = -(DEPTHS - 1);  // deepest budget a table can hold
    static constexpr int UNUSABLE = 999999;

    seedplan();
    ~seedplan();

    // Binds the plan to a newly prepared read: every kind must be prepared again.
    void reset(const seedread *read);

    // Chooses the segments and budgets for bound B; returns the segment count
    // (0 when no plan can be made).
    int plan(int64_t B, int k, int s, int kind, seedenum &en, const seedtable &table, const planweights &pw);

    // Builds the read's tables of a kind now (plan() builds them on first use)
    // and counts the windows of every layout, not only of those the plans
    // reach: the plans come out the same (checked by the tests).
    void prepareall(int k, int s, int kind, seedenum &en, const seedtable &table, const planweights &pw);

    // Target of the budgets for n segments at bound B: B itself for up to two
    // segments, relaxed toward 0 for more (more segments catch more by chance).
    static int64_t target(int64_t B, int n);

    int nsegments() const { return nseg; }
    // The most windows a plan may use, as far as the last plan looked (it
    // looks one window past those it uses).
    int maxsegments() const { return maxseg; }
    seedsegment &segment(int i) { return seg[i]; }
    const seedsegment &segment(int i) const { return seg[i]; }
    int64_t attempttotal() const { return attemptTotal; }
    int64_t calltotal() const { return callTotal; }

    // Per-kind tables (exposed for tests).
    int windowcost(int kind, int q) const { return tab[kind]->cost[q]; }
    int enumerated(int kind, int q) const { return tab[kind]->enumerated[q]; }
    int64_t countat(int kind, int q, int p) const { return tab[kind]->counts[(size_t)q * DEPTHS + p]; }

private:
    using cell = layoutscan::cell;
    struct kindtables {
        int32_t cost[STARTS + 8];
        cell layout[MAXSEGMENTS + 1][STARTS + 8];
        int32_t enumerated[STARTS + 8];
        int64_t counts[(size_t)(STARTS + 8) * DEPTHS];
        int maxseg = 0;
        int built = 0;    // the layouts of 1..built windows are built
        int counted = 0;  // the windows of the layouts 1..counted are counted
        bool prepared = false;
    };

    void bounds(int k, int s, int kind, seedenum &en, const seedtable &table, const planweights &pw);
    void buildlayouts(int kind, int r);
    void countlayouts(int kind, int n, seedenum &en, const seedtable &table);
    void enumerate(int kind, int q, int budget, seedenum &en, const seedtable &table);
    void layoutstarts(int kind, int n, int *starts) const;
    void deepen(int kind, int q, seedenum &en, const seedtable &table);
    int64_t *counts(int kind, int q) { return &tab[kind]->counts[(size_t)q * DEPTHS]; }
    int meansub(int q) const;
    int attempt(int n, int64_t B, int kind, seedenum &en, const seedtable &table, bool final);

    seedsegment seg[MAXSEGMENTS];
    int nseg = 0;
    int maxseg = 0;
    int64_t bound = 0;
    const seedread *rd = nullptr;
    std::unique_ptr<kindtables> tab[2];
    int64_t attemptTotal = 0;
    int64_t callTotal = 0;
    int W = 0, L = 0;
};
