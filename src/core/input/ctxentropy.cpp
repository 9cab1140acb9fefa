#include "core/input/ctxentropy.h"

#include <immintrin.h>

#include "core/base/simdtarget.h"
#include "core/input/nawm.h"
#include "core/input/shortnw_avx512.h"

namespace {


// One position: its four counts prefix[x0 + b * step] binned.
inline void one(const int32_t *prefix, uint32_t x0, uint32_t step, int32_t &e, int32_t &o) {
    const int32_t *c = prefix + x0;
    const int32_t c0 = c[0], c1 = c[step], c2 = c[2 * step], c3 = c[3 * step];
    const int64_t oj = 4 + int64_t(c0) + c1 + c2 + c3;
    if ((c0 | c1 | c2 | c3) < 0 || oj > 4096) {
        e = -1;
        return;
    }
    alignas(16) int32_t b[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(b), frequencyBins4(_mm_setr_epi32(c0, c1, c2, c3), int(oj)));
    e = ctxentropy::entropy(b[0]) + ctxentropy::entropy(b[1]) + ctxentropy::entropy(b[2]) + ctxentropy::entropy(b[3]);
    o = int32_t(oj);
}

// Positions [from, n) one at a time.
inline void positions(const int32_t *prefix, const uint32_t *x0, uint32_t step, int from, int n, int32_t *e,
                      int32_t *o) {
    for (int j = from; j < n; j++) one(prefix, x0[j], step, e[j], o[j]);
}

// The code of the kk calls from s on.
inline uint32_t window(const uint8_t *calls, int s, int kk) {
    uint32_t x = 0;
    for (int i = 0; i < kk; i++) x = (x << 2) | calls[s + i];
    return x;
}

// The context table's entry of a position whose own call, cleared in its code
// x0, has the weight 4^shift (low = 4^shift - 1): the code less that call.
inline uint32_t contextOf(uint32_t x0, uint32_t low) { return ((x0 >> 2) & ~low) | (x0 & low); }

// A context table entry as fill's e and o.
inline void unpack(int32_t v, int32_t &e, int32_t &o) {
    e = v >> 16;  // -1 stays -1
    o = v & 0xFFFF;
}

// The kk - 1 positions at the ends share the first or the last window, each
// with its own weight: their codes ex and weights es as lanes of their own,
// padded to 16 with code 0 and weight 1 (prefix[0] to prefix[3]); at[] gives
// each lane's position. Returns the number of positions.
inline int endLanes(const uint8_t *calls, int kk, int n, uint32_t *ex, uint32_t *es, int *at) {
    const int h = kk / 2, last = n - kk + h;
    const uint32_t first = window(calls, 0, kk), final = window(calls, n - kk, kk);
    int m = 0;
    for (int p = 0; p < h; p++, m++) {
        const int sh = 2 * (kk - 1 - p);
        ex[m] = first & ~(3u << sh);
        es[m] = 1u << sh;
        at[m] = p;
    }
    for (int p = last + 1; p < n; p++, m++) {
        const int sh = 2 * (kk - 1 - (p - (n - kk)));
        ex[m] = final & ~(3u << sh);
        es[m] = 1u << sh;
        at[m] = p;
    }
    for (int b = m; b < 16; b++) {
        ex[b] = 0;
        es[b] = 1;
    }
    return m;
}

}  // namespace

namespace ctxentropy {

namespace {

constexpr entropyBins entropyOfBins() {
    entropyBins t{};
    const uint8_t head[35] = {0,  3,  5,  6,  8,  9,  10, 11, 12, 13, 14, 15, 16, 16, 17, 18, 18, 19,
                              19, 20, 20, 21, 21, 21, 22, 22, 23, 23, 23, 23, 24, 24, 24, 24, 24};
    for (int r = 0; r < 35; r++) t.e[r] = head[r];
    // runs of equal values from r = 35 on: {last r of the run, value}
    const int runs[][2] = {{60, 25}, {66, 24}, {70, 23}, {75, 22},  {78, 21},  {82, 20},  {85, 19},  {88, 18}, {90, 17},
                           {93, 16}, {96, 15}, {98, 14}, {101, 13}, {103, 12}, {105, 11}, {107, 10}, {110, 9}, {112, 8},
                           {114, 7}, {116, 6}, {118, 5}, {120, 4},  {122, 3},  {124, 2},  {125, 1},  {127, 0}};
    int r = 35;
    for (const auto &run : runs)
        for (; r <= run[0]; r++) t.e[r] = run[1];
    return t;
}

}  // namespace

constinit const entropyBins ENTROPY = entropyOfBins();

namespace {

// The same entropies as bytes (all below 256), for byte permutes. Bin 0 has
// entropy 0, so a bin held in a 32-bit lane looks up 0 in its three upper bytes.
struct entropyBytes {
    alignas(64) uint8_t b[128];
};
constexpr entropyBytes entropyAsBytes() {
    entropyBytes t{};
    const entropyBins e = entropyOfBins();
    for (int r = 0; r < 128; r++) t.b[r] = uint8_t(e.e[r]);
    return t;
}
constexpr entropyBytes ENTROPY_BYTES = entropyAsBytes();
static_assert(entropyOfBins().e[0] == 0, "bin 0 has no entropy");

}  // namespace

void portable(const int32_t *prefix, const uint32_t *x0, uint32_t step, int n, int32_t *e, int32_t *o) {
    positions(prefix, x0, step, 0, n, e, o);
}

void contextTable(const int32_t *prefix, uint64_t n, int32_t *out) {
    int kk = 0;
    for (uint64_t m = n; m > 1; m >>= 2) kk++;
    const int shift = 2 * (kk - 1 - kk / 2);
    const uint32_t low = (1u << shift) - 1;
    for (uint64_t c = 0; c < n / 4; c++) {
        const uint32_t x0 = ((uint32_t(c) & ~low) << 2) | (uint32_t(c) & low);
        int32_t e = -1, o = 0;
        one(prefix, x0, 1u << shift, e, o);
        out[c] = e >= 0 ? (e << 16) | o : -1;
    }
}

void fromCallsTablePortable(const int32_t *prefix, const int32_t *contexts, const uint8_t *calls, int kk, int n,
                            uint32_t *x0, int32_t *e, int32_t *o) {
    const int h = kk / 2, last = n - kk + h;
    const uint32_t low = (1u << 2 * (kk - 1 - h)) - 1;
    for (int l = 0; l < n; l++) {
        const int s = l - h < 0 ? 0 : l - h > n - kk ? n - kk : l - h;
        const int shift = 2 * (kk - 1 - (l - s));
        x0[l] = window(calls, s, kk) & ~(3u << shift);
        if (contexts && l >= h && l <= last) unpack(contexts[contextOf(x0[l], low)], e[l], o[l]);
        else one(prefix, x0[l], 1u << shift, e[l], o[l]);
    }
}

void fromCallsPortable(const int32_t *prefix, const uint8_t *calls, int kk, int n, uint32_t *x0, int32_t *e,
                       int32_t *o) {
    fromCallsTablePortable(prefix, nullptr, calls, kk, n, x0, e, o);
}

bool avx2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

TESK_AVX2_BEGIN

namespace {

// The frequency bins of one base's counts c at eight positions whose 4 + count
// sums are o and 8 o (as floats) f8: frequencyBins4 lane by lane.
inline __m256i bins8(__m256i c, __m256i o, __m256 f8) {
    const __m256i c8 = _mm256_slli_epi32(c, 3);  // 1016 c = 1024 c - 8 c
    const __m256i n = _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(c8, 7), c8),
                                       _mm256_add_epi32(_mm256_slli_epi32(o, 2), _mm256_set1_epi32(254)));
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n), f8));
}

// Eight positions whose codes with their own call cleared are i0 and whose
// calls have the weights stepv.
inline void block8(const int *table, __m256i i0, __m256i stepv, int32_t *e, int32_t *o) {
    const __m256i limit = _mm256_set1_epi32(4096);
    const __m256i i1 = _mm256_add_epi32(i0, stepv), i2 = _mm256_add_epi32(i1, stepv), i3 = _mm256_add_epi32(i2, stepv);
    const __m256i c0 = _mm256_i32gather_epi32(table, i0, 4), c1 = _mm256_i32gather_epi32(table, i1, 4),
                  c2 = _mm256_i32gather_epi32(table, i2, 4), c3 = _mm256_i32gather_epi32(table, i3, 4);
    // a count below 0 is above 4096 as an unsigned number
    const __m256i most = _mm256_max_epu32(_mm256_max_epu32(c0, c1), _mm256_max_epu32(c2, c3));
    const __m256i inRange = _mm256_cmpeq_epi32(_mm256_max_epu32(most, limit), limit);
    // with every count in range the sum cannot overflow
    const __m256i ov =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(c0, c1), _mm256_add_epi32(c2, c3)), _mm256_set1_epi32(4));
    const __m256i good = _mm256_andnot_si256(_mm256_cmpgt_epi32(ov, limit), inRange);
    const __m256 f8 = _mm256_cvtepi32_ps(_mm256_slli_epi32(ov, 3));
    // lanes out of range look nothing up
    const __m256i zero = _mm256_setzero_si256();
    const int *et = ENTROPY.e;
    const __m256i e0 = _mm256_mask_i32gather_epi32(zero, et, bins8(c0, ov, f8), good, 4);
    const __m256i e1 = _mm256_mask_i32gather_epi32(zero, et, bins8(c1, ov, f8), good, 4);
    const __m256i e2 = _mm256_mask_i32gather_epi32(zero, et, bins8(c2, ov, f8), good, 4);
    const __m256i e3 = _mm256_mask_i32gather_epi32(zero, et, bins8(c3, ov, f8), good, 4);
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(e0, e1), _mm256_add_epi32(e2, e3));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(e), _mm256_blendv_epi8(_mm256_set1_epi32(-1), sum, good));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), ov);
}

}  // namespace

void avx2(const int32_t *prefix, const uint32_t *x0, uint32_t step, int n, int32_t *e, int32_t *o) {
    const __m256i stepv = _mm256_set1_epi32(int(step));
    const int *table = reinterpret_cast<const int *>(prefix);
    int j = 0;
    for (; j + 8 <= n; j += 8)
        block8(table, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x0 + j)), stepv, e + j, o + j);
    positions(prefix, x0, step, j, n, e, o);
}

void fromCallsTableAvx2(const int32_t *prefix, const int32_t *contexts, const uint8_t *calls, int kk, int n,
                        uint32_t *x0, int32_t *e, int32_t *o) {
    // Positions h to last have their own call at the same place in their
    // window, from l - h on: eight of them at a time, their codes built call
    // by call.
    const int h = kk / 2, last = n - kk + h;
    if (last - h + 1 < 8) {
        fromCallsTablePortable(prefix, contexts, calls, kk, n, x0, e, o);
        return;
    }
    const int *table = reinterpret_cast<const int *>(prefix);
    const int shift = 2 * (kk - 1 - h);
    const __m256i clear = _mm256_set1_epi32(int(~(3u << shift))), stepv = _mm256_set1_epi32(int(1u << shift));
    const __m256i low = _mm256_set1_epi32(int((1u << shift) - 1)), word = _mm256_set1_epi32(0xFFFF);
    auto middle = [&](int l) {
        __m256i x = _mm256_setzero_si256();
        for (int i = 0; i < kk; i++) {
            const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(calls + l - h + i));
            x = _mm256_or_si256(_mm256_slli_epi32(x, 2), _mm256_cvtepu8_epi32(c));
        }
        x = _mm256_and_si256(x, clear);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(x0 + l), x);
        if (!contexts) {
            block8(table, x, stepv, e + l, o + l);
            return;
        }
        // contextOf and unpack lane by lane
        const __m256i at = _mm256_or_si256(_mm256_andnot_si256(low, _mm256_srli_epi32(x, 2)), _mm256_and_si256(x, low));
        const __m256i v = _mm256_i32gather_epi32(contexts, at, 4);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(e + l), _mm256_srai_epi32(v, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + l), _mm256_and_si256(v, word));
    };
    int l = h;
    for (; l + 8 <= last + 1; l += 8) middle(l);
    if (l <= last) middle(last - 7);  // the rest as a block ending at last
    // The kk - 1 positions at the ends, as lanes of their own.
    alignas(32) uint32_t ex[16], es[16];
    alignas(32) int32_t ee[16], eo[16];
    int at[16];
    const int m = endLanes(calls, kk, n, ex, es, at);
    for (int b = 0; b < m; b += 8)
        block8(table, _mm256_load_si256(reinterpret_cast<const __m256i *>(ex + b)),
               _mm256_load_si256(reinterpret_cast<const __m256i *>(es + b)), ee + b, eo + b);
    for (int b = 0; b < m; b++) {
        x0[at[b]] = ex[b];
        e[at[b]] = ee[b];
        o[at[b]] = eo[b];
    }
}

void fromCallsAvx2(const int32_t *prefix, const uint8_t *calls, int kk, int n, uint32_t *x0, int32_t *e, int32_t *o) {
    fromCallsTableAvx2(prefix, nullptr, calls, kk, n, x0, e, o);
}

TESK_AVX2_END

bool avx512Supported() { return avx2Supported() && nw_avx512::runs(); }

TESK_AVX512_BEGIN

namespace {

// The masked forms with every lane on (ALL) stand for the plain ones, whose
// GCC 12 definitions start from an undefined vector and trip -Wuninitialized.
constexpr __mmask16 ALL = 0xFFFF;

// The entropies of the bins of counts c at sixteen positions (base is 4 o +
// 254, f8 is 8 o as floats): bins8 lane by lane, each bin (0 to 127 in range)
// looking up the byte table as a whole 32-bit lane.
inline __m512i entropies16(__m512i c, __m512i base, __m512 f8, __m512i lo, __m512i hi) {
    const __m512i c8 = _mm512_maskz_slli_epi32(ALL, c, 3);  // 1016 c = 1024 c - 8 c
    const __m512i num = _mm512_add_epi32(_mm512_sub_epi32(_mm512_maskz_slli_epi32(ALL, c8, 7), c8), base);
    const __m512i bin = _mm512_maskz_cvttps_epi32(ALL, _mm512_div_ps(_mm512_maskz_cvtepi32_ps(ALL, num), f8));
    return _mm512_permutex2var_epi8(lo, bin, hi);
}

// block8 on sixteen positions. The bins of lanes in range (0 to 127) index
// the byte table of entropies as whole 32-bit lanes; the other lanes' values
// are replaced by -1.
inline void block16(const int *table, __m512i i0, __m512i stepv, int32_t *e, int32_t *o) {
    const __m512i limit = _mm512_set1_epi32(4096);
    const __m512i i1 = _mm512_add_epi32(i0, stepv), i2 = _mm512_add_epi32(i1, stepv), i3 = _mm512_add_epi32(i2, stepv);
    const __m512i c0 = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ALL, i0, table, 4),
                  c1 = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ALL, i1, table, 4),
                  c2 = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ALL, i2, table, 4),
                  c3 = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ALL, i3, table, 4);
    // a count below 0 is above 4096 as an unsigned number
    const __m512i most =
        _mm512_maskz_max_epu32(ALL, _mm512_maskz_max_epu32(ALL, c0, c1), _mm512_maskz_max_epu32(ALL, c2, c3));
    const __m512i ov =
        _mm512_add_epi32(_mm512_add_epi32(_mm512_add_epi32(c0, c1), _mm512_add_epi32(c2, c3)), _mm512_set1_epi32(4));
    const __mmask16 good = _mm512_cmple_epu32_mask(most, limit) & _mm512_cmple_epi32_mask(ov, limit);
    const __m512 f8 = _mm512_maskz_cvtepi32_ps(ALL, _mm512_maskz_slli_epi32(ALL, ov, 3));
    const __m512i base = _mm512_add_epi32(_mm512_maskz_slli_epi32(ALL, ov, 2), _mm512_set1_epi32(254));
    const __m512i lo = _mm512_load_si512(ENTROPY_BYTES.b), hi = _mm512_load_si512(ENTROPY_BYTES.b + 64);
    const __m512i sum =
        _mm512_add_epi32(_mm512_add_epi32(entropies16(c0, base, f8, lo, hi), entropies16(c1, base, f8, lo, hi)),
                         _mm512_add_epi32(entropies16(c2, base, f8, lo, hi), entropies16(c3, base, f8, lo, hi)));
    _mm512_storeu_si512(e, _mm512_mask_blend_epi32(good, _mm512_set1_epi32(-1), sum));
    _mm512_storeu_si512(o, ov);
}

}  // namespace

void fromCallsTableAvx512(const int32_t *prefix, const int32_t *contexts, const uint8_t *calls, int kk, int n,
                          uint32_t *x0, int32_t *e, int32_t *o) {
    // As fromCallsTableAvx2, sixteen middle positions at a time.
    const int h = kk / 2, last = n - kk + h;
    if (last - h + 1 < 16) {
        fromCallsTableAvx2(prefix, contexts, calls, kk, n, x0, e, o);
        return;
    }
    const int *table = reinterpret_cast<const int *>(prefix);
    const int shift = 2 * (kk - 1 - h);
    const __m512i clear = _mm512_set1_epi32(int(~(3u << shift))), stepv = _mm512_set1_epi32(int(1u << shift));
    const __m512i low = _mm512_set1_epi32(int((1u << shift) - 1)), word = _mm512_set1_epi32(0xFFFF);
    auto middle = [&](int l) {
        __m512i x = _mm512_setzero_si512();
        for (int i = 0; i < kk; i++) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(calls + l - h + i));
            x = _mm512_or_si512(_mm512_maskz_slli_epi32(ALL, x, 2), _mm512_maskz_cvtepu8_epi32(ALL, c));
        }
        x = _mm512_and_si512(x, clear);
        _mm512_storeu_si512(x0 + l, x);
        if (!contexts) {
            block16(table, x, stepv, e + l, o + l);
            return;
        }
        // contextOf and unpack lane by lane
        const __m512i at =
            _mm512_ternarylogic_epi32(low, x, _mm512_maskz_srli_epi32(ALL, x, 2), 0xCA);  // low ? x : x >> 2
        const __m512i v = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ALL, at, contexts, 4);
        _mm512_storeu_si512(e + l, _mm512_maskz_srai_epi32(ALL, v, 16));
        _mm512_storeu_si512(o + l, _mm512_and_si512(v, word));
    };
    int l = h;
    for (; l + 16 <= last + 1; l += 16) middle(l);
    if (l <= last) middle(last - 15);  // the rest as a block ending at last
    alignas(64) uint32_t ex[16], es[16];
    alignas(64) int32_t ee[16], eo[16];
    int at[16];
    const int m = endLanes(calls, kk, n, ex, es, at);
    block16(table, _mm512_load_si512(ex), _mm512_load_si512(es), ee, eo);
    for (int b = 0; b < m; b++) {
        x0[at[b]] = ex[b];
        e[at[b]] = ee[b];
        o[at[b]] = eo[b];
    }
}

void fromCallsAvx512(const int32_t *prefix, const uint8_t *calls, int kk, int n, uint32_t *x0, int32_t *e, int32_t *o) {
    fromCallsTableAvx512(prefix, nullptr, calls, kk, n, x0, e, o);
}

TESK_AVX512_END

namespace {

// Chosen once, while the program loads.
const bool loadavx2 = avx2Supported(), loadavx512 = avx512Supported();

}  // namespace

void fill(const int32_t *prefix, const uint32_t *x0, uint32_t step, int n, int32_t *e, int32_t *o) {
    if (loadavx2) avx2(prefix, x0, step, n, e, o);
    else portable(prefix, x0, step, n, e, o);
}

void fromCalls(const int32_t *prefix, const uint8_t *calls, int kk, int n, uint32_t *x0, int32_t *e, int32_t *o) {
    fromCallsTable(prefix, nullptr, calls, kk, n, x0, e, o);
}

void fromCallsTable(const int32_t *prefix, const int32_t *contexts, const uint8_t *calls, int kk, int n, uint32_t *x0,
                    int32_t *e, int32_t *o) {
    if (loadavx512) fromCallsTableAvx512(prefix, contexts, calls, kk, n, x0, e, o);
    else if (loadavx2) fromCallsTableAvx2(prefix, contexts, calls, kk, n, x0, e, o);
    else fromCallsTablePortable(prefix, contexts, calls, kk, n, x0, e, o);
}

}  // namespace ctxentropy
