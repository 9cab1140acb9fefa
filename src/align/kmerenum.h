// K-mer neighbourhood enumerator: walks, depth first and in lexicographic
// order, every base string of one seed window (W = k + s - 1 bases) whose
// quality-weighted penalty against the read stays within a per-position
// allowance, with up to two gaps, and hands out the k-mers of each variant.
// The planner runs it in counting mode to learn how many index positions a
// window produces at each penalty level.
#pragma once

#include <cstdint>

// What the seed code reads of a prepared read object. Tables are indexed by
// read position and may be read up to 32 entries before position 0 and past
// the read end (the read object's margins).
struct seedread {
    int length = 0;
    const uint8_t *pen[16] = {};     // pen[code][j]: penalty of 4-bit code at position j
    const int64_t *stats = nullptr;  // statistics record of position j at stats + j * STAT_FIELDS

    enum statfield {
        UNC = 0,
        MINPEN,
        UNCSUM,
        MINPENSUM,
        CTXPEN,
        CTXPEN_GA,
        CTXPENSUM,
        CTXPENSUM_GA,
        OCC,
        OCC_GA,
        SUBPEN,
        STAT_FIELDS
    };
    int64_t stat(int j, int field) const { return stats[(int64_t)j * STAT_FIELDS + field]; }
};

// Index positions of one k-mer code of an index kind; the enumerator's counting
// mode reads a kind's bucket table.
struct seedtable {
    const uint32_t *khash = nullptr;  // bucket c runs from khash[c] to khash[c + 1]
    int64_t nhash = 0;                // entries of khash (the last one is no k-mer code)
    bool bisulphite = false;          // codes are base-3 codes of the kind
    // optional: the bucket sizes of codes 0 .. nhash - 2 in a byte, 255 for
    // "look it up in khash" (ksindex::kmerbytes); a quarter of khash's cache
    // lines. The counting mode reads it for the walks with gaps.
    const uint8_t *bytes = nullptr;
};

// Per depth t of 1..W over the penalty rows of an alphabet (rows[i][t]): how
// many of its bases are free (penalty 0), the last free one (0 when none) and
// the smallest penalty of the others (255 when none).
struct freebases {
    static constexpr int DEPTHS = 32;
    uint8_t count[DEPTHS] = {}, last[DEPTHS] = {}, minother[DEPTHS] = {};
};
// 16 depths at a time (SSE2); reads rows[i][1..16] however short the window
// (within the read object's margins); W below 31.
void freebasesOf(const uint8_t *const *rows, int nrows, int W, freebases &out);
// One depth and one base at a time: the definition, for any W below 32.
void freebasesScalar(const uint8_t *const *rows, int nrows, int W, freebases &out);

class seedenum {
public:
    static constexpr int MAXDEPTH = 30;    // rows for depths 0..29: W must stay below 30
    static constexpr int ALLOWANCES = 45;  // allowance bytes per read offset
    static constexpr int MAXOFFSETS = 8;   // index step at most 8

    // Set by the caller before start(): gap costs, k-mer length, step, the read,
    // the bisulphite flag and the index kind.
    void setup(int gapOpen, int gapExtend, int k, int s, const seedread *read, bool bisulphite, int kind);

    // Starts a walk over the window [a, b) with budget c (<= 0) and the budget d
    // for offsets past the window; true when a first variant exists.
    bool start(int a, int b, int c, int d);
    // Advances to the next variant; false when the neighbourhood is exhausted.
    bool step();
    // K-mer code at an offset of the current variant, or -1 when the offset has
    // nothing new (its prefix is not free, or the same k-mer came just before).
    // Inline: the counting mode and the extension ask it at every variant.
    int64_t kmerat(int o) {
        if (o < 0 || o >= s) return -1;
        const uint64_t mask = k >= 32 ? ~0ULL : ((1ULL << (2 * k)) - 1);
        const int64_t kc = (int64_t)((code >> (2 * (s - 1 - o))) & mask);
        offsetrec &r = offs[o];
        if (r.state == 0) {
            if (M[o][G] != 0) return -1;  // the variant's prefix before the offset is not free
            r.state = 1;
        }
        if (r.state == 2 || kc == r.last) return -1;
        r.last = kc;
        return kc;
    }
    // Penalty of the k-mer at an offset of the current variant.
    int kmerpenalty(int offset) const { return offs[offset].penalty; }
    // Current variant, 2 bits per base, first base highest.
    uint64_t variant() const { return code; }

    // Counting mode: counts[0 .. -c] := index positions of the window's k-mer
    // variants with penalty at most p (cumulative). Nothing when c > 0.
    void run(int a, int c, int64_t *counts, int kind, const seedtable &table);

    // Base-3 code of a k-mer (2-bit codes, first base highest) for a bisulphite
    // index kind.
    static int64_t base3(uint64_t kmer, int k, int kind);
    // Reverse complement of a k-mer code over k bases.
    static uint64_t revcomp(uint64_t kmer, int k);

    int gaps() const { return G; }
    int windowlen() const { return W; }

private:
    // Sets up a walk (start() without its first step); false when there is none.
    bool prepare(int a, int b, int c, int d);
    void tails(int n);
    bool walk(bool resume);
    // The walks hand each variant to leaf(), which returns true to stop there
    // (step()) or false to go on (the counting mode, which so walks the whole
    // neighbourhood in one call); they return whether they stopped at a variant.
    template <class F> bool walkwith(bool resume, F &leaf);
    template <int GG, int AL, class F> bool walkg(bool resume, F &leaf);
    template <int GG> bool computerow(int d);
    template <int GG> bool leafat(int d);
    template <int GG, int AL, class F> bool walkkids(bool resume, F &leaf);
    // (V: the vector type of the rows, so that this header needs no intrinsics)
    template <int GG, int AL, class V> unsigned computekids(int d, V &vm, V &vh);

    int g = 40, x = 6;
    int c = 0, d = 0;
    int a = 0, b = 0;
    int k = 0, s = 1, W = 0;
    int G = 0;
    bool bs = false;
    int kind = 0;
    uint64_t code = 0;
    struct offsetrec {
        int64_t last = -1;
        int state = 0;  // 0 not started, 1 active, 2 finished
        int penalty = 0;
    } offs[MAXOFFSETS];
    const seedread *rd = nullptr;
    int depth = 0;
    uint8_t base[MAXDEPTH + 1] = {};
    int alphabet = 0;  // 0 nucleotide, 1 C-to-T, 2 G-to-A
    alignas(16) uint8_t M[MAXDEPTH][16] = {};
    alignas(16) uint8_t H[MAXDEPTH][16] = {};
    alignas(16) uint8_t gxrow[16] = {}, xrow[16] = {}, gxxrow[16] = {};  // g + x, x, g + 2x in every lane (SSE2)
    // gapped walks (SSE2): the rows of every base at a depth, four lanes a base
    // (base i in lanes 4i..4i+3), and which of them pass the allowance
    alignas(16) uint8_t kidM[MAXDEPTH][16] = {}, kidH[MAXDEPTH][16] = {};
    uint8_t kidmask[MAXDEPTH] = {};
    alignas(16) uint8_t allow[(ALLOWANCES + 4 + 15) / 16 * 16] = {};
    const uint8_t *penrow[4] = {};
    // gapless walks: forced tails from the depths t >= tailfrom (see start()),
    // and the first depth of the tail the current variant ends in (0: none);
    // a tail's bases are freeat.last
    int tailfrom = 0;
    int taillo[MAXDEPTH + 2] = {}, tailhi[MAXDEPTH + 2] = {};
    freebases freeat;
    int tail = 0;  // per alphabet index: penalties, offset so that depth d reads its lane 0
};
