// The rest of a 16-lane candidate check (bands 1 to 7) where no gap can pay
// off, shared by the builds of the kernels that finish one window alone.
//
// From a step on, with the lane state M and D, every alignment either stays
// on its lane with no gap, costing S_j = M_j plus the penalties still ahead on
// lane j, or opens a gap or goes on from a deletion, costing at least
// LB = min(min M + G, min D), G the cheapest gap (P0 + P1 or P0 + P2), as no
// cost is negative. Where min S < LB the lanes the kernel ends with are at or
// above min S, and at it exactly where S_j is: the lowest lane of the smallest
// value and that value are those of S, so the dynamic program need not run.
// Where both min S and LB reach the limit T no lane ends below it. S is a
// running sum, one saturating add a step rather than the kernel's chain of
// dependent steps, and it only grows: the pass stops once every lane reached
// min(LB, T), the window then having no alignment (LB >= T) or the kernel
// running after all (LB < T). Saturation keeps this exact: a sum below 255
// is the true sum, and one at 255 settles nothing.
#pragma once

#include <emmintrin.h>

#include <cstdint>

// rows: the read's penalty rows at read position 0 (code c's row at
// rows + 2048 * c); L: the read's length; window: its bases, steps = L + 2a of
// them used; t: the next step, M and D the lane state before it (every lane
// outside the band at 255 in both, and D's lane 0). G: the cheapest gap, T the
// limit. Returns true with the lanes at the end in out (all at or above T when
// the window has no alignment), false when the kernel must run from step t.
static inline __attribute__((always_inline)) bool ungappedrest(const uint8_t *rows, int L, const uint8_t *window,
                                                               int steps, int t, __m128i M, __m128i D, int G, int T,
                                                               uint8_t *out) {
    // LB and X = min(LB, T), from the lowest of min(M_j + G, D_j)
    __m128i b = _mm_min_epu8(_mm_adds_epu8(M, _mm_set1_epi8(char(G))), D);
    b = _mm_min_epu8(b, _mm_srli_si128(b, 8));
    b = _mm_min_epu8(b, _mm_srli_si128(b, 4));
    b = _mm_min_epu8(b, _mm_srli_si128(b, 2));
    b = _mm_min_epu8(b, _mm_srli_si128(b, 1));
    const int lb = _mm_cvtsi128_si32(b) & 255, X = lb < T ? lb : T;
    const __m128i Xv = _mm_set1_epi8(char(X));
    // step u pairs window base steps - 1 - u with read position L - 1 - u in lane 0
    const uint8_t *const at = rows + (L - 1), *const last = window + (steps - 1);
    auto pen = [&](int u) __attribute__((always_inline)) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at - u + ((last[-u] & 15) << 11)));
    };
    // every lane at or above X
    auto reached = [&](__m128i S) __attribute__((always_inline)) {
        return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(S, Xv), S)) == 0xFFFF;
    };
    __m128i S = M;
    bool done = false;
    for (; t + 4 <= steps; t += 4) {
        S = _mm_adds_epu8(S, _mm_adds_epu8(_mm_adds_epu8(pen(t), pen(t + 1)), _mm_adds_epu8(pen(t + 2), pen(t + 3))));
        if (reached(S)) {
            done = true;
            break;
        }
    }
    if (!done) {
        for (; t < steps; t++) S = _mm_adds_epu8(S, pen(t));
        done = reached(S);
    }
    if (done && X < T) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), S);
    return true;
}
