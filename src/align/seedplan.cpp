#include "align/seedplan.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <immintrin.h>

#include "core/base/simdtarget.h"

namespace {

// Natural logarithms of the small occurrence counts, taken once.
struct logtable {
    static constexpr int N = 4096;
    double v[N];
    logtable() {
        for (int i = 0; i < N; i++) v[i] = std::log((double)i);
    }
};
const logtable LOGS;

inline double lnof(int64_t n) { return n < logtable::N ? LOGS.v[n] : std::log((double)n); }

constexpr int64_t UNUSABLE = seedplan::UNUSABLE;

// What the costs of an index kind read: the context penalty and occurrence
// fields, and the middle positions e .. e + nocc - 1 of a k-mer whose mean
// occurrence counts.
struct costshape {
    int ctxsum, occf, e, nocc;
    costshape(int k, int kind)
        : ctxsum(kind ? seedread::CTXPENSUM_GA : seedread::CTXPENSUM),
          occf(kind ? seedread::OCC_GA : seedread::OCC),
          e((k + 3) / 4),
          nocc(std::max(0, k - 2 * ((k + 3) / 4))) {}
};

// The cost of one k-mer from its sums; an absent k-mer (mean occurrence 0)
// counts as occurring once.
inline int32_t kmercostof(int64_t dA, int64_t dK, int64_t dU, double lnocc, int k, const planweights &pw) {
    int64_t c = dA <= 3 * k ? (int64_t)(pw.w[3] * (float)dA) : UNUSABLE;
    c += (int64_t)(pw.w[1] * (float)((dK + 7) / 16));
    c += (int64_t)((double)pw.w[0] * lnocc);
    c += (int64_t)(pw.w[2] * (float)((dU + 7) / 16));
    return (int32_t)std::clamp<int64_t>(c, -UNUSABLE, UNUSABLE);
}

// The k-mer of start q: its sums from the read's running sums.
inline int32_t kmercostat(const seedread &rd, int q, int k, const costshape &sh, double lnocc, const planweights &pw) {
    auto delta = [&](int f) { return rd.stat(q + k - 1, f) - rd.stat(q - 1, f); };
    return kmercostof(delta(seedread::MINPENSUM), delta(sh.ctxsum), delta(seedread::UNCSUM), lnocc, k, pw);
}

// The logarithm of the mean occurrence of k-mer q (middle positions present),
// its middle positions summed afresh.
inline double lnoccat(const seedread &rd, int q, const costshape &sh) {
    int64_t sum = 0;
    for (int j = q + sh.e; j < q + sh.e + sh.nocc; j++) sum += rd.stat(j, sh.occf);
    return lnof(std::max<int64_t>(sum / sh.nocc, 1));
}

// Logarithms of the mean occurrences of the k-mers 0..n-1: the occurrences of
// the middle positions q+e .. q+k-e-1 summed on from one k-mer to the next.
template <typename F> inline void meanoccs(const seedread &rd, const costshape &sh, int n, F &&use) {
    int64_t occsum = 0;
    for (int j = sh.e; j < sh.e + sh.nocc; j++) occsum += rd.stat(j, sh.occf);
    for (int q = 0; q < n; q++) {
        if (q > 0 && sh.nocc > 0) occsum += rd.stat(q + sh.e + sh.nocc - 1, sh.occf) - rd.stat(q + sh.e - 1, sh.occf);
        const int64_t meanocc = sh.nocc > 0 ? occsum / sh.nocc : rd.stat(q, sh.occf);
        use(q, lnof(std::max<int64_t>(meanocc, 1)));
    }
}

}  // namespace

namespace kmercost {

void portable(const seedread &rd, int k, int kind, const planweights &pw, int n, int32_t *out) {
    const costshape sh(k, kind);
    meanoccs(rd, sh, n, [&](int q, double lnocc) { out[q] = kmercostat(rd, q, k, sh, lnocc, pw); });
}

bool avx2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

TESK_AVX2_BEGIN

namespace {

// Four 64-bit lanes that fit 32 bits, as 32-bit lanes.
inline __m128i narrow(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// True when every lane lies in the 32-bit range.
inline bool fits32(__m256i v) {
    const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(INT32_MIN), v),
                                        _mm256_cmpgt_epi64(v, _mm256_set1_epi64x(INT32_MAX)));
    return _mm256_testz_si256(out, out);
}

// (int64_t)(w * (float)((t) / 16)) lane by lane for t of 32 bits (the division
// rounds toward 0); the conversions give INT32_MIN past 32 bits, which the
// caller takes for "not here".
inline __m128i weighsixteenths(__m128i t, __m128 w) {
    const __m128i q = _mm_srai_epi32(_mm_add_epi32(t, _mm_and_si128(_mm_srai_epi32(t, 31), _mm_set1_epi32(15))), 4);
    return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(q), w));
}

}  // namespace

void avx2(const seedread &rd, int k, int kind, const planweights &pw, int n, int32_t *out) {
    const costshape sh(k, kind);
    // a k-mer of one or two bases has no middle positions: its own occurrence counts
    if (sh.nocc == 0) return portable(rd, k, kind, pw, n, out);
    const long long *stats = reinterpret_cast<const long long *>(rd.stats);
    constexpr int SF = seedread::STAT_FIELDS;
    const __m128 w1 = _mm_set1_ps(pw.w[1]), w2 = _mm_set1_ps(pw.w[2]), w3 = _mm_set1_ps(pw.w[3]);
    const __m256d w0 = _mm256_set1_pd((double)pw.w[0]), nocc = _mm256_set1_pd((double)sh.nocc);
    const __m256i seven = _mm256_set1_epi64x(7), threek = _mm256_set1_epi64x(3 * (int64_t)k);
    const __m256i unusable = _mm256_set1_epi64x(UNUSABLE), lowest = _mm256_set1_epi64x(-UNUSABLE);
    const __m128i lanes = _mm_setr_epi32(0, SF, 2 * SF, 3 * SF), wide = _mm_set1_epi32(INT32_MIN);
    const __m128i one = _mm_set1_epi32(1), tabled = _mm_set1_epi32(logtable::N - 1);
    int q = 0;
    for (; q + 4 <= n; q += 4) {
        // the rows of positions q - 1 .. q + 2 and q + k - 1 .. q + k + 2
        const __m128i lo = _mm_add_epi32(_mm_set1_epi32((q - 1) * SF), lanes);
        const __m128i hi = _mm_add_epi32(_mm_set1_epi32((q + k - 1) * SF), lanes);
        auto delta = [&](int f) {
            return _mm256_sub_epi64(_mm256_i32gather_epi64(stats + f, hi, 8), _mm256_i32gather_epi64(stats + f, lo, 8));
        };
        const __m256i dA = delta(seedread::MINPENSUM);
        const __m256i tK = _mm256_add_epi64(delta(sh.ctxsum), seven),
                      tU = _mm256_add_epi64(delta(seedread::UNCSUM), seven);
        // the occurrences of the middle positions, summed afresh for each k-mer
        __m128i mid = _mm_add_epi32(_mm_set1_epi32((q + sh.e) * SF), lanes);
        __m256i occ = _mm256_setzero_si256();
        for (int j = 0; j < sh.nocc; j++, mid = _mm_add_epi32(mid, _mm_set1_epi32(SF)))
            occ = _mm256_add_epi64(occ, _mm256_i32gather_epi64(stats + sh.occf, mid, 8));
        bool done = false;
        if (fits32(dA) && fits32(tK) && fits32(tU) && fits32(occ)) {
            // A quotient of 32-bit integers by a divisor below 32 is never within
            // 1/32 of an integer it is not, so the truncated double quotient is
            // the integer one. Means past the logarithm table take the long way.
            const __m128i mean =
                _mm_max_epi32(_mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(narrow(occ)), nocc)), one);
            const __m128i untabled = _mm_cmpgt_epi32(mean, tabled);
            const __m128i cA = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(narrow(dA)), w3));
            const __m128i cK = weighsixteenths(narrow(tK), w1), cU = weighsixteenths(narrow(tU), w2);
            const __m256d lnocc =
                _mm256_mask_i32gather_pd(_mm256_setzero_pd(), LOGS.v, _mm_andnot_si128(untabled, mean),
                                         _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
            const __m128i cO = _mm256_cvttpd_epi32(_mm256_mul_pd(lnocc, w0));
            const __m128i anywide = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi32(cA, wide), _mm_cmpeq_epi32(cK, wide)),
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi32(cO, wide), _mm_cmpeq_epi32(cU, wide)), untabled));
            if (_mm_testz_si128(anywide, anywide)) {
                // too many minimum penalties: unusable, whatever the rest
                __m256i c = _mm256_blendv_epi8(_mm256_cvtepi32_epi64(cA), unusable, _mm256_cmpgt_epi64(dA, threek));
                c = _mm256_add_epi64(c, _mm256_cvtepi32_epi64(cK));
                c = _mm256_add_epi64(c, _mm256_cvtepi32_epi64(cO));
                c = _mm256_add_epi64(c, _mm256_cvtepi32_epi64(cU));
                c = _mm256_blendv_epi8(c, unusable, _mm256_cmpgt_epi64(c, unusable));
                c = _mm256_blendv_epi8(c, lowest, _mm256_cmpgt_epi64(lowest, c));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + q), narrow(c));
                done = true;
            }
        }
        if (!done)
            for (int i = q; i < q + 4; i++) out[i] = kmercostat(rd, i, k, sh, lnoccat(rd, i, sh), pw);
    }
    for (; q < n; q++) out[q] = kmercostat(rd, q, k, sh, lnoccat(rd, q, sh), pw);
}

TESK_AVX2_END

namespace {

// Chosen once, while the program loads.
const bool loadavx2 = avx2Supported();

}  // namespace

void fill(const seedread &rd, int k, int kind, const planweights &pw, int n, int32_t *out) {
    if (loadavx2) avx2(rd, k, kind, pw, n, out);
    else portable(rd, k, kind, pw, n, out);
}

}  // namespace kmercost

seedplan::seedplan() = default;
seedplan::~seedplan() = default;

void seedplan::reset(const seedread *read) {
    rd = read;
    nseg = 0;
    for (auto &t : tab)
        if (t) t->prepared = false;
}

int seedplan::meansub(int q) const {
    int64_t sum = 0;
    for (int j = q; j < q + W; j++) sum += rd->stat(j, seedread::SUBPEN);
    return (int)(sum / W);
}

// Enumerates window q down to the budget (clamped to the count table) and
// records the depth reached.
void seedplan::enumerate(int kind, int q, int budget, seedenum &en, const seedtable &table) {
    budget = std::max(budget, (int)MAXBUDGET);
    en.run(q, budget, counts(kind, q), kind, table);
    tab[kind]->enumerated[q] = budget;
}

// One step deeper, by the window's mean substitution penalty (at least 1).
void seedplan::deepen(int kind, int q, seedenum &en, const seedtable &table) {
    int cur = tab[kind]->enumerated[q];
    enumerate(kind, q, cur - std::max(1, meansub(q)), en, table);
}

void seedplan::layoutstarts(int kind, int n, int *starts) const {
    const kindtables &t = *tab[kind];
    int st = t.layout[n - 1][0].start;
    for (int i = 0; i < n; i++) {
        starts[i] = st;
        if (i + 1 < n) st = t.layout[n - 2 - i][st + W].start;
    }
}

// out[q] for q = last..0: the cheapest of cost[q'] + (rest ? rest[q'].cost : 0)
// over q' from q to last and out[last + 1], the earlier start on ties; the
// best so far stays in registers rather than being read back from out[q + 1].
void seedplan::suffixmin(const int32_t *cost, const cell *rest, int last, cell *out) {
    cell best = out[last + 1];
    if (!rest) {
        for (int q = last; q >= 0; q--) {
            if (cost[q] <= best.cost) best = cell{cost[q], q};
            out[q] = best;
        }
        return;
    }
    for (int q = last; q >= 0; q--) {
        const int32_t c = cost[q] + rest[q].cost;
        if (c <= best.cost) best = cell{c, q};
        out[q] = best;
    }
}

void seedplan::bounds(int k, int s, int kind, seedenum &en, const seedtable &table, const planweights &pw) {
    // the tables are filled before they are read: no need to clear 13 MB up front
    if (!tab[kind]) tab[kind].reset(new kindtables);
    kindtables &t = *tab[kind];
    W = k + s - 1;
    L = rd->length;
    t.prepared = true;
    t.counted = 0;
    t.built = 0;
    t.maxseg = std::min((L + 3) / W, (int)MAXSEGMENTS);
    const int last = L - W + 3;  // last window start
    if (L < k - 3 || last < 0 || last + 1 >= STARTS || k < 1) {
        t.maxseg = 0;
        return;
    }
    // A window's cost is the highest of its k-mers' (the window's k-mer when
    // the index holds every position).
    if (s == 1) kmercost::fill(*rd, k, kind, pw, last + 1, t.cost);
    else {
        int32_t kcost[STARTS + 16];
        kmercost::fill(*rd, k, kind, pw, last + s, kcost);
        for (int q = 0; q <= last; q++) {
            int32_t c = kcost[q];
            for (int o = 1; o < s; o++) c = std::max(c, kcost[q + o]);
            t.cost[q] = c;
        }
    }
    std::fill_n(t.enumerated, last + 1, 1);
    const cell none{INT32_MAX / 2, -1};
    // one window: the cheapest start at or after q (the earlier start on ties)
    t.layout[0][last + 1] = none;
    suffixmin(t.cost, nullptr, last, t.layout[0]);
    if (t.layout[0][0].cost >= UNUSABLE) {
        t.maxseg = 0;
        return;
    }
    int q0 = t.layout[0][0].start;
    int b0 = (int)std::trunc(-0.95 * meansub(q0));
    if (b0 < 0) enumerate(kind, q0, b0, en, table);
    t.built = 1;
}

// Builds the layouts of up to r + 1 windows not built yet, each from the one of
// a window fewer: the cheapest layout of n windows starting at or after q. A
// layout that cannot be used (no room, or an unusable window) makes maxseg its
// window count less one, and no more layouts are built; so maxseg is final as
// far as the layouts are built, and a plan builds no more than the one past
// the windows it may use.
void seedplan::buildlayouts(int kind, int r) {
    kindtables &t = *tab[kind];
    const cell none{INT32_MAX / 2, -1};
    for (; t.built <= r && t.built < t.maxseg; t.built++) {
        const int b = t.built;
        const int lastq = L - (b + 1) * W + 3;
        if (lastq < 0) {
            t.maxseg = b;
            break;
        }
        t.layout[b][lastq + 1] = none;
        suffixmin(t.cost, t.layout[b - 1] + W, lastq, t.layout[b]);
        if (t.layout[b][0].cost >= UNUSABLE) {
            t.maxseg = b;
            break;
        }
        int starts[MAXSEGMENTS];
        layoutstarts(kind, b + 1, starts);
        for (int i = 0; i <= b; i++)
            if (t.cost[starts[i]] >= UNUSABLE) t.maxseg = std::min(t.maxseg, b);
    }
}

// Counts the windows of the layouts of up to n windows not counted yet, each
// (but the cheapest single window, counted by bounds()) first to 0.8 of its
// mean substitution penalty. A window's first count does not depend on when
// it is made (the layouts are fixed once built, and only windows of counted
// layouts are deepened), so the layouts of more windows than a plan tries
// are never counted.
void seedplan::countlayouts(int kind, int n, seedenum &en, const seedtable &table) {
    kindtables &t = *tab[kind];
    for (int r = t.counted + 1; r < n; r++) {
        int starts[MAXSEGMENTS];
        layoutstarts(kind, r + 1, starts);
        for (int i = 0; i <= r; i++) {
            int q = starts[i];
            if (t.enumerated[q] == 1) {
                int b = (int)std::trunc(-0.8 * meansub(q));
                if (b < 0) enumerate(kind, q, b, en, table);
            }
        }
    }
    t.counted = std::max(t.counted, n - 1);
}

void seedplan::prepareall(int k, int s, int kind, seedenum &en, const seedtable &table, const planweights &pw) {
    if (!rd || kind < 0 || kind > 1) return;
    if (!tab[kind] || !tab[kind]->prepared) bounds(k, s, kind, en, table, pw);
    buildlayouts(kind, MAXSEGMENTS);
    countlayouts(kind, tab[kind]->maxseg, en, table);
}

int64_t seedplan::target(int64_t B, int n) {
    if (n <= 2) return B;
    // T = B + trunc((0.001 * (|B|^n - P))^(1/n)), P = (|B| - 30)^n below -29
    double a = (double)-B;
    double P = B < -29 ? std::pow(a - 30.0, n) : 0.0;
    double an = std::pow(a, n);
    double relax;
    if (std::isfinite(an)) relax = std::pow(0.001 * (an - P), 1.0 / n);
    else  // the same, factored so that large powers do not overflow
        relax = a * std::pow(0.001 * (B < -29 ? 1.0 - std::pow(1.0 - 30.0 / a, n) : 1.0), 1.0 / n);
    return B + (int64_t)std::trunc(relax);
}

// Budgets for n segments at bound B; returns the segment count.
int seedplan::attempt(int n, int64_t B, int kind, seedenum &en, const seedtable &table, bool final) {
    kindtables &t = *tab[kind];
    int64_t T = std::max<int64_t>(target(B, n), MAXBUDGET);
    if (n == 1 || T == 0) {
        int q = t.layout[0][0].start;
        seg[0] = seedsegment();
        seg[0].start = q;
        seg[0].end = L;
        seg[0].budget = T;
        n = 1;
    } else {
        countlayouts(kind, n, en, table);
        int starts[MAXSEGMENTS];
        layoutstarts(kind, n, starts);
        int64_t sum = 0;
        for (int i = 0; i < n; i++) {
            seg[i] = seedsegment();
            seg[i].start = starts[i];
            seg[i].end = i + 1 < n ? starts[i + 1] : L;
        }
        // budget that costs nothing: depths whose count equals the exact count
        for (int i = 0; i < n && sum >= T; i++) {
            int q = seg[i].start;
            int64_t *c = counts(kind, q);
            if (t.enumerated[q] >= 0 || c[1] != c[0]) continue;
            while (seg[i].budget > t.enumerated[q] && c[-seg[i].budget + 1] == c[0]) {
                seg[i].budget--;
                if (--sum < T) break;
            }
        }
        // balance: lower the segment whose count grows least
        while (sum >= T) {
            int64_t step = (sum - T) / n + 1;
            int best = -1;
            int64_t bestinc = 0;
            for (int i = 0; i < n; i++) {
                if (seg[i].budget <= MAXBUDGET) continue;
                int q = seg[i].start;
                int en_i = t.enumerated[q];
                int64_t inc = 0;
                if (en_i < 1) {
                    int64_t target = std::max<int64_t>(seg[i].budget - step, en_i);
                    inc = counts(kind, q)[-target] - counts(kind, q)[-seg[i].budget];
                }
                if (best < 0 || inc < bestinc) best = i, bestinc = inc;
            }
            if (best < 0) break;  // every budget is as deep as the tables allow
            seedsegment &sg = seg[best];
            int q = sg.start;
            if (sg.budget - step < t.enumerated[q] && t.enumerated[q] > MAXBUDGET) {
                deepen(kind, q, en, table);
                continue;
            }
            int64_t drop = std::min<int64_t>(step, sg.budget - MAXBUDGET);
            sg.budget -= drop;
            sum -= drop;
            while (sum >= T) {
                if (sg.budget <= t.enumerated[q]) {
                    if (t.enumerated[q] <= MAXBUDGET) break;
                    deepen(kind, q, en, table);
                }
                int64_t *c = counts(kind, q);
                if (c[-sg.budget + 1] != c[-sg.budget]) break;
                sg.budget--;
                sum--;
            }
        }
    }
    attemptTotal = 0;
    for (int i = 0; i < n; i++) {
        int q = seg[i].start;
        if (seg[i].budget < t.enumerated[q]) enumerate(kind, q, (int)seg[i].budget, en, table);
        seg[i].count = counts(kind, q)[-seg[i].budget];
        attemptTotal += seg[i].count;
    }
    if (!final) callTotal += attemptTotal;
    return n;
}

int seedplan::plan(int64_t B, int k, int s, int kind, seedenum &en, const seedtable &table, const planweights &pw) {
    nseg = 0;
    attemptTotal = callTotal = 0;
    if (B >= 1 || !rd || kind < 0 || kind > 1) return 0;
    if (!tab[kind] || !tab[kind]->prepared) bounds(k, s, kind, en, table, pw);
    W = k + s - 1;
    L = rd->length;
    maxseg = tab[kind]->maxseg;
    if (maxseg == 0) return 0;
    // as many windows as the bound needs: their summed substitution cost covers it
    int n = 1;
    for (;;) {
        int starts[MAXSEGMENTS];
        layoutstarts(kind, n, starts);
        int64_t sigma = 0;
        for (int i = 0; i < n; i++) sigma += meansub(starts[i]);
        if ((int64_t)std::trunc(0.7 * (double)sigma) <= -B && (buildlayouts(kind, n), n < tab[kind]->maxseg)) n++;
        else break;
    }
    maxseg = tab[kind]->maxseg;
    bound = B;
    bool haveprev = false, final = false;
    int64_t tprev = 0;
    for (;;) {
        nseg = attempt(n, B, kind, en, table, final);
        n = nseg;
        if (final) break;
        int64_t t = attemptTotal;
        bool retry = false;
        if (!(t == 0 || n == 1) && !(haveprev && tprev <= t) && t > 2 * (int64_t)n) {
            int64_t d = (-B) / (n - 1);
            double rmax = 0.0, rmin = 1e300;
            bool idle = false;
            for (int i = 0; i < n; i++) {
                double r = (double)seg[i].count * n / (double)t;
                rmax = std::max(rmax, r);
                rmin = std::min(rmin, r);
                if (seg[i].count == countat(kind, seg[i].start, 0)) idle = true;
            }
            if (d >= 80 && rmax <= 0.98 * n) retry = false;
            else if (idle) retry = d < 28.3 || (rmax > 1.96 && d < 37.2) || rmax > 2.9 || rmin < 0.01;
            else retry = rmax > 2.6 || rmin < 0.026;
        }
        if (retry) {
            tprev = t;
            haveprev = true;
            n--;
            continue;
        }
        if (haveprev && tprev < t) {
            // the previous layout was better: redo it once more as the final pass
            n++;
            final = true;
            continue;
        }
        break;
    }
    return nseg;
}
