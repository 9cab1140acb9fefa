// Whole-row operations on a read's byte penalty rows, 16 positions at a time
// with SSE2 (which every x86-64 processor has): the reversed copy of the
// reverse complement, the division by the score scale, the statistics of the
// four base rows, the 2-bit base calls and the reverse complement of plain
// base letters. None writes outside dst[0, n); dst and src must not
// overlap.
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

// Statistics of the four base rows A, C, G, T over positions [0, n): per
// position the least of the four penalties and the mean excess of the other
// three, floor((a + c + g + t - 4 least) / 3); over the read the sums of each
// base's penalty above the least (homopolymer sums, in the order A C G T) and,
// for the base pairs AC AG AT CG CT GT, the sums from position 1 on of the
// cheaper of the two alternations, min(x[p-1] + y[p], y[p-1] + x[p]), taken on
// the same excess penalties. The rows are read 16 bytes at a time, so up to 15
// bytes past position n - 1 must be readable (their values do not matter);
// least and excess receive whole blocks of 16 (room for n rounded up to 16).
struct baseRowSums {
    int64_t homopolymer[4];
    int64_t alternating[6];
};

inline void baseRowStats(const uint8_t *const rows[4], int n, uint8_t *least, uint8_t *excess, baseRowSums &out) {
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    const __m128i third = _mm_set1_epi16(short(0xAAAB));  // x / 3 = mulhi(x, 0xAAAB) >> 1 for 16-bit x
    const __m128i lanesLo = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7),
                  lanesHi = _mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i end = _mm_set1_epi16(short(n));
    __m128i hsum[4], dsum[6], prev[4];
    for (int m = 0; m < 4; m++) hsum[m] = prev[m] = zero;
    for (int k = 0; k < 6; k++) dsum[k] = zero;
    static constexpr int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int b = 0; b < n; b += 16) {
        __m128i v[4];
        for (int m = 0; m < 4; m++) v[m] = load16(rows[m] + b);
        const __m128i mp = _mm_min_epu8(_mm_min_epu8(v[0], v[1]), _mm_min_epu8(v[2], v[3]));
        store16(least + b, mp);
        // lanes of positions inside the read, and of those from position 1 on
        const __m128i at = _mm_set1_epi16(short(b));
        const __m128i idxLo = _mm_add_epi16(at, lanesLo), idxHi = _mm_add_epi16(at, lanesHi);
        const __m128i inLo = _mm_cmpgt_epi16(end, idxLo), inHi = _mm_cmpgt_epi16(end, idxHi);
        const __m128i in8 = _mm_packs_epi16(inLo, inHi);
        const __m128i diLo = _mm_and_si128(inLo, _mm_cmpgt_epi16(idxLo, zero));
        const __m128i diHi = _mm_and_si128(inHi, _mm_cmpgt_epi16(idxHi, zero));
        __m128i cur[4], lo[4], hi[4], plo[4], phi[4];
        __m128i totLo = zero, totHi = zero;
        for (int m = 0; m < 4; m++) {
            cur[m] = _mm_subs_epu8(v[m], mp);
            hsum[m] = _mm_add_epi64(hsum[m], _mm_sad_epu8(_mm_and_si128(cur[m], in8), zero));
            // the excess penalties one position back: this block shifted by a
            // byte, the previous block's last byte in front
            const __m128i back = _mm_or_si128(_mm_slli_si128(cur[m], 1), _mm_srli_si128(prev[m], 15));
            prev[m] = cur[m];
            lo[m] = _mm_unpacklo_epi8(cur[m], zero);
            hi[m] = _mm_unpackhi_epi8(cur[m], zero);
            plo[m] = _mm_unpacklo_epi8(back, zero);
            phi[m] = _mm_unpackhi_epi8(back, zero);
            totLo = _mm_add_epi16(totLo, lo[m]);
            totHi = _mm_add_epi16(totHi, hi[m]);
        }
        // the sum of the excess penalties is a + c + g + t - 4 least
        const __m128i exLo = _mm_srli_epi16(_mm_mulhi_epu16(totLo, third), 1);
        const __m128i exHi = _mm_srli_epi16(_mm_mulhi_epu16(totHi, third), 1);
        store16(excess + b, _mm_packus_epi16(exLo, exHi));
        for (int k = 0; k < 6; k++) {
            const int x = pairs[k][0], y = pairs[k][1];
            const __m128i dl = _mm_min_epi16(_mm_add_epi16(plo[x], lo[y]), _mm_add_epi16(plo[y], lo[x]));
            const __m128i dh = _mm_min_epi16(_mm_add_epi16(phi[x], hi[y]), _mm_add_epi16(phi[y], hi[x]));
            const __m128i d = _mm_add_epi16(_mm_and_si128(dl, diLo), _mm_and_si128(dh, diHi));  // at most 1020
            dsum[k] = _mm_add_epi32(dsum[k], _mm_madd_epi16(d, ones));
        }
    }
    for (int m = 0; m < 4; m++)
        out.homopolymer[m] = _mm_cvtsi128_si64(hsum[m]) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(hsum[m], hsum[m]));
    for (int k = 0; k < 6; k++) {
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), dsum[k]);
        out.alternating[k] = int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    }
}

// The 2-bit base call of each position i < n from the four base rows A, C, G,
// T: a position whose zero penalties are those of C alone (or of A and C)
// is called cv, of G alone (or A and G) gv, of T alone (or A and T) tv, any
// other 0. Rows are read, and calls written, in whole blocks of 16 (up to 15
// bytes past position n - 1).
// The calls of 16 positions whose C, G and T penalties are c, g and t and
// whose least penalty is best: cval where C alone has the least (or A and C),
// gval for G, tval for T, 0 otherwise.
inline __m128i calls16(__m128i c, __m128i g, __m128i t, __m128i best, __m128i cval, __m128i gval, __m128i tval) {
    const __m128i zc = _mm_cmpeq_epi8(c, best), zg = _mm_cmpeq_epi8(g, best), zt = _mm_cmpeq_epi8(t, best);
    const __m128i onlyC = _mm_andnot_si128(_mm_or_si128(zg, zt), zc);
    const __m128i onlyG = _mm_andnot_si128(_mm_or_si128(zc, zt), zg);
    const __m128i onlyT = _mm_andnot_si128(_mm_or_si128(zc, zg), zt);
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(onlyC, cval), _mm_and_si128(onlyG, gval)),
                        _mm_and_si128(onlyT, tval));
}

inline void baseCalls(const uint8_t *const rows[4], int n, uint8_t cv, uint8_t gv, uint8_t tv, uint8_t *calls) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i cval = _mm_set1_epi8(char(cv)), gval = _mm_set1_epi8(char(gv)), tval = _mm_set1_epi8(char(tv));
    for (int b = 0; b < n; b += 16)
        store16(calls + b,
                calls16(load16(rows[1] + b), load16(rows[2] + b), load16(rows[3] + b), zero, cval, gval, tval));
}

// dst[i] = the complement letter of src[n - 1 - i] for i < n when every
// letter is A, C, G, T or N (upper case), and true; false, with dst[0, n)
// unspecified, when some other character occurs. A and T differ in the bits
// 0x15, C and G in 0x04; N is its own complement.
inline bool revcompPlain(uint8_t *dst, const uint8_t *src, int n) {
    auto block = [](__m128i x, bool &ok) {
        const __m128i isA = _mm_cmpeq_epi8(x, _mm_set1_epi8('A')), isT = _mm_cmpeq_epi8(x, _mm_set1_epi8('T'));
        const __m128i isC = _mm_cmpeq_epi8(x, _mm_set1_epi8('C')), isG = _mm_cmpeq_epi8(x, _mm_set1_epi8('G'));
        const __m128i at = _mm_or_si128(isA, isT), cg = _mm_or_si128(isC, isG);
        const __m128i known = _mm_or_si128(_mm_or_si128(at, cg), _mm_cmpeq_epi8(x, _mm_set1_epi8('N')));
        ok = ok && _mm_movemask_epi8(known) == 0xFFFF;
        const __m128i flip =
            _mm_or_si128(_mm_and_si128(at, _mm_set1_epi8(0x15)), _mm_and_si128(cg, _mm_set1_epi8(0x04)));
        return _mm_xor_si128(reverse16(x), reverse16(flip));
    };
    bool ok = true;
    if (n < 16) {
        alignas(16) uint8_t in[16] = {}, out[16];
        for (int i = 0; i < n; i++) in[16 - n + i] = src[i];  // the letters at the end, N before them
        for (int i = 0; i < 16 - n; i++) in[i] = 'N';
        _mm_store_si128(reinterpret_cast<__m128i *>(out),
                        block(_mm_load_si128(reinterpret_cast<const __m128i *>(in)), ok));
        for (int i = 0; i < n; i++) dst[i] = out[i];
        return ok;
    }
    int i = 0;
    for (; i + 16 <= n && ok; i += 16) store16(dst + i, block(load16(src + n - 16 - i), ok));
    // the last, partial block again as a whole block ending at n
    if (i < n && ok) store16(dst + n - 16, block(load16(src), ok));
    return ok;
}

}  // namespace penrows
