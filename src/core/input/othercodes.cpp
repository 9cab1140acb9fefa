#include "core/input/othercodes.h"

#include <immintrin.h>

#include <cstring>

#include "core/base/simdtarget.h"
#include "core/input/qualtables.h"
#include "core/input/shortnw_avx512.h"

namespace {

constexpr int A_ = 1, C_ = 2, G_ = 4, T_ = 8;

inline int imin(int a, int b) { return a < b ? a : b; }

// Positions [from, n) one at a time. The two- and three-base tables hold 0
// to the cap (at most 60), so their entries are bytes as they are.
inline void positions(uint8_t *pos0, ptrdiff_t stride, int from, int n, bool bs) {
    auto row = [pos0, stride](int c) { return pos0 + c * stride; };
    const uint8_t *ra = row(A_), *rc = row(C_), *rg = row(G_), *rt = row(T_);
    uint8_t *rm = row(3), *rr = row(5), *rs = row(6), *rv = row(7), *rw = row(9), *ry = row(10), *rh = row(11),
            *rk = row(12), *rd = row(13), *rb = row(14), *rn = row(15);
    const int32_t *three = qualityTables.threeBase;
    for (int q = from; q < n; q++) {
        const int a = ra[q], c = rc[q], g = rg[q], t = rt[q];
        const int a6 = imin(a, 60), c6 = imin(c, 60), g6 = imin(g, 60), t6 = imin(t, 60);
        const int32_t *two_a = qualityTables.twoBase[a6], *two_c = qualityTables.twoBase[c6];
        rm[q] = uint8_t(two_a[c6]);
        rs[q] = uint8_t(two_c[g6]);
        rw[q] = uint8_t(two_a[t6]);
        rk[q] = uint8_t(qualityTables.twoBase[g6][t6]);
        rr[q] = uint8_t(bs ? imin(a, g) : two_a[g6]);
        ry[q] = uint8_t(bs ? imin(c, t) : two_c[t6]);
        rv[q] = uint8_t(three[t6]);
        rh[q] = uint8_t(three[g6]);
        rd[q] = uint8_t(three[c6]);
        rb[q] = uint8_t(three[a6]);
        rn[q] = 6;
    }
}

}  // namespace

namespace othercodes {

void portable(uint8_t *pos0, ptrdiff_t stride, int n, bool bs) { positions(pos0, stride, 0, n, bs); }

bool avx2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

TESK_AVX2_BEGIN

namespace {

inline __m256i bytes8(const uint8_t *p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}

// eight values of 0 to 255 stored as bytes
inline void store8(uint8_t *p, __m256i x) {
    const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(w, w));
}

}  // namespace

void avx2(uint8_t *pos0, ptrdiff_t stride, int n, bool bs) {
    auto row = [pos0, stride](int c) { return pos0 + c * stride; };
    const int *two = &qualityTables.twoBase[0][0], *three = qualityTables.threeBase;
    const __m256i cap = _mm256_set1_epi32(60), width = _mm256_set1_epi32(61);
    int q = 0;
    for (; q + 8 <= n; q += 8) {
        const __m256i a = bytes8(row(A_) + q), c = bytes8(row(C_) + q), g = bytes8(row(G_) + q),
                      t = bytes8(row(T_) + q);
        const __m256i a6 = _mm256_min_epi32(a, cap), c6 = _mm256_min_epi32(c, cap), g6 = _mm256_min_epi32(g, cap),
                      t6 = _mm256_min_epi32(t, cap);
        const __m256i ia = _mm256_mullo_epi32(a6, width), ic = _mm256_mullo_epi32(c6, width),
                      ig = _mm256_mullo_epi32(g6, width);
        store8(row(3) + q, _mm256_i32gather_epi32(two, _mm256_add_epi32(ia, c6), 4));   // M
        store8(row(6) + q, _mm256_i32gather_epi32(two, _mm256_add_epi32(ic, g6), 4));   // S
        store8(row(9) + q, _mm256_i32gather_epi32(two, _mm256_add_epi32(ia, t6), 4));   // W
        store8(row(12) + q, _mm256_i32gather_epi32(two, _mm256_add_epi32(ig, t6), 4));  // K
        store8(row(5) + q,
               bs ? _mm256_min_epi32(a, g) : _mm256_i32gather_epi32(two, _mm256_add_epi32(ia, g6), 4));  // R
        store8(row(10) + q,
               bs ? _mm256_min_epi32(c, t) : _mm256_i32gather_epi32(two, _mm256_add_epi32(ic, t6), 4));  // Y
        store8(row(7) + q, _mm256_i32gather_epi32(three, t6, 4));                                        // V
        store8(row(11) + q, _mm256_i32gather_epi32(three, g6, 4));                                       // H
        store8(row(13) + q, _mm256_i32gather_epi32(three, c6, 4));                                       // D
        store8(row(14) + q, _mm256_i32gather_epi32(three, a6, 4));                                       // B
    }
    if (q > 0) std::memset(row(15), 6, size_t(q));  // N
    positions(pos0, stride, q, n, bs);
}

TESK_AVX2_END

bool avx512Supported() { return avx2Supported() && nw_avx512::runs(); }

TESK_AVX512_BEGIN

namespace {

// The masked forms with every lane on (ALL) stand for the plain ones, whose
// GCC 12 definitions start from an undefined vector and trip -Wuninitialized.
constexpr __mmask16 ALL = 0xFFFF;
constexpr __mmask64 ALL_BYTES = ~__mmask64(0);

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store16(uint8_t *p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), x); }

// Sixteen entries of a table of 64 bytes, at x (0 to 63).
inline __m128i lookup64(__m512i table, __m128i x) {
    return _mm512_maskz_extracti32x4_epi32(
        0xF, _mm512_maskz_permutexvar_epi8(ALL_BYTES, _mm512_zextsi128_si512(x), table), 0);
}

}  // namespace

void avx512(uint8_t *pos0, ptrdiff_t stride, int n, bool bs) {
    if (!qualityTables.twoBaseByDistance) {
        avx2(pos0, stride, n, bs);
        return;
    }
    auto row = [pos0, stride](int c) { return pos0 + c * stride; };
    // the three-base penalties (61 of 0 to 60) as a table of 64 bytes
    const int32_t *t3 = qualityTables.threeBase;
    __m512i three = _mm512_zextsi128_si512(_mm512_maskz_cvtepi32_epi8(ALL, _mm512_loadu_si512(t3)));
    three = _mm512_inserti32x4(three, _mm512_maskz_cvtepi32_epi8(ALL, _mm512_loadu_si512(t3 + 16)), 1);
    three = _mm512_inserti32x4(three, _mm512_maskz_cvtepi32_epi8(ALL, _mm512_loadu_si512(t3 + 32)), 2);
    three = _mm512_inserti32x4(three, _mm512_maskz_cvtepi32_epi8(ALL, _mm512_maskz_loadu_epi32(0x1FFF, t3 + 48)), 3);
    // the two-base penalty of x and y (0 to 60) from the least of them and
    // their distance; a sum past 255 saturates, above the cap either way
    const __m512i steps = _mm512_loadu_si512(qualityTables.twoBaseStep);
    const __m128i top = _mm_set1_epi8(char(qualityTables.cap));
    auto two = [&](__m128i x, __m128i y) {
        const __m128i least = _mm_min_epu8(x, y);
        const __m128i distance = _mm_sub_epi8(_mm_max_epu8(x, y), least);
        return _mm_min_epu8(_mm_adds_epu8(least, lookup64(steps, distance)), top);
    };
    const __m128i cap = _mm_set1_epi8(60);
    auto block = [&](int q) {
        const __m128i a = load16(row(A_) + q), c = load16(row(C_) + q), g = load16(row(G_) + q),
                      t = load16(row(T_) + q);
        const __m128i a6 = _mm_min_epu8(a, cap), c6 = _mm_min_epu8(c, cap), g6 = _mm_min_epu8(g, cap),
                      t6 = _mm_min_epu8(t, cap);
        store16(row(3) + q, two(a6, c6));                             // M
        store16(row(6) + q, two(c6, g6));                             // S
        store16(row(9) + q, two(a6, t6));                             // W
        store16(row(12) + q, two(g6, t6));                            // K
        store16(row(5) + q, bs ? _mm_min_epu8(a, g) : two(a6, g6));   // R
        store16(row(10) + q, bs ? _mm_min_epu8(c, t) : two(c6, t6));  // Y
        store16(row(7) + q, lookup64(three, t6));                     // V
        store16(row(11) + q, lookup64(three, g6));                    // H
        store16(row(13) + q, lookup64(three, c6));                    // D
        store16(row(14) + q, lookup64(three, a6));                    // B
        store16(row(15) + q, _mm_set1_epi8(6));                       // N
    };
    int q = 0;
    for (; q + 16 <= n; q += 16) block(q);
    // the rest as a block ending at n: the base rows it reads are not written
    if (q < n && n >= 16) block(n - 16);
    else if (q < n) avx2(pos0 + q, stride, n - q, bs);
}

TESK_AVX512_END

namespace {

// Chosen once, while the program loads.
const bool loadavx2 = avx2Supported(), loadavx512 = avx512Supported();

}  // namespace

void fill(uint8_t *pos0, ptrdiff_t stride, int n, bool bs) {
    if (loadavx512) avx512(pos0, stride, n, bs);
    else if (loadavx2) avx2(pos0, stride, n, bs);
    else portable(pos0, stride, n, bs);
}

}  // namespace othercodes
