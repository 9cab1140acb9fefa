#include "core/input/normrows.h"

#include <immintrin.h>

#include "core/base/simdtarget.h"
#include "core/input/penrows.h"
#include "core/input/shortnw_avx512.h"

namespace {

constexpr int A_ = 1, C_ = 2, G_ = 4, T_ = 8;

// Uncertainty of a base penalty x (0 to 30), 1/48 bit; the table runs on with
// 0 to 31 so that the vector form looks up two halves of 16.
constexpr uint8_t UNC[32] = {0, 13, 20, 24, 25, 25, 24, 22, 20, 18, 16, 14, 12, 10, 9, 8,
                             6, 5,  5,  4,  3,  3,  2,  2,  2,  1,  1,  1,  1,  1,  0, 0};
// The same for every byte penalty, 0 above 30: a look-up without a branch.
struct uncertaintyTable {
    uint8_t u[256] = {};
    constexpr uncertaintyTable() {
        for (int x = 0; x < 32; x++) u[x] = UNC[x];
    }
};
constexpr uncertaintyTable UNC_BYTE;
inline int uncOf(int x) { return UNC_BYTE.u[uint8_t(x)]; }

inline uint8_t lessLeast(int x, int mp) { return uint8_t(x > mp ? x - mp : 0); }

// Positions [from, n) one at a time.
inline void positions(uint8_t *pos0, ptrdiff_t stride, int from, int n, const uint8_t *least, uint8_t *unc) {
    auto row = [pos0, stride](int c) { return pos0 + c * stride; };
    const uint8_t *ra = row(A_), *rc = row(C_), *rg = row(G_), *rt = row(T_);
    for (int p = from; p < n; p++) {
        const int mp = least[p];
        const int u = uncOf(ra[p]) + uncOf(rc[p]) + uncOf(rg[p]) + uncOf(rt[p]);
        unc[p] = uint8_t(mp == 30 ? 96 : u < 96 ? u : 96);
        row(0)[p] = 255;
        if (mp > 0)
            for (int c = 1; c < 16; c++) row(c)[p] = lessLeast(row(c)[p], mp);
    }
}

}  // namespace

namespace normrows {

int uncertainty(int x) { return uncOf(x); }

void portable(uint8_t *pos0, ptrdiff_t stride, int n, const uint8_t *least, uint8_t *unc) {
    positions(pos0, stride, 0, n, least, unc);
}

void reversePortable(uint8_t *dst, const uint8_t *src, int n) { penrows::reverseRow(dst, src, n); }

void reverseRowsPortable(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, const uint8_t *from, int n) {
    for (int c = 1; c < 16; c++) penrows::reverseRow(dst0 + c * stride, src0 + from[c] * stride, n);
}

void scaleRowsPortable(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, int n, int sc) {
    for (int c = 1; c < 16; c++) penrows::scaleRow(dst0 + c * stride, src0 + c * stride, n, sc);
}

bool avx2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

TESK_AVX2_BEGIN

namespace {

inline __m256i load32(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void store32(uint8_t *p, __m256i x) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), x); }

// The uncertainties of 32 byte penalties: the low table for 0 to 15, the high
// one for 16 to 31, 0 from 32 on. A shuffle index with its top bit set gives
// 0; adding 0x70 with saturation sets it for every index from 16 on.
inline __m256i uncertainty32(__m256i x) {
    const __m256i low = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(UNC))),
                  high = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(UNC + 16)));
    const __m256i top = _mm256_set1_epi8(0x70);
    const __m256i lo = _mm256_shuffle_epi8(low, _mm256_adds_epu8(x, top));
    const __m256i hi = _mm256_shuffle_epi8(high, _mm256_adds_epu8(_mm256_sub_epi8(x, _mm256_set1_epi8(16)), top));
    return _mm256_or_si256(lo, hi);
}

// The 32 bytes of x in reverse order.
inline __m256i reverse32(__m256i x) {
    const __m256i backwards = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                               10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(x, backwards), _MM_SHUFFLE(1, 0, 3, 2));
}

}  // namespace

void reverseAvx2(uint8_t *dst, const uint8_t *src, int n) {
    if (n < 32) {
        penrows::reverseRow(dst, src, n);
        return;
    }
    int i = 0;
    for (; i + 32 <= n; i += 32) store32(dst + i, reverse32(load32(src + n - 32 - i)));
    // the last, partial block again as a whole block ending at n
    if (i < n) store32(dst + n - 32, reverse32(load32(src)));
}

void reverseRowsAvx2(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, const uint8_t *from, int n) {
    for (int c = 1; c < 16; c++) reverseAvx2(dst0 + c * stride, src0 + from[c] * stride, n);
}

void scaleRowsAvx2(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, int n, int sc) {
    if (n < 32) {
        scaleRowsPortable(dst0, src0, stride, n, sc);
        return;
    }
    // penrows::scale8 on 32 bytes: the halves widen and pack back within
    // their 128-bit lanes, so the bytes keep their order.
    const __m256i add = _mm256_set1_epi16(short(sc)),
                  mul = _mm256_set1_epi16(short(uint16_t(penrows::scaleMultiplier(sc))));
    const __m256i zero = _mm256_setzero_si256();
    auto scale32 = [&](__m256i x) {
        __m256i lo = _mm256_unpacklo_epi8(x, zero), hi = _mm256_unpackhi_epi8(x, zero);
        lo = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_add_epi16(lo, lo), add), mul);
        hi = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_add_epi16(hi, hi), add), mul);
        return _mm256_packus_epi16(lo, hi);
    };
    for (int c = 1; c < 16; c++) {
        uint8_t *const dst = dst0 + c * stride;
        const uint8_t *const src = src0 + c * stride;
        int i = 0;
        for (; i + 32 <= n; i += 32) store32(dst + i, scale32(load32(src + i)));
        if (i < n) store32(dst + n - 32, scale32(load32(src + n - 32)));
    }
}

// penrows::baseRowStats on 32 positions a block. The byte halves widen to
// 16 bits within their 128-bit lanes (positions 0-7 and 16-23 in lo, 8-15
// and 24-31 in hi), the same for every vector, and pack back in order; the
// byte before each position comes from the previous block's last across the
// lanes.
void baseRowStatsAvx2(const uint8_t *const rows[4], int n, uint8_t *least, uint8_t *excess, penrows::baseRowSums &out) {
    const __m256i zero = _mm256_setzero_si256(), ones = _mm256_set1_epi16(1);
    const __m256i third = _mm256_set1_epi16(short(0xAAAB));  // x / 3 = mulhi(x, 0xAAAB) >> 1 for 16-bit x
    alignas(32) static constexpr int8_t lanes[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                                     16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    const __m256i lane = _mm256_load_si256(reinterpret_cast<const __m256i *>(lanes));
    __m256i hsum[4], dsum[6], prev[4];
    for (int m = 0; m < 4; m++) hsum[m] = prev[m] = zero;
    for (int k = 0; k < 6; k++) dsum[k] = zero;
    static constexpr int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int b = 0; b < n; b += 32) {
        __m256i v[4];
        for (int m = 0; m < 4; m++) v[m] = load32(rows[m] + b);
        const __m256i mp = _mm256_min_epu8(_mm256_min_epu8(v[0], v[1]), _mm256_min_epu8(v[2], v[3]));
        store32(least + b, mp);
        // lanes of positions inside the read, and of those from position 1 on
        const int left = n - b < 32 ? n - b : 32;
        const __m256i in8 = _mm256_cmpgt_epi8(_mm256_set1_epi8(char(left)), lane);
        const __m256i di8 = b > 0 ? in8 : _mm256_andnot_si256(_mm256_cmpeq_epi8(lane, zero), in8);
        const __m256i diLo = _mm256_unpacklo_epi8(di8, di8), diHi = _mm256_unpackhi_epi8(di8, di8);
        __m256i cur[4], lo[4], hi[4], plo[4], phi[4];
        __m256i totLo = zero, totHi = zero;
        for (int m = 0; m < 4; m++) {
            cur[m] = _mm256_subs_epu8(v[m], mp);
            hsum[m] = _mm256_add_epi64(hsum[m], _mm256_sad_epu8(_mm256_and_si256(cur[m], in8), zero));
            // the excess penalties one position back: this block moved on by
            // a byte, the previous block's last byte in front
            const __m256i back = _mm256_alignr_epi8(cur[m], _mm256_permute2x128_si256(prev[m], cur[m], 0x21), 15);
            prev[m] = cur[m];
            lo[m] = _mm256_unpacklo_epi8(cur[m], zero);
            hi[m] = _mm256_unpackhi_epi8(cur[m], zero);
            plo[m] = _mm256_unpacklo_epi8(back, zero);
            phi[m] = _mm256_unpackhi_epi8(back, zero);
            totLo = _mm256_add_epi16(totLo, lo[m]);
            totHi = _mm256_add_epi16(totHi, hi[m]);
        }
        // the sum of the excess penalties is a + c + g + t - 4 least
        const __m256i exLo = _mm256_srli_epi16(_mm256_mulhi_epu16(totLo, third), 1);
        const __m256i exHi = _mm256_srli_epi16(_mm256_mulhi_epu16(totHi, third), 1);
        store32(excess + b, _mm256_packus_epi16(exLo, exHi));
        for (int k = 0; k < 6; k++) {
            const int x = pairs[k][0], y = pairs[k][1];
            const __m256i dl = _mm256_min_epi16(_mm256_add_epi16(plo[x], lo[y]), _mm256_add_epi16(plo[y], lo[x]));
            const __m256i dh = _mm256_min_epi16(_mm256_add_epi16(phi[x], hi[y]), _mm256_add_epi16(phi[y], hi[x]));
            const __m256i d = _mm256_add_epi16(_mm256_and_si256(dl, diLo), _mm256_and_si256(dh, diHi));  // at most 1020
            dsum[k] = _mm256_add_epi32(dsum[k], _mm256_madd_epi16(d, ones));
        }
    }
    for (int m = 0; m < 4; m++) {
        alignas(32) int64_t q[4];
        _mm256_store_si256(reinterpret_cast<__m256i *>(q), hsum[m]);
        out.homopolymer[m] = q[0] + q[1] + q[2] + q[3];
    }
    for (int k = 0; k < 6; k++) {
        alignas(32) int32_t q[8];
        _mm256_store_si256(reinterpret_cast<__m256i *>(q), dsum[k]);
        out.alternating[k] = int64_t(q[0]) + q[1] + q[2] + q[3] + q[4] + q[5] + q[6] + q[7];
    }
}

void avx2(uint8_t *pos0, ptrdiff_t stride, int n, const uint8_t *least, uint8_t *unc) {
    if (n < 32) {
        positions(pos0, stride, 0, n, least, unc);
        return;
    }
    auto row = [pos0, stride](int c) { return pos0 + c * stride; };
    const __m256i cap = _mm256_set1_epi8(96), thirty = _mm256_set1_epi8(30);
    // The uncertainties first, from the rows as they are; the last block ends
    // at n, over positions the blocks before may have had.
    auto uncertainties = [&](int at) {
        const __m256i u = _mm256_add_epi8(
            _mm256_add_epi8(uncertainty32(load32(row(A_) + at)), uncertainty32(load32(row(C_) + at))),
            _mm256_add_epi8(uncertainty32(load32(row(G_) + at)), uncertainty32(load32(row(T_) + at))));  // at most 100
        const __m256i mp = load32(least + at);
        store32(unc + at, _mm256_blendv_epi8(_mm256_min_epu8(u, cap), cap, _mm256_cmpeq_epi8(mp, thirty)));
    };
    int p = 0;
    for (; p + 32 <= n; p += 32) uncertainties(p);
    if (p < n) uncertainties(n - 32);
    // Then the rows less the least penalty; in the last block, ending at n,
    // the positions done before lose nothing more.
    const __m256i ones = _mm256_set1_epi8(char(255));
    auto normalise = [&](int at, __m256i mp) {
        store32(row(0) + at, ones);
        for (int c = 1; c < 16; c++) store32(row(c) + at, _mm256_subs_epu8(load32(row(c) + at), mp));
    };
    for (p = 0; p + 32 <= n; p += 32) normalise(p, load32(least + p));
    if (p < n) {
        const int done = p - (n - 32);  // lanes [0, done) of the last block were done
        alignas(32) static constexpr int8_t lanes[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                         11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                         22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
        const __m256i fresh = _mm256_cmpgt_epi8(_mm256_load_si256(reinterpret_cast<const __m256i *>(lanes)),
                                                _mm256_set1_epi8(char(done - 1)));
        normalise(n - 32, _mm256_and_si256(load32(least + n - 32), fresh));
    }
}

TESK_AVX2_END

bool avx512Supported() { return avx2Supported() && nw_avx512::runs(); }

TESK_AVX512_BEGIN

void reverseRowsAvx512(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, const uint8_t *from, int n) {
    if (n < 64) {
        reverseRowsAvx2(dst0, src0, stride, from, n);
        return;
    }
    // the 64 bytes of a block in reverse order by one byte permute (the
    // masked form with every byte on stands for the plain one, whose GCC 12
    // definition trips -Wuninitialized)
    alignas(64) static constexpr uint8_t backwards[64] = {
        63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42,
        41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20,
        19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};
    const __m512i order = _mm512_load_si512(backwards);
    auto reverse64 = [order](const uint8_t *p) {
        return _mm512_maskz_permutexvar_epi8(~__mmask64(0), order, _mm512_loadu_si512(p));
    };
    for (int c = 1; c < 16; c++) {
        uint8_t *const dst = dst0 + c * stride;
        const uint8_t *const src = src0 + from[c] * stride;
        int i = 0;
        for (; i + 64 <= n; i += 64) _mm512_storeu_si512(dst + i, reverse64(src + n - 64 - i));
        // the last, partial block again as a whole block ending at n
        if (i < n) _mm512_storeu_si512(dst + n - 64, reverse64(src));
    }
}

// baseRowStatsAvx2 on 64 positions a block, with room for every vector in
// a register.
void baseRowStatsAvx512(const uint8_t *const rows[4], int n, uint8_t *least, uint8_t *excess,
                        penrows::baseRowSums &out) {
    constexpr __mmask8 ALL8 = 0xFF;
    const __m512i zero = _mm512_setzero_si512(), ones = _mm512_set1_epi16(1);
    const __m512i third = _mm512_set1_epi16(short(0xAAAB));  // x / 3 = mulhi(x, 0xAAAB) >> 1 for 16-bit x
    __m512i hsum[4], dsum[6], prev[4];
    for (int m = 0; m < 4; m++) hsum[m] = prev[m] = zero;
    for (int k = 0; k < 6; k++) dsum[k] = zero;
    static constexpr int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int b = 0; b < n; b += 64) {
        __m512i v[4];
        for (int m = 0; m < 4; m++) v[m] = _mm512_loadu_si512(rows[m] + b);
        const __m512i mp = _mm512_min_epu8(_mm512_min_epu8(v[0], v[1]), _mm512_min_epu8(v[2], v[3]));
        _mm512_storeu_si512(least + b, mp);
        // lanes of positions inside the read, and of those from position 1 on
        const __mmask64 in = n - b >= 64 ? ~__mmask64(0) : (__mmask64(1) << (n - b)) - 1;
        const __m512i di8 = _mm512_movm_epi8(b > 0 ? in : in & ~__mmask64(1));
        const __m512i diLo = _mm512_unpacklo_epi8(di8, di8), diHi = _mm512_unpackhi_epi8(di8, di8);
        __m512i lo[4], hi[4], plo[4], phi[4];
        __m512i totLo = zero, totHi = zero;
        for (int m = 0; m < 4; m++) {
            const __m512i cur = _mm512_subs_epu8(v[m], mp);
            hsum[m] = _mm512_add_epi64(hsum[m], _mm512_sad_epu8(_mm512_maskz_mov_epi8(in, cur), zero));
            // the excess penalties one position back: this block moved on by
            // a byte, the previous block's last byte in front
            const __m512i back = _mm512_alignr_epi8(cur, _mm512_maskz_alignr_epi64(ALL8, cur, prev[m], 6), 15);
            prev[m] = cur;
            lo[m] = _mm512_unpacklo_epi8(cur, zero);
            hi[m] = _mm512_unpackhi_epi8(cur, zero);
            plo[m] = _mm512_unpacklo_epi8(back, zero);
            phi[m] = _mm512_unpackhi_epi8(back, zero);
            totLo = _mm512_add_epi16(totLo, lo[m]);
            totHi = _mm512_add_epi16(totHi, hi[m]);
        }
        // the sum of the excess penalties is a + c + g + t - 4 least
        const __m512i exLo = _mm512_srli_epi16(_mm512_mulhi_epu16(totLo, third), 1);
        const __m512i exHi = _mm512_srli_epi16(_mm512_mulhi_epu16(totHi, third), 1);
        _mm512_storeu_si512(excess + b, _mm512_packus_epi16(exLo, exHi));
        for (int k = 0; k < 6; k++) {
            const int x = pairs[k][0], y = pairs[k][1];
            const __m512i dl = _mm512_min_epi16(_mm512_add_epi16(plo[x], lo[y]), _mm512_add_epi16(plo[y], lo[x]));
            const __m512i dh = _mm512_min_epi16(_mm512_add_epi16(phi[x], hi[y]), _mm512_add_epi16(phi[y], hi[x]));
            const __m512i d = _mm512_add_epi16(_mm512_and_si512(dl, diLo), _mm512_and_si512(dh, diHi));  // at most 1020
            dsum[k] = _mm512_add_epi32(dsum[k], _mm512_madd_epi16(d, ones));
        }
    }
    for (int m = 0; m < 4; m++) {
        alignas(64) int64_t q[8];
        _mm512_store_si512(q, hsum[m]);
        int64_t t = 0;
        for (int i = 0; i < 8; i++) t += q[i];
        out.homopolymer[m] = t;
    }
    for (int k = 0; k < 6; k++) {
        alignas(64) int32_t q[16];
        _mm512_store_si512(q, dsum[k]);
        int64_t t = 0;
        for (int i = 0; i < 16; i++) t += q[i];
        out.alternating[k] = t;
    }
}

void scaleRowsAvx512(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, int n, int sc) {
    if (n < 64) {
        scaleRowsAvx2(dst0, src0, stride, n, sc);
        return;
    }
    // scaleRowsAvx2 on 64 bytes: the halves widen and pack back within their
    // 128-bit lanes, so the bytes keep their order.
    const __m512i add = _mm512_set1_epi16(short(sc)),
                  mul = _mm512_set1_epi16(short(uint16_t(penrows::scaleMultiplier(sc))));
    const __m512i zero = _mm512_setzero_si512();
    auto scale64 = [&](const uint8_t *p) {
        const __m512i x = _mm512_loadu_si512(p);
        __m512i lo = _mm512_unpacklo_epi8(x, zero), hi = _mm512_unpackhi_epi8(x, zero);
        lo = _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_add_epi16(lo, lo), add), mul);
        hi = _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_add_epi16(hi, hi), add), mul);
        return _mm512_packus_epi16(lo, hi);
    };
    for (int c = 1; c < 16; c++) {
        uint8_t *const dst = dst0 + c * stride;
        const uint8_t *const src = src0 + c * stride;
        int i = 0;
        for (; i + 64 <= n; i += 64) _mm512_storeu_si512(dst + i, scale64(src + i));
        if (i < n) _mm512_storeu_si512(dst + n - 64, scale64(src + n - 64));
    }
}

TESK_AVX512_END

namespace {

// Chosen once, while the program loads.
const bool loadavx2 = avx2Supported(), loadavx512 = avx512Supported();

}  // namespace

void fill(uint8_t *pos0, ptrdiff_t stride, int n, const uint8_t *least, uint8_t *unc) {
    if (loadavx2) avx2(pos0, stride, n, least, unc);
    else portable(pos0, stride, n, least, unc);
}

void baseRowStats(const uint8_t *const rows[4], int n, uint8_t *least, uint8_t *excess, penrows::baseRowSums &out) {
    if (loadavx512) baseRowStatsAvx512(rows, n, least, excess, out);
    else if (loadavx2) baseRowStatsAvx2(rows, n, least, excess, out);
    else penrows::baseRowStats(rows, n, least, excess, out);
}

void reverse(uint8_t *dst, const uint8_t *src, int n) {
    if (loadavx2) reverseAvx2(dst, src, n);
    else reversePortable(dst, src, n);
}

void reverseRows(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, const uint8_t *from, int n) {
    if (loadavx512) reverseRowsAvx512(dst0, src0, stride, from, n);
    else if (loadavx2) reverseRowsAvx2(dst0, src0, stride, from, n);
    else reverseRowsPortable(dst0, src0, stride, from, n);
}

void scaleRows(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, int n, int sc) {
    if (loadavx512) scaleRowsAvx512(dst0, src0, stride, n, sc);
    else if (loadavx2) scaleRowsAvx2(dst0, src0, stride, n, sc);
    else scaleRowsPortable(dst0, src0, stride, n, sc);
}

}  // namespace normrows
