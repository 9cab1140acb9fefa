#include "align/seedplan.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <immintrin.h>

#include "core/base/simdtarget.h"
#include "core/input/shortnw_avx512.h"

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

// The masked AVX-512 forms with every lane on stand for the plain ones, whose
// GCC 12 definitions start from an undefined vector and trip
// -Wmaybe-uninitialized.
constexpr __mmask8 ALL8 = 0xFF;
constexpr __mmask16 ALL16 = 0xFFFF;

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

// (int64_t)(w * (float)((t) / 16)) lane by lane for t of 32 bits (the division
// rounds toward 0); the conversions give INT32_MIN past 32 bits, which the
// caller takes for "not here".
inline __m256i weighsixteenths(__m256i t, __m256 w) {
    const __m256i q =
        _mm256_srai_epi32(_mm256_add_epi32(t, _mm256_and_si256(_mm256_srai_epi32(t, 31), _mm256_set1_epi32(15))), 4);
    return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(q), w));
}

inline __m256i load(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// The logarithms of four table entries.
inline __m256d logsat(__m128i at) {
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), LOGS.v, at, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}

// Rows of positions -1 .. ROWS - 2 that one call can take apart.
constexpr int ROWS = 1024 + 64;
// Running sums within +-2^29 keep every difference of two, plus 7, within 31
// bits; occurrences within +-2^24 keep a sum of up to 32 of them there.
constexpr int64_t SUMLIMIT = int64_t{1} << 29, OCCLIMIT = int64_t{1} << 24;
// Each of the four weighted terms within +-2^28 keeps their sum within 31 bits.
constexpr int32_t TERMLIMIT = 1 << 28;

// -limit <= v < limit (a power of two)
inline bool within(int64_t v, int64_t limit) { return (uint64_t)v + (uint64_t)limit < 2 * (uint64_t)limit; }

}  // namespace

namespace {

// The read's fields as 32-bit columns, row j at j + 1 (occ one further).
struct costcolumns {
    alignas(64) int32_t A[ROWS], K[ROWS], U[ROWS], occ[ROWS + 1];
};

bool columnsfit(const costshape &sh, int k, int n) {
    // a k-mer of one or two bases has no middle positions: its own occurrence counts
    return sh.nocc > 0 && sh.nocc <= 32 && n >= 8 && n + k + 1 <= ROWS;
}

// The columns from row `from` - 1 on, four rows at a time, then the costs
// eight k-mers at a time (see avx2()).
void fromcolumns(const seedread &rd, int k, int kind, const planweights &pw, int n, int32_t *out, costcolumns &cols,
                 int from) {
    const costshape sh(k, kind);
    const long long *stats = reinterpret_cast<const long long *>(rd.stats);
    constexpr int SF = seedread::STAT_FIELDS;
    int32_t *colA = cols.A, *colK = cols.K, *colU = cols.U, *occ = cols.occ;
    const int rows = n + k;  // rows -1 .. n + k - 2
    const __m256i sumbias = _mm256_set1_epi64x(SUMLIMIT), occbias = _mm256_set1_epi64x(OCCLIMIT);
    __m256i outside = _mm256_setzero_si256();
    __m128i carry = _mm_set1_epi32(occ[from]);
    int i = from;
    for (; i + 4 <= rows; i += 4) {
        const __m128i at = _mm_add_epi32(_mm_set1_epi32((i - 1) * SF), _mm_setr_epi32(0, SF, 2 * SF, 3 * SF));
        const __m256i a = _mm256_i32gather_epi64(stats + seedread::MINPENSUM, at, 8);
        const __m256i c = _mm256_i32gather_epi64(stats + sh.ctxsum, at, 8);
        const __m256i u = _mm256_i32gather_epi64(stats + seedread::UNCSUM, at, 8);
        const __m256i o = _mm256_i32gather_epi64(stats + sh.occf, at, 8);
        // v + limit below 2 * limit, as unsigned, for every lane
        const __m256i sums = _mm256_or_si256(
            _mm256_or_si256(_mm256_add_epi64(a, sumbias), _mm256_add_epi64(c, sumbias)), _mm256_add_epi64(u, sumbias));
        outside = _mm256_or_si256(
            outside, _mm256_or_si256(_mm256_srli_epi64(sums, 30), _mm256_srli_epi64(_mm256_add_epi64(o, occbias), 25)));
        _mm_store_si128(reinterpret_cast<__m128i *>(colA + i), narrow(a));
        _mm_store_si128(reinterpret_cast<__m128i *>(colK + i), narrow(c));
        _mm_store_si128(reinterpret_cast<__m128i *>(colU + i), narrow(u));
        __m128i x = narrow(o);
        x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi32(x, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(occ + i + 1), x);
        carry = _mm_shuffle_epi32(x, 0xFF);
    }
    if (!_mm256_testz_si256(outside, outside)) return portable(rd, k, kind, pw, n, out);
    for (; i < rows; i++) {
        const int64_t a = rd.stat(i - 1, seedread::MINPENSUM), c = rd.stat(i - 1, sh.ctxsum);
        const int64_t u = rd.stat(i - 1, seedread::UNCSUM), o = rd.stat(i - 1, sh.occf);
        if (!within(a, SUMLIMIT) || !within(c, SUMLIMIT) || !within(u, SUMLIMIT) || !within(o, OCCLIMIT))
            return portable(rd, k, kind, pw, n, out);
        colA[i] = (int32_t)a;
        colK[i] = (int32_t)c;
        colU[i] = (int32_t)u;
        occ[i + 1] = (int32_t)((uint32_t)occ[i] + (uint32_t)o);
    }
    const __m256 w1 = _mm256_set1_ps(pw.w[1]), w2 = _mm256_set1_ps(pw.w[2]), w3 = _mm256_set1_ps(pw.w[3]);
    const __m256d w0 = _mm256_set1_pd((double)pw.w[0]), nocc = _mm256_set1_pd((double)sh.nocc);
    const __m256i seven = _mm256_set1_epi32(7), threek = _mm256_set1_epi32(3 * k);
    const __m256i unusable = _mm256_set1_epi32(UNUSABLE), lowest = _mm256_set1_epi32(-UNUSABLE);
    const __m256i one = _mm256_set1_epi32(1), tabled = _mm256_set1_epi32(logtable::N - 1);
    const __m256i termlimit = _mm256_set1_epi32(TERMLIMIT);
    // the last eight k-mers end the read, overlapping the eight before them
    for (int q = 0;; q = std::min(q + 8, n - 8)) {
        // row q - 1 is column q; row q + k - 1 is column q + k
        const __m256i dA = _mm256_sub_epi32(load(colA + q + k), load(colA + q));
        const __m256i tK = _mm256_add_epi32(_mm256_sub_epi32(load(colK + q + k), load(colK + q)), seven);
        const __m256i tU = _mm256_add_epi32(_mm256_sub_epi32(load(colU + q + k), load(colU + q)), seven);
        // the middle rows q + e .. q + e + nocc - 1
        const __m256i osum = _mm256_sub_epi32(load(occ + q + sh.e + sh.nocc + 1), load(occ + q + sh.e + 1));
        const __m128i mlo = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(osum)), nocc));
        const __m128i mhi =
            _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(osum, 1)), nocc));
        const __m256i mean = _mm256_max_epi32(_mm256_set_m128i(mhi, mlo), one);
        const __m256i untabled = _mm256_cmpgt_epi32(mean, tabled);
        const __m256i at = _mm256_min_epi32(mean, tabled);
        const __m256d llo = logsat(_mm256_castsi256_si128(at)), lhi = logsat(_mm256_extracti128_si256(at, 1));
        const __m256i cO =
            _mm256_set_m128i(_mm256_cvttpd_epi32(_mm256_mul_pd(lhi, w0)), _mm256_cvttpd_epi32(_mm256_mul_pd(llo, w0)));
        const __m256i cA = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(dA), w3));
        const __m256i cK = weighsixteenths(tK, w1), cU = weighsixteenths(tU, w2);
        // |term| as unsigned, so that INT32_MIN (a conversion past 32 bits) is large
        const __m256i big = _mm256_max_epu32(_mm256_max_epu32(_mm256_abs_epi32(cA), _mm256_abs_epi32(cK)),
                                             _mm256_max_epu32(_mm256_abs_epi32(cO), _mm256_abs_epi32(cU)));
        const __m256i fits = _mm256_cmpeq_epi32(_mm256_max_epu32(big, termlimit), termlimit);
        if (_mm256_testc_si256(_mm256_andnot_si256(untabled, fits), _mm256_set1_epi32(-1))) {
            // too many minimum penalties: unusable, whatever the rest
            __m256i c = _mm256_blendv_epi8(cA, unusable, _mm256_cmpgt_epi32(dA, threek));
            c = _mm256_add_epi32(_mm256_add_epi32(c, cK), _mm256_add_epi32(cO, cU));
            c = _mm256_max_epi32(_mm256_min_epi32(c, unusable), lowest);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + q), c);
        } else {
            for (int j = q; j < q + 8; j++) out[j] = kmercostat(rd, j, k, sh, lnoccat(rd, j, sh), pw);
        }
        if (q == n - 8) break;
    }
}


}  // namespace

// The read's fields as 32-bit columns (row j at j + 1), taken four rows at a
// time, and the occurrences summed from row -1 on (occ[i] sums the rows
// -1 .. i - 2), wrapping: a difference of two sums is exact whenever the rows
// between fit. Then eight k-mers at a time: the differences of the
// columns, the mean occurrence by a double division (a quotient of 32-bit
// integers by a divisor below 33 is never within 1/33 of an integer it is not,
// so the truncated double quotient is the integer one) and the four weighted
// terms, whose 32-bit sum is exact while each stays within +-2^28. A read with a
// field out of those ranges takes the portable form; eight k-mers whose mean
// passes the logarithm table or whose terms do not fit take it one by one.
void avx2(const seedread &rd, int k, int kind, const planweights &pw, int n, int32_t *out) {
    if (!columnsfit(costshape(k, kind), k, n)) return portable(rd, k, kind, pw, n, out);
    costcolumns cols;
    cols.occ[0] = 0;
    fromcolumns(rd, k, kind, pw, n, out, cols, 0);
}

TESK_AVX2_END

bool avx512Supported() { return avx2Supported() && nw_avx512::runs(); }

TESK_AVX512_BEGIN

namespace {

inline __m512i load16(const int32_t *p) { return _mm512_loadu_si512(p); }
template <int H> inline __m256i half(__m512i v) { return _mm512_maskz_extracti64x4_epi64(ALL8, v, H); }
inline __m512i join(__m256i lo, __m256i hi) {
    return _mm512_maskz_inserti64x4(ALL8, _mm512_maskz_broadcast_i64x4(ALL8, lo), hi, 1);
}
// (int64_t)(w * (float)(t / 16)) as weighsixteenths()
inline __m512i sixteenths(__m512i t, __m512 w) {
    const __m512i sign = _mm512_maskz_srai_epi32(ALL16, t, 31);
    const __m512i q =
        _mm512_maskz_srai_epi32(ALL16, _mm512_add_epi32(t, _mm512_and_si512(sign, _mm512_set1_epi32(15))), 4);
    return _mm512_maskz_cvttps_epi32(ALL16, _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(ALL16, q), w));
}
inline __m256i quotient(__m256i sum, __m512d d) {
    return _mm512_maskz_cvttpd_epi32(ALL8, _mm512_div_pd(_mm512_maskz_cvtepi32_pd(ALL8, sum), d));
}
inline __m256i weighedlog(__m256i at, __m512d w) {
    const __m512d l = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), ALL8, at, LOGS.v, 8);
    return _mm512_maskz_cvttpd_epi32(ALL8, _mm512_mul_pd(l, w));
}
inline __m512i magnitude(__m512i v) { return _mm512_maskz_abs_epi32(ALL16, v); }

}  // namespace

// The costs sixteen k-mers at a time from the columns, as fromcolumns() takes
// eight (n >= 16).
void costs16(const seedread &rd, int k, int kind, const planweights &pw, int n, int32_t *out, const costcolumns &cols) {
    const costshape sh(k, kind);
    const __m512 w1 = _mm512_set1_ps(pw.w[1]), w2 = _mm512_set1_ps(pw.w[2]), w3 = _mm512_set1_ps(pw.w[3]);
    const __m512d w0 = _mm512_set1_pd((double)pw.w[0]), nocc = _mm512_set1_pd((double)sh.nocc);
    const __m512i seven = _mm512_set1_epi32(7), threek = _mm512_set1_epi32(3 * k);
    const __m512i unusable = _mm512_set1_epi32(UNUSABLE), lowest = _mm512_set1_epi32(-UNUSABLE);
    const __m512i one = _mm512_set1_epi32(1), tabled = _mm512_set1_epi32(logtable::N - 1);
    const __m512i termlimit = _mm512_set1_epi32(TERMLIMIT);
    // the last sixteen k-mers end the read, overlapping the sixteen before them
    for (int q = 0;; q = std::min(q + 16, n - 16)) {
        const __m512i dA = _mm512_sub_epi32(load16(cols.A + q + k), load16(cols.A + q));
        const __m512i tK = _mm512_add_epi32(_mm512_sub_epi32(load16(cols.K + q + k), load16(cols.K + q)), seven);
        const __m512i tU = _mm512_add_epi32(_mm512_sub_epi32(load16(cols.U + q + k), load16(cols.U + q)), seven);
        const __m512i osum =
            _mm512_sub_epi32(load16(cols.occ + q + sh.e + sh.nocc + 1), load16(cols.occ + q + sh.e + 1));
        const __m512i mean =
            _mm512_maskz_max_epi32(ALL16, join(quotient(half<0>(osum), nocc), quotient(half<1>(osum), nocc)), one);
        const __mmask16 untabled = _mm512_cmpgt_epi32_mask(mean, tabled);
        const __m512i at = _mm512_maskz_min_epi32(ALL16, mean, tabled);
        const __m512i cO = join(weighedlog(half<0>(at), w0), weighedlog(half<1>(at), w0));
        const __m512i cA = _mm512_maskz_cvttps_epi32(ALL16, _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(ALL16, dA), w3));
        const __m512i cK = sixteenths(tK, w1), cU = sixteenths(tU, w2);
        const __m512i big = _mm512_maskz_max_epu32(ALL16, _mm512_maskz_max_epu32(ALL16, magnitude(cA), magnitude(cK)),
                                                   _mm512_maskz_max_epu32(ALL16, magnitude(cO), magnitude(cU)));
        const __mmask16 fits = _mm512_cmple_epu32_mask(big, termlimit);
        if ((__mmask16)(fits & ~untabled) == ALL16) {
            // too many minimum penalties: unusable, whatever the rest
            __m512i c = _mm512_mask_blend_epi32(_mm512_cmpgt_epi32_mask(dA, threek), cA, unusable);
            c = _mm512_add_epi32(_mm512_add_epi32(c, cK), _mm512_add_epi32(cO, cU));
            c = _mm512_maskz_max_epi32(ALL16, _mm512_maskz_min_epi32(ALL16, c, unusable), lowest);
            _mm512_storeu_si512(out + q, c);
        } else {
            for (int j = q; j < q + 16; j++) out[j] = kmercostat(rd, j, k, sh, lnoccat(rd, j, sh), pw);
        }
        if (q == n - 16) break;
    }
}

// Sixteen rows at a time without gathers: each row's fields UNCSUM .. OCC_GA
// in one load, two rows narrowed to 32-bit lanes in one permutation, then
// three rounds of permutations that take the four fields apart into columns;
// then the costs sixteen k-mers at a time.
void avx512(const seedread &rd, int k, int kind, const planweights &pw, int n, int32_t *out) {
    static_assert(seedread::MINPENSUM == seedread::UNCSUM + 1 && seedread::OCC_GA == seedread::UNCSUM + 7);
    const costshape sh(k, kind);
    if (!columnsfit(sh, k, n)) return portable(rd, k, kind, pw, n, out);
    costcolumns cols;
    const int rows = n + k;
    const int64_t *first = rd.stats + seedread::UNCSUM;
    constexpr int SF = seedread::STAT_FIELDS;
    // the fields' lanes in a row from UNCSUM on, in the order A, K, U, O
    const int lane[4] = {1, 4 + kind, 0, 6 + kind};
    const __mmask8 used = (__mmask8)(1 << 0 | 1 << 1 | 1 << (4 + kind) | 1 << (6 + kind));
    const __m512i bias = _mm512_setr_epi64(SUMLIMIT, SUMLIMIT, 0, 0, SUMLIMIT, SUMLIMIT, OCCLIMIT, OCCLIMIT);
    const __m512i span = _mm512_add_epi64(bias, bias);
    alignas(64) int32_t narrow[16], take4[16], take8lo[16], take8hi[16];
    for (int p = 0; p < 16; p++) {
        narrow[p] = p < 8 ? 2 * p : 16 + 2 * (p - 8);
        const int f = p / 4, r = p % 4;  // four rows, field by field
        take4[p] = (r / 2) * 16 + (r % 2) * 8 + lane[f];
        const int r8 = p % 8;  // eight rows of two fields
        take8lo[p] = (r8 / 4) * 16 + (p / 8) * 4 + r8 % 4;
        take8hi[p] = take8lo[p] + 8;
    }
    const __m512i inarrow = _mm512_load_si512(narrow), i4 = _mm512_load_si512(take4);
    const __m512i i8lo = _mm512_load_si512(take8lo), i8hi = _mm512_load_si512(take8hi);
    const __m512i zero = _mm512_setzero_si512(), last = _mm512_set1_epi32(15);
    __mmask8 outside = 0;
    __m512i carry = zero;
    cols.occ[0] = 0;
    int i = 0;
    // the last sixteen rows in part: the rows past the read read as 0
    for (; i < rows; i += 16) {
        __m512i two[8];
        for (int r = 0; r < 16; r += 2) {
            const __m512i a = _mm512_maskz_loadu_epi64(i + r < rows ? ALL8 : 0, first + (int64_t)(i - 1 + r) * SF);
            const __m512i b = _mm512_maskz_loadu_epi64(i + r + 1 < rows ? ALL8 : 0, first + (int64_t)(i + r) * SF);
            outside |= _mm512_mask_cmpge_epu64_mask(used, _mm512_add_epi64(a, bias), span);
            outside |= _mm512_mask_cmpge_epu64_mask(used, _mm512_add_epi64(b, bias), span);
            two[r / 2] = _mm512_permutex2var_epi32(a, inarrow, b);
        }
        __m512i four[4];
        for (int j = 0; j < 4; j++) four[j] = _mm512_permutex2var_epi32(two[2 * j], i4, two[2 * j + 1]);
        const __m512i lo0 = _mm512_permutex2var_epi32(four[0], i8lo, four[1]);
        const __m512i lo1 = _mm512_permutex2var_epi32(four[2], i8lo, four[3]);
        const __m512i hi0 = _mm512_permutex2var_epi32(four[0], i8hi, four[1]);
        const __m512i hi1 = _mm512_permutex2var_epi32(four[2], i8hi, four[3]);
        _mm512_store_si512(cols.A + i, _mm512_maskz_shuffle_i64x2(ALL8, lo0, lo1, 0x44));
        _mm512_store_si512(cols.K + i, _mm512_maskz_shuffle_i64x2(ALL8, lo0, lo1, 0xEE));
        _mm512_store_si512(cols.U + i, _mm512_maskz_shuffle_i64x2(ALL8, hi0, hi1, 0x44));
        // occurrences summed on: lane i takes lanes i - 1, i - 2, i - 4, i - 8
        __m512i x = _mm512_maskz_shuffle_i64x2(ALL8, hi0, hi1, 0xEE);
        x = _mm512_add_epi32(x, _mm512_maskz_alignr_epi32(ALL16, x, zero, 15));
        x = _mm512_add_epi32(x, _mm512_maskz_alignr_epi32(ALL16, x, zero, 14));
        x = _mm512_add_epi32(x, _mm512_maskz_alignr_epi32(ALL16, x, zero, 12));
        x = _mm512_add_epi32(x, _mm512_maskz_alignr_epi32(ALL16, x, zero, 8));
        x = _mm512_add_epi32(x, carry);
        _mm512_storeu_si512(cols.occ + i + 1, x);
        carry = _mm512_maskz_permutexvar_epi32(ALL16, last, x);
    }
    if (outside) return portable(rd, k, kind, pw, n, out);
    if (n >= 16) costs16(rd, k, kind, pw, n, out, cols);
    else fromcolumns(rd, k, kind, pw, n, out, cols, i);  // all rows taken: eight k-mers at a time
}

TESK_AVX512_END

namespace {

// Chosen once, while the program loads.
const bool loadavx2 = avx2Supported(), loadavx512 = avx512Supported();

}  // namespace

void fill(const seedread &rd, int k, int kind, const planweights &pw, int n, int32_t *out) {
    if (loadavx512) avx512(rd, k, kind, pw, n, out);
    else if (loadavx2) avx2(rd, k, kind, pw, n, out);
    else portable(rd, k, kind, pw, n, out);
}

}  // namespace kmercost

namespace layoutscan {

void portable(const int32_t *cost, const cell *rest, int last, cell *out) {
    cell best = out[last + 1];
    for (int q = last; q >= 0; q--) {
        best = std::min(best, make(rest ? cost[q] + costof(rest[q]) : cost[q], q));
        out[q] = best;
    }
}

TESK_AVX2_BEGIN

namespace {

inline __m256i cellmin(__m256i a, __m256i b) { return _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi64(a, b)); }

}  // namespace

// Starts q - 3 .. q in lanes 0..3: the cells, their running minimum within the
// vector in two shifts, then the minimum carried from the starts above.
void avx2(const int32_t *cost, const cell *rest, int last, cell *out) {
    int q = last;
    __m256i best = _mm256_set1_epi64x(out[last + 1]);
    __m256i at = _mm256_setr_epi64x(q - 3, q - 2, q - 1, q);
    for (; q >= 3; q -= 4) {
        // the cost in the high half; a rest cell adds its cost there and its start below, replaced next
        __m256i c = _mm256_slli_epi64(
            _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i *>(cost + q - 3))), 32);
        if (rest) c = _mm256_add_epi64(c, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rest + q - 3)));
        c = _mm256_blend_epi32(c, at, 0x55);
        c = cellmin(c, _mm256_permute4x64_epi64(c, _MM_SHUFFLE(3, 3, 2, 1)));
        c = cellmin(c, _mm256_permute4x64_epi64(c, _MM_SHUFFLE(3, 3, 3, 2)));
        c = cellmin(c, best);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + q - 3), c);
        best = _mm256_permute4x64_epi64(c, 0);
        at = _mm256_sub_epi64(at, _mm256_set1_epi64x(4));
    }
    // out[q + 1] holds the minimum so far
    portable(cost, rest, q, out);
}

TESK_AVX2_END

TESK_AVX512_BEGIN

// Starts q - 7 .. q in lanes 0..7, the running minimum within the vector in
// three shifts; the last few starts go to the AVX2 form.
void avx512(const int32_t *cost, const cell *rest, int last, cell *out) {
    int q = last;
    __m512i best = _mm512_set1_epi64(out[last + 1]);
    __m512i at = _mm512_add_epi64(_mm512_set1_epi64(q), _mm512_setr_epi64(-7, -6, -5, -4, -3, -2, -1, 0));
    const __m512i by1 = _mm512_setr_epi64(1, 2, 3, 4, 5, 6, 7, 7), by2 = _mm512_setr_epi64(2, 3, 4, 5, 6, 7, 7, 7);
    const __m512i by4 = _mm512_setr_epi64(4, 5, 6, 7, 7, 7, 7, 7);
    for (; q >= 7; q -= 8) {
        __m512i c = _mm512_maskz_slli_epi64(
            ALL8,
            _mm512_maskz_cvtepi32_epi64(ALL8, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(cost + q - 7))), 32);
        if (rest) c = _mm512_add_epi64(c, _mm512_loadu_si512(rest + q - 7));
        c = _mm512_mask_blend_epi32(0x5555, c, at);
        c = _mm512_maskz_min_epi64(ALL8, c, _mm512_maskz_permutexvar_epi64(ALL8, by1, c));
        c = _mm512_maskz_min_epi64(ALL8, c, _mm512_maskz_permutexvar_epi64(ALL8, by2, c));
        c = _mm512_maskz_min_epi64(ALL8, c, _mm512_maskz_permutexvar_epi64(ALL8, by4, c));
        c = _mm512_maskz_min_epi64(ALL8, c, best);
        _mm512_storeu_si512(out + q - 7, c);
        best = _mm512_maskz_permutexvar_epi64(ALL8, _mm512_setzero_si512(), c);
        at = _mm512_sub_epi64(at, _mm512_set1_epi64(8));
    }
    // out[q + 1] holds the minimum so far
    avx2(cost, rest, q, out);
}

TESK_AVX512_END

namespace {

const bool loadavx2 = kmercost::avx2Supported(), loadavx512 = kmercost::avx512Supported();

}  // namespace

void fill(const int32_t *cost, const cell *rest, int last, cell *out) {
    if (loadavx512) avx512(cost, rest, last, out);
    else if (loadavx2) avx2(cost, rest, last, out);
    else portable(cost, rest, last, out);
}

}  // namespace layoutscan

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
    int st = layoutscan::startof(t.layout[n - 1][0]);
    for (int i = 0; i < n; i++) {
        starts[i] = st;
        if (i + 1 < n) st = layoutscan::startof(t.layout[n - 2 - i][st + W]);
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
    const cell none = layoutscan::make(INT32_MAX / 2, -1);
    // one window: the cheapest start at or after q (the earlier start on ties)
    t.layout[0][last + 1] = none;
    layoutscan::fill(t.cost, nullptr, last, t.layout[0]);
    if (layoutscan::costof(t.layout[0][0]) >= UNUSABLE) {
        t.maxseg = 0;
        return;
    }
    int q0 = layoutscan::startof(t.layout[0][0]);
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
    const cell none = layoutscan::make(INT32_MAX / 2, -1);
    for (; t.built <= r && t.built < t.maxseg; t.built++) {
        const int b = t.built;
        const int lastq = L - (b + 1) * W + 3;
        if (lastq < 0) {
            t.maxseg = b;
            break;
        }
        t.layout[b][lastq + 1] = none;
        layoutscan::fill(t.cost, t.layout[b - 1] + W, lastq, t.layout[b]);
        if (layoutscan::costof(t.layout[b][0]) >= UNUSABLE) {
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
        int q = layoutscan::startof(t.layout[0][0]);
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
            // one step a depth, as deep as the count stays, the table reaches
            // and the sum may drop (to just below the target)
            const int64_t most = std::min<int64_t>(-t.enumerated[q], sum - T + 1);
            int64_t d = 1;
            while (d < most && c[d + 1] == c[0]) d++;
            seg[i].budget = -d;
            sum -= d;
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
