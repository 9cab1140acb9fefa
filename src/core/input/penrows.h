// Whole-row operations on a read's byte penalty rows, 16 positions at a time
// with SSE2 (which every x86-64 processor has): the reversed copy of the
// reverse complement and the division by the score scale. Neither writes
// outside dst[0, n); dst and src must not overlap.
#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace penrows {

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store16(uint8_t *p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), x); }

// The 16 bytes of x in reverse order.
inline __m128i reverse16(__m128i x) {
    x = _mm_shuffle_epi32(x, _MM_SHUFFLE(0, 1, 2, 3));
    x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
    x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
}

// dst[i] = src[n - 1 - i] for i < n.
inline void reverseRow(uint8_t *dst, const uint8_t *src, int n) {
    if (n < 16) {
        for (int i = 0; i < n; i++) dst[i] = src[n - 1 - i];
        return;
    }
    int i = 0;
    for (; i + 16 <= n; i += 16) store16(dst + i, reverse16(load16(src + n - 16 - i)));
    // the last, partial block again as a whole block ending at n
    if (i < n) store16(dst + n - 16, reverse16(load16(src)));
}

// x / sc rounded half up, for x of 0 to 255 and sc of 1 to 6: floor((2x + sc) /
// 2sc), the division a multiplication by ceil(2^16 / 2sc) and a shift by 16,
// exact for every such x and sc.
inline int scaleMultiplier(int sc) { return (65536 + 2 * sc - 1) / (2 * sc); }
inline uint8_t scaleOne(int x, int sc) { return uint8_t(((2 * x + sc) * scaleMultiplier(sc)) >> 16); }

inline __m128i scale8(__m128i x, __m128i add, __m128i mul) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
    lo = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(lo, lo), add), mul);
    hi = _mm_mulhi_epu16(_mm_add_epi16(_mm_add_epi16(hi, hi), add), mul);
    return _mm_packus_epi16(lo, hi);
}

// dst[i] = src[i] / sc rounded half up for i < n (sc of 1 to 6).
inline void scaleRow(uint8_t *dst, const uint8_t *src, int n, int sc) {
    if (n < 16) {
        for (int i = 0; i < n; i++) dst[i] = scaleOne(src[i], sc);
        return;
    }
    const __m128i add = _mm_set1_epi16(short(sc)), mul = _mm_set1_epi16(short(uint16_t(scaleMultiplier(sc))));
    int i = 0;
    for (; i + 16 <= n; i += 16) store16(dst + i, scale8(load16(src + i), add, mul));
    if (i < n) store16(dst + n - 16, scale8(load16(src + n - 16), add, mul));
}

}  // namespace penrows
