#include "core/input/ctxentropy.h"

#include <immintrin.h>

#include "core/base/simdtarget.h"
#include "core/input/nawm.h"

namespace {


// Positions [from, n) one at a time.
inline void positions(const int32_t *prefix, const uint32_t *x0, uint32_t step, int from, int n, int32_t *e,
                      int32_t *o) {
    for (int j = from; j < n; j++) {
        const int32_t *c = prefix + x0[j];
        const int32_t c0 = c[0], c1 = c[step], c2 = c[2 * step], c3 = c[3 * step];
        const int64_t oj = 4 + int64_t(c0) + c1 + c2 + c3;
        if ((c0 | c1 | c2 | c3) < 0 || oj > 4096) {
            e[j] = -1;
            continue;
        }
        alignas(16) int32_t b[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(b), frequencyBins4(_mm_setr_epi32(c0, c1, c2, c3), int(oj)));
        e[j] = ctxentropy::entropy(b[0]) + ctxentropy::entropy(b[1]) + ctxentropy::entropy(b[2]) +
               ctxentropy::entropy(b[3]);
        o[j] = int32_t(oj);
    }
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

void portable(const int32_t *prefix, const uint32_t *x0, uint32_t step, int n, int32_t *e, int32_t *o) {
    positions(prefix, x0, step, 0, n, e, o);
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

}  // namespace

void avx2(const int32_t *prefix, const uint32_t *x0, uint32_t step, int n, int32_t *e, int32_t *o) {
    const __m256i stepv = _mm256_set1_epi32(int(step)), limit = _mm256_set1_epi32(4096);
    const __m256i four = _mm256_set1_epi32(4), none = _mm256_set1_epi32(-1);
    const int *table = reinterpret_cast<const int *>(prefix);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i i0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x0 + j));
        const __m256i i1 = _mm256_add_epi32(i0, stepv), i2 = _mm256_add_epi32(i1, stepv),
                      i3 = _mm256_add_epi32(i2, stepv);
        const __m256i c0 = _mm256_i32gather_epi32(table, i0, 4), c1 = _mm256_i32gather_epi32(table, i1, 4),
                      c2 = _mm256_i32gather_epi32(table, i2, 4), c3 = _mm256_i32gather_epi32(table, i3, 4);
        // a count below 0 is above 4096 as an unsigned number
        const __m256i most = _mm256_max_epu32(_mm256_max_epu32(c0, c1), _mm256_max_epu32(c2, c3));
        const __m256i inRange = _mm256_cmpeq_epi32(_mm256_max_epu32(most, limit), limit);
        // with every count in range the sum cannot overflow
        const __m256i ov = _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(c0, c1), _mm256_add_epi32(c2, c3)), four);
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
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(e + j), _mm256_blendv_epi8(none, sum, good));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + j), ov);
    }
    positions(prefix, x0, step, j, n, e, o);
}

TESK_AVX2_END

namespace {

// Chosen once, while the program loads.
const bool loadavx2 = avx2Supported();

}  // namespace

void fill(const int32_t *prefix, const uint32_t *x0, uint32_t step, int n, int32_t *e, int32_t *o) {
    if (loadavx2) avx2(prefix, x0, step, n, e, o);
    else portable(prefix, x0, step, n, e, o);
}

}  // namespace ctxentropy
