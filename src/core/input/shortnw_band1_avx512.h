// AVX-512 forms of the band-1 candidate kernels (one gap either way), run
// inside the AVX2 build where nw_avx512::runs(); shortnw dispatches to them.
#pragma once

#include <immintrin.h>

#include <cstring>

#include "core/input/shortnw.h"

// The penalties of eight band-1 windows at one step, four lanes each (the
// AVX2 and the AVX-512 kernels lay them out alike): window i's base x picks
// its row, read from q on. Inlined into the kernels that call it.
__attribute__((target("avx2"), always_inline)) inline __m256i band1rows(const uint8_t *q, const uint8_t *const *w,
                                                                        int x) {
    auto pen = [&](int i) __attribute__((always_inline)) {
        int v;
        std::memcpy(&v, q + ((w[i][x] & 15) << 11), 4);
        return v;
    };
    __m128i lo = _mm_cvtsi32_si128(pen(0)), hi = _mm_cvtsi32_si128(pen(4));
    lo = _mm_insert_epi32(lo, pen(1), 1);
    hi = _mm_insert_epi32(hi, pen(5), 1);
    lo = _mm_insert_epi32(lo, pen(2), 2);
    hi = _mm_insert_epi32(hi, pen(6), 2);
    lo = _mm_insert_epi32(lo, pen(3), 3);
    hi = _mm_insert_epi32(hi, pen(7), 3);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

namespace nw_avx512 {

// Band 1 on 2 to 8 windows of the same read: the same scores and positions
// as the 16-lane kernel on each window.
void ck1many(const nwread &r, t_qscore bound, const uint8_t *const *windows, int n, int reach, t_qscore *score,
             int *position);

// Band 1 on one window, as the 16-lane kernel.
t_qscore ck1one(const nwread &r, t_qscore bound, const uint8_t *window, int &position, int reach);

}  // namespace nw_avx512
