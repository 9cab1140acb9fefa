// AVX-512 candidate kernels. The 32-lane kernel of band 15 is bound by the
// latency of its insertion chain (five dependent shift, add and minimum
// levels a step); here a 128-bit chunk of each vector holds 16 lanes of one
// window, so its lane shifts are in-chunk byte aligns, the chain starts with
// four insertions side by side, and up to four windows advance together.
#include "core/input/shortnw_avx512.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>

#include "core/input/shortnw_ungapped.h"

namespace nw_avx512 {

namespace {

bool detect() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) return false;
    // XCR0: SSE, AVX, opmask, upper halves of ZMM0-15 and ZMM16-31 all saved
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 0xE6) != 0xE6) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) && (b & bit_AVX512F) && (b & bit_AVX512BW) && (b & bit_AVX512VL) && (c & bit_AVX512VBMI);
}

inline int sat8(int x) { return x > 255 ? 255 : x; }

}  // namespace

bool runs() {
    static const bool r = detect();
    return r;
}

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")
#endif

namespace {

typedef __m512i V;

// Vectors of CH 128-bit chunks (1, 2 or 4) for ck15, one window in each.
struct chunks1 {
    typedef __m128i T;
    static constexpr int CH = 1;
    typedef __mmask16 K;
    static T set1(int x) { return _mm_set1_epi8(char(x)); }
    static T zero() { return _mm_setzero_si128(); }
    static T adds(T a, T b) { return _mm_adds_epu8(a, b); }
    static T min(T a, T b) { return _mm_min_epu8(a, b); }
    static T mmin(T s, K k, T a, T b) { return _mm_mask_min_epu8(s, k, a, b); }
    template <int S> static T align(T hi, T lo) { return _mm_alignr_epi8(hi, lo, S); }
    static T malign15(T s, K k, T hi, T lo) { return _mm_mask_alignr_epi8(s, k, hi, lo, 15); }
    static T blend(K k, T a, T b) { return _mm_mask_blend_epi8(k, a, b); }
    static K below(T a, T b) { return _mm_cmplt_epu8_mask(a, b); }
    // bit i: whether chunk i of a mask has a bit set
    static unsigned any(K m) { return m != 0; }
    static void store(uint8_t *p, T x) { _mm_store_si128(reinterpret_cast<__m128i *>(p), x); }
    static T rows(const uint8_t *q0, const uint8_t *, const uint8_t *, const uint8_t *) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q0));
    }
    // the same 16 lanes in every chunk
    static T chunk(__m128i x) { return x; }
    // lane 0 of each chunk to bytes 0 to CH - 1
    static uint32_t lanes0(T x) { return uint32_t(_mm_cvtsi128_si32(x)); }
    // byte i of b in every lane of chunk i
    static T perchunk(uint32_t b) { return _mm_set1_epi8(char(b)); }
};
struct chunks2 {
    typedef __m256i T;
    static constexpr int CH = 2;
    typedef __mmask32 K;
    static T set1(int x) { return _mm256_set1_epi8(char(x)); }
    static T zero() { return _mm256_setzero_si256(); }
    static T adds(T a, T b) { return _mm256_adds_epu8(a, b); }
    static T min(T a, T b) { return _mm256_min_epu8(a, b); }
    static T mmin(T s, K k, T a, T b) { return _mm256_mask_min_epu8(s, k, a, b); }
    template <int S> static T align(T hi, T lo) { return _mm256_alignr_epi8(hi, lo, S); }
    static T malign15(T s, K k, T hi, T lo) { return _mm256_mask_alignr_epi8(s, k, hi, lo, 15); }
    static T blend(K k, T a, T b) { return _mm256_mask_blend_epi8(k, a, b); }
    static K below(T a, T b) { return _mm256_cmplt_epu8_mask(a, b); }
    static unsigned any(K m) { return unsigned((m & 0xFFFF) != 0) | unsigned((m >> 16) != 0) << 1; }
    static void store(uint8_t *p, T x) { _mm256_store_si256(reinterpret_cast<__m256i *>(p), x); }
    static T rows(const uint8_t *q0, const uint8_t *q1, const uint8_t *, const uint8_t *) {
        const T p = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q0)));
        return _mm256_inserti128_si256(p, _mm_loadu_si128(reinterpret_cast<const __m128i *>(q1)), 1);
    }
    static T chunk(__m128i x) { return _mm256_broadcastsi128_si256(x); }
    static uint32_t lanes0(T x) {
        const uint32_t lo = uint32_t(_mm256_cvtsi256_si32(x)) & 255;
        return lo | uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(x, 1)) & 255) << 8;
    }
    static T perchunk(uint32_t b) {
        return _mm256_shuffle_epi8(_mm256_set1_epi32(int(b)), _mm256_set_m128i(_mm_set1_epi8(1), _mm_setzero_si128()));
    }
};
struct chunks4 {
    typedef __m512i T;
    static constexpr int CH = 4;
    typedef __mmask64 K;
    static T set1(int x) { return _mm512_set1_epi8(char(x)); }
    static T zero() { return _mm512_setzero_si512(); }
    static T adds(T a, T b) { return _mm512_adds_epu8(a, b); }
    static T min(T a, T b) { return _mm512_min_epu8(a, b); }
    static T mmin(T s, K k, T a, T b) { return _mm512_mask_min_epu8(s, k, a, b); }
    template <int S> static T align(T hi, T lo) { return _mm512_alignr_epi8(hi, lo, S); }
    static T malign15(T s, K k, T hi, T lo) { return _mm512_mask_alignr_epi8(s, k, hi, lo, 15); }
    static T blend(K k, T a, T b) { return _mm512_mask_blend_epi8(k, a, b); }
    static K below(T a, T b) { return _mm512_cmplt_epu8_mask(a, b); }
    static unsigned any(K m) {
        // each chunk's bits folded onto its lowest, then bits 0, 16, 32 and
        // 48 multiplied onto 45 to 48 (the other products land elsewhere,
        // none on another, so nothing carries)
        uint64_t x = m | m >> 8;
        x |= x >> 4;
        x |= x >> 2;
        x = (x | x >> 1) & 0x0001000100010001ull;
        return unsigned(x * (1ull << 45 | 1ull << 30 | 1ull << 15 | 1ull) >> 45) & 15;
    }
    static void store(uint8_t *p, T x) { _mm512_store_si512(p, x); }
    static T rows(const uint8_t *q0, const uint8_t *q1, const uint8_t *q2, const uint8_t *q3) {
        T p = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q0)));
        p = _mm512_mask_broadcast_i32x4(p, 0x00F0, _mm_loadu_si128(reinterpret_cast<const __m128i *>(q1)));
        p = _mm512_mask_broadcast_i32x4(p, 0x0F00, _mm_loadu_si128(reinterpret_cast<const __m128i *>(q2)));
        return _mm512_mask_broadcast_i32x4(p, 0xF000, _mm_loadu_si128(reinterpret_cast<const __m128i *>(q3)));
    }
    static T chunk(__m128i x) { return _mm512_maskz_broadcast_i32x4(0xFFFF, x); }
    static uint32_t lanes0(T x) {
        const T idx = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30201000);
        return uint32_t(_mm512_cvtsi512_si32(_mm512_permutex2var_epi8(x, idx, x)));
    }
    static T perchunk(uint32_t b) {
        const T idx =
            _mm512_set_epi32(0x03030303, 0x03030303, 0x03030303, 0x03030303, 0x02020202, 0x02020202, 0x02020202,
                             0x02020202, 0x01010101, 0x01010101, 0x01010101, 0x01010101, 0, 0, 0, 0);
        return _mm512_shuffle_epi8(_mm512_set1_epi32(int(b)), idx);
    }
};

// Band 15 on up to W::CH windows, one in each 128-bit chunk of two vectors:
// the first holds lanes 0 to 15 of every window, the second lanes 16 to 31.
// Every shift of the insertion chain is then an in-chunk byte align against
// the vector above (one cycle) or, for 16 lanes, the vector above itself,
// where a window in a 256-bit half needs a cross-lane byte permute (several
// cycles) on each of its dependent levels. Idle chunks repeat a window and
// their results are dropped; per window the steps, the tracking of
// overhanging read ends and the early exit are those of the 32-lane kernel,
// and past the read's first base a window also stops once its result can no
// longer change (the same result as the steps to the end).
template <class W> void ck15(const nwread &r, t_qscore bound, const uint8_t *const *windows, int n, int reach,
                             t_qscore *score, int *position) {
    typedef typename W::T V;
    constexpr int a = 15, C = W::CH;
    const int L = r.length, steps = L + 2 * a;
    const int p0 = r.gapOpenScaled, p1 = r.gapExtendScaled, p2 = r.gapExtendRewardScaled;
    const V P0 = W::set1(sat8(p0)), P0P2 = W::set1(sat8(p0 + p2));
    const V P0P2x2 = W::set1(sat8(p0 + 2 * p2)), P0P2x3 = W::set1(sat8(p0 + 3 * p2));
    const V P0P2x4 = W::set1(sat8(p0 + 4 * p2));
    const V P2 = W::set1(sat8(p2));
    const V P2x4 = W::set1(sat8(4 * p2)), P2x8 = W::set1(sat8(8 * p2));
    const V P2x16 = W::set1(sat8(16 * p2)), P1 = W::set1(sat8(p1));
    const V P0P1 = W::set1(sat8(p0 + p1));
    const V lim = W::set1(shortnw::limit(bound, reach, r.scale));
    const V ones = W::set1(255);
    // lane 0 of each chunk to bytes 0 to 3
    // lane 31 (15 of each chunk of the upper vector) lies outside the band
    constexpr typename W::K chunk0 = typename W::K(0x0001000100010001ull), inband = typename W::K(~(chunk0 << 15));
    // The read's 3' end hanging past the alignment: the top lane's bound
    // P0 + P2, growing by P2 a step from step 2a on, reaches lane j as an
    // insertion of 2a - j more read bases. It enters each lane on its own,
    // apart from the insertion chains, which then start from E alone.
    V fed0, fed1;
    {
        // (2a - j) * P2 + P0 + P2 on 16 bits, saturated to 8 (cheaper per
        // call than a loop over the lanes); lane 31 at 255
        const __m512i down = _mm512_set_epi16(-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                              20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30);
        const __m512i sum =
            _mm512_add_epi16(_mm512_mullo_epi16(down, _mm512_set1_epi16(short(p2))), _mm512_set1_epi16(short(p0 + p2)));
        const __m256i fed =
            _mm256_mask_blend_epi8(1u << 31, _mm512_maskz_cvtusepi16_epi8(~0u, sum), _mm256_set1_epi8(char(255)));
        fed0 = W::chunk(_mm256_castsi256_si128(fed));
        fed1 = W::chunk(_mm256_extracti128_si256(fed, 1));
    }

    const uint8_t *w[C];
    for (int i = 0; i < C; i++) w[i] = windows[i < n ? i : 0];
    const uint8_t *const spen = &r.spen[0][0] + 32;
    V M0 = W::zero(), M1 = W::blend(inband, ones, W::zero()), D0 = ones, D1 = ones;
    int F[C], Flim[C], Fpos[C];
    unsigned live = (1u << n) - 1;
    for (int i = 0; i < C; i++) {
        F[i] = 9999;
        Flim[i] = 255 - p2;
        Fpos[i] = 0;
        if (i < n) position[i] = 0;
    }
    alignas(64) uint8_t buf[2][16 * C];
    // One step; X0: lane 0 of min(E + P0, I) of each window, which the 5'
    // overhangs read.
    V X0;
    auto step = [&]<bool OVER>(int t) __attribute__((always_inline)) {
        const int x = steps - 1 - t;
        const uint8_t *q = spen + (L - 1 - t);
        const uint8_t *q0 = q + ((w[0][x] & 15) << 11), *q1 = q + ((w[C > 1][x] & 15) << 11);
        const uint8_t *q2 = q + ((w[C > 2 ? 2 : 0][x] & 15) << 11), *q3 = q + ((w[C > 2 ? 3 : 0][x] & 15) << 11);
        auto rows = [&](int off) __attribute__((always_inline)) {
            return W::rows(q0 + off, q1 + off, q2 + off, q3 + off);
        };
        const V E0 = W::min(D0, W::adds(M0, rows(0)));
        const V E1 = W::min(D1, W::adds(M1, rows(16)));
        // Insertions of 1 to 4 read bases side by side, then chains of 4, 8
        // and 16 more: 1 to 32 bases, as the 32-lane kernel's chain of one
        // and doublings from 16 down, in fewer dependent levels (the step's
        // latency). Minima of the same saturating sums of nonnegative terms,
        // so the same values.
        auto first4 = [&](V hi, V lo) __attribute__((always_inline)) {
            const V i1 = W::adds(W::template align<1>(hi, lo), P0P2);
            const V i2 = W::adds(W::template align<2>(hi, lo), P0P2x2);
            const V i3 = W::adds(W::template align<3>(hi, lo), P0P2x3);
            const V i4 = W::adds(W::template align<4>(hi, lo), P0P2x4);
            return W::min(W::min(i1, i2), W::min(i3, i4));
        };
        V I0 = first4(E1, E0), I1 = first4(ones, E1);
        I0 = W::min(I0, W::adds(W::template align<4>(I1, I0), P2x4));
        I1 = W::min(I1, W::adds(W::template align<4>(ones, I1), P2x4));
        I0 = W::min(I0, W::adds(W::template align<8>(I1, I0), P2x8));
        I1 = W::min(I1, W::adds(W::template align<8>(ones, I1), P2x8));
        I0 = W::min(I0, W::adds(I1, P2x16));
        M0 = W::min(W::min(E0, fed0), I0);
        M1 = W::mmin(ones, inband, W::min(E1, fed1), I1);
        const V Dt0 = W::min(W::adds(D0, P1), W::adds(E0, P0P1));
        const V Dt1 = W::min(W::adds(D1, P1), W::adds(E1, P0P1));
        D0 = W::template align<15>(Dt0, ones);
        D1 = W::malign15(ones, inband, Dt1, Dt0);
        if constexpr (OVER) X0 = W::min(W::min(W::adds(E0, P0), fed0), I0);
    };
    auto grow = [&]() __attribute__((always_inline)) {
        fed0 = W::adds(fed0, P2);
        fed1 = W::adds(fed1, P2);
    };
    // The read's 5' end hanging before the window: lane 0 stops with its
    // base remaining read bases charged as an insertion.
    auto overhang = [&](int t) __attribute__((always_inline)) {
        const int x = steps - 1 - t, base = L - 1 - t;
        const uint32_t x0s = W::lanes0(X0);
        for (int i = 0; i < C; i++) {
            if ((w[i][x] & 15) == 0) continue;
            const int cand = int(x0s >> (8 * i) & 255) + base * p2;
            if (cand < Flim[i]) {
                F[i] = Flim[i] = cand;
                Fpos[i] = x;
            }
        }
    };
    // Windows whose lanes all reached the limit are done with their F; the
    // others go on. Returns whether none is left.
    auto ended = [&]() __attribute__((always_inline)) {
        const uint64_t below = W::below(M0, lim) | W::below(M1, lim);
        unsigned done = 0;
        for (int i = 0; i < C; i++) done |= (uint16_t(below >> (16 * i)) == 0 ? 1u : 0u) << i;
        for (unsigned e = done & live; e; e &= e - 1) {
            const int i = __builtin_ctz(e);
            score[i] = F[i] < 9999 ? -F[i] * r.scale : shortnw::NOALIGN;
        }
        live &= ~done;
        return live == 0;
    };
    // Steps up to tend while the read's 5' end is ahead, as in the 32-lane
    // kernel: GROW, the top lane's bound grows; OVER, 5' overhangs are
    // candidates (only once base * P2 < 255 - P2, from step tov on). Without
    // them F does not change, so the exit is tested every two steps: a window
    // past its limit stays there, and its F is the one it had at the limit.
    int t = 0;
    auto segment = [&]<bool GROW, bool OVER>(int tend) __attribute__((always_inline)) {
        if constexpr (!OVER) {
            for (; t + 1 < tend; t += 2) {
                step.template operator()<false>(t);
                if constexpr (GROW) grow();
                step.template operator()<false>(t + 1);
                if constexpr (GROW) grow();
                if (ended()) return true;
            }
        }
        for (; t < tend; t++) {
            step.template operator()<OVER>(t);
            if constexpr (GROW) grow();
            if constexpr (OVER) overhang(t);
            if (ended()) return true;
        }
        return false;
    };
    const int tov = p2 > 0 ? std::max(0, L - 1 - (254 - p2) / p2) : 0;
    const int tA = L - 1, tg = std::min(2 * a, tA), to = std::min(tov, tA);
    const bool early =
        tg <= to ? segment.template operator()<false, false>(tg) || segment.template operator()<true, false>(to) ||
                       segment.template operator()<true, true>(tA)
                 : segment.template operator()<false, false>(to) || segment.template operator()<false, true>(tg) ||
                       segment.template operator()<true, true>(tA);
    if (early) return;
    // lane j of window i
    auto lane = [&](int i, int j) __attribute__((always_inline)) { return int(buf[j >> 4][16 * i + (j & 15)]); };
    // Once lanes 0 to j are complete, a window is settled when no lane holds
    // less than its F and a complete lane stays below the limit: every later
    // value is a lane's or the top lane's bound plus nonnegative terms, so F
    // and Fpos no longer change, and a complete lane (penalty 0 past the
    // read) never rises, so the limit never ends the window (which would
    // report position 0). The steps to the end would give this F and Fpos.
    // (fb: F of window i in byte i; at most 255 once lane 0 is complete)
    uint32_t fb = 0;
    for (int i = 0; i < C; i++) fb |= uint32_t(std::min(F[i], 255)) << (8 * i);
    auto settled = [&](int j) __attribute__((always_inline)) {
        const V Fv = W::perchunk(fb);
        constexpr uint64_t rep = 0x0001000100010001ull;
        const typename W::K done0 = typename W::K((j >= 15 ? 0xFFFFu : (2u << j) - 1) * rep);
        const typename W::K done1 = typename W::K((j >= 16 ? (2u << (j - 16)) - 1 : 0u) * rep);
        const unsigned s = ~W::any(W::below(M0, Fv) | W::below(M1, Fv)) &
                           W::any((W::below(M0, lim) & done0) | (W::below(M1, lim) & done1));
        for (unsigned e = s & live; e; e &= e - 1) {
            const int i = __builtin_ctz(e);
            score[i] = -F[i] * r.scale;
            position[i] = Fpos[i];
        }
        live &= ~s;
        return live == 0;
    };
    for (; t < steps; t++) {
        step.template operator()<false>(t);
        if (t >= 2 * a) grow();
        // the lane that just used the read's first base holds a complete
        // alignment (t < steps, so j <= 2a)
        const int j = t - (L - 1), x = steps - 1 - t;
        W::store(buf[0], M0);
        W::store(buf[1], M1);
        for (int i = 0; i < C; i++) {
            const int val = lane(i, j);
            if (val < F[i]) {
                F[i] = val;
                Fpos[i] = x;
                fb = (fb & ~(255u << (8 * i))) | uint32_t(val) << (8 * i);
            }
        }
        if (ended() || settled(j)) return;
    }
    W::store(buf[0], M0);
    W::store(buf[1], M1);
    for (unsigned e = live; e; e &= e - 1) {
        const int i = __builtin_ctz(e);
        int best = 0, Fl = lane(i, 0);
        for (int j = 1; j <= 2 * a; j++)
            if (lane(i, j) < Fl) {
                Fl = lane(i, j);
                best = j;
            }
        int pos = 2 * a - best;
        while (pos < 2 * a + L - 1 && w[i][pos] == 0) pos++;
        if (Fl < F[i]) {
            position[i] = pos;
            score[i] = -Fl * r.scale;
        } else if (F[i] >= 9999) {
            score[i] = shortnw::NOALIGN;
        } else {
            position[i] = Fpos[i];
            score[i] = -F[i] * r.scale;
        }
    }
}

// Bands 1 to 7: the 16-lane kernel on up to eight windows, four in each
// 512-bit vector (one in each 128-bit lane); idle slots repeat a window and
// their results are dropped. The lane shifts are in-lane byte aligns against
// 255 (one instruction each), and 255 outside the band comes with masked
// writes. A window whose lanes all reached the limit stays there (each value
// is a minimum of sums of others and nonnegative costs), so its result is
// NOALIGN whenever it is dropped. Most windows end within a few steps and one
// (the read's place) often runs to the end: once at most four are left they
// move into one vector, and the last one left finishes alone on 16 lanes,
// where the step's latency, not the vector units, sets the pace.
struct k7call {
    V P0P2, P0P2x2, P0P2x3, P0P2x4, P2x4, P1, P0P1, lim, ones;
    // one window: P0 + k * P2 (saturating), an insertion of k read bases; and
    // the constants the 16-lane steps use
    __m128i Pk[9], ones16, lim16, P1x16, P0P1x16;
    __mmask64 band, dband;
    const uint8_t *spen;  // the read's penalty rows at read position 0
    int a, L, steps, scale;
    uint8_t T;
    uint8_t G;  // the cheapest gap, P0 + P1 or P0 + P2
    t_qscore *score;
    int *position;

    k7call(const nwread &r, int a_, t_qscore bound, int reach, t_qscore *score_, int *position_)
        : a(a_), L(r.length), steps(r.length + 2 * a_), scale(r.scale), score(score_), position(position_) {
        const int p0 = r.gapOpenScaled, p1 = r.gapExtendScaled, p2 = r.gapExtendRewardScaled;
        P0P2 = _mm512_set1_epi8(char(sat8(p0 + p2)));
        P0P2x2 = _mm512_set1_epi8(char(sat8(p0 + 2 * p2)));
        P0P2x3 = _mm512_set1_epi8(char(sat8(p0 + 3 * p2)));
        P0P2x4 = _mm512_set1_epi8(char(sat8(p0 + 4 * p2)));
        P2x4 = _mm512_set1_epi8(char(sat8(4 * p2)));
        P1 = _mm512_set1_epi8(char(sat8(p1)));
        P0P1 = _mm512_set1_epi8(char(sat8(p0 + p1)));
        T = uint8_t(shortnw::limit(bound, reach, r.scale));
        G = uint8_t(sat8(p0 + std::min(p1, p2)));
        lim = _mm512_set1_epi8(char(T));
        ones = _mm512_set1_epi8(char(255));
        for (int k = 1; k <= 8; k++) Pk[k] = _mm_set1_epi8(char(sat8(p0 + k * p2)));
        Pk[0] = _mm_setzero_si128();
        ones16 = _mm_set1_epi8(char(255));
        lim16 = _mm_set1_epi8(char(T));
        P1x16 = _mm_set1_epi8(char(sat8(p1)));
        P0P1x16 = _mm_set1_epi8(char(sat8(p0 + p1)));
        // lanes 0 to 2a of each 16 are the band; D takes 255 in lane 0 as well
        band = 0x0001000100010001ull * ((2u << (2 * a)) - 1);
        dband = band & ~0x0001000100010001ull;
        spen = &r.spen[0][0] + 32;
    }

    // The result of a window from its 16 lanes after the last step.
    void finish(int i, const uint8_t *m, const uint8_t *window) const {
        int lane = 0, F = m[0];
        for (int j = 1; j <= 2 * a; j++)
            if (m[j] < F) {
                F = m[j];
                lane = j;
            }
        if (F >= T) return;
        int pos = 2 * a - lane;
        while (pos < 2 * a + L - 1 && window[pos] == 0) pos++;
        position[i] = pos;
        score[i] = -F * scale;
    }
};

// Lane j of x takes lane j + K, the top K lanes 255, plus P0 + K * P2: an
// insertion of K read bases ending in lane j.
template <int K> inline __attribute__((always_inline)) __m128i insertion(const k7call &k, __m128i E) {
    return _mm_adds_epu8(_mm_alignr_epi8(k.ones16, E, K), k.Pk[K]);
}

// The minimum of the insertions of 1 to KMAX bases from E, as a tree: the
// same values as the chain of doublings the vector kernels use, with fewer
// dependent steps.
template <int LO, int HI> inline __attribute__((always_inline)) __m128i insertions(const k7call &k, __m128i E) {
    if constexpr (LO == HI) return insertion<LO>(k, E);
    else {
        constexpr int MID = (LO + HI) / 2;
        return _mm_min_epu8(insertions<LO, MID>(k, E), insertions<MID + 1, HI>(k, E));
    }
}

// The last window left, from step t on, its lanes in M and D: to the end or
// until its lanes all reach the limit. Past the first step (the other windows
// of a batch ended) the rest without gaps settles it most of the time.
template <int KMAX> void ck7one(const k7call &k, const uint8_t *window, int i, int t, __m128i M, __m128i D) {
    if (t > 0) {
        alignas(16) uint8_t s[16];
        if (ungappedrest(k.spen, k.L, window, k.steps, t, M, D, k.G, k.T, s)) return k.finish(i, s, window);
    }
    const __m128i ones = k.ones16, lim = k.lim16, P1 = k.P1x16, P0P1 = k.P0P1x16;
    const __mmask16 band = __mmask16(k.band), dband = __mmask16(k.dband);
    auto step = [&](int t) __attribute__((always_inline)) {
        const uint8_t *q = k.spen + (k.L - 1 - t) + ((window[k.steps - 1 - t] & 15) << 11);
        const __m128i E = _mm_min_epu8(D, _mm_adds_epu8(M, _mm_loadu_si128(reinterpret_cast<const __m128i *>(q))));
        M = _mm_mask_min_epu8(ones, band, E, insertions<1, KMAX>(k, E));
        const __m128i Dt = _mm_min_epu8(_mm_adds_epu8(D, P1), _mm_adds_epu8(E, P0P1));
        D = _mm_mask_alignr_epi8(ones, dband, Dt, ones, 15);
    };
    for (; t + 1 < k.steps; t += 2) {
        step(t);
        step(t + 1);
        if (_mm_cmplt_epu8_mask(M, lim) == 0) return;
    }
    if (t + 1 == k.steps) step(t);
    alignas(16) uint8_t buf[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(buf), M);
    k.finish(i, buf, window);
}

// Which 16-lane groups of a 64-lane mask have a bit set.
inline unsigned groups16(uint64_t b) {
    unsigned g = 0;
    for (int q = 0; q < 4; q++) g |= unsigned((b >> (16 * q) & 0xFFFF) != 0) << q;
    return g;
}

// 4 * NZ slots from step t on, lane state M and D; slot s holds window w[s],
// the call's window id[s] (-1: an idle slot).
template <int KMAX, int NZ> void ck7n(const k7call &k, const uint8_t *const *w, const int *id, int t, V *M, V *D) {
    constexpr int C = 4 * NZ;
    const int steps = k.steps;
    unsigned slots = 0;
    for (int s = 0; s < C; s++) slots |= unsigned(id[s] >= 0) << s;
    auto step = [&](int t) __attribute__((always_inline)) {
        const int x = steps - 1 - t;
        const uint8_t *q = k.spen + (k.L - 1 - t);
        auto row = [&](int i) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + ((w[i][x] & 15) << 11)));
        };
        for (int z = 0; z < NZ; z++) {
            V p = _mm512_castsi128_si512(row(4 * z));
            p = _mm512_mask_broadcast_i32x4(p, 0x00F0, row(4 * z + 1));
            p = _mm512_mask_broadcast_i32x4(p, 0x0F00, row(4 * z + 2));
            p = _mm512_mask_broadcast_i32x4(p, 0xF000, row(4 * z + 3));
            const V E = _mm512_min_epu8(D[z], _mm512_adds_epu8(M[z], p));
            // insertions of 1 to 4 bases side by side from E, then 1 to 8 by
            // one doubling: the step's chain is the insertions' depth, four
            // dependent instructions shorter than doubling from one base
            V I = _mm512_adds_epu8(_mm512_alignr_epi8(k.ones, E, 1), k.P0P2);
            if (KMAX >= 2) I = _mm512_min_epu8(I, _mm512_adds_epu8(_mm512_alignr_epi8(k.ones, E, 2), k.P0P2x2));
            if (KMAX >= 4)
                I = _mm512_min_epu8(I, _mm512_min_epu8(_mm512_adds_epu8(_mm512_alignr_epi8(k.ones, E, 3), k.P0P2x3),
                                                       _mm512_adds_epu8(_mm512_alignr_epi8(k.ones, E, 4), k.P0P2x4)));
            if (KMAX >= 8) I = _mm512_min_epu8(I, _mm512_adds_epu8(_mm512_alignr_epi8(k.ones, I, 4), k.P2x4));
            M[z] = _mm512_mask_min_epu8(k.ones, k.band, E, I);
            const V Dt = _mm512_min_epu8(_mm512_adds_epu8(D[z], k.P1), _mm512_adds_epu8(E, k.P0P1));
            D[z] = _mm512_mask_alignr_epi8(k.ones, k.dband, Dt, k.ones, 15);
        }
    };
    // tested every two steps, as in the 16-lane kernel
    for (; t + 1 < steps; t += 2) {
        step(t);
        step(t + 1);
        unsigned live = 0;
        for (int z = 0; z < NZ; z++) live |= groups16(_mm512_cmplt_epu8_mask(M[z], k.lim)) << (4 * z);
        live &= slots;
        if (live == 0) return;
        if ((live & (live - 1)) == 0) {
            // one left: its 128-bit lane alone
            const int s = __builtin_ctz(live);
            alignas(64) uint8_t m[64], d[64];
            _mm512_store_si512(m, M[s / 4]);
            _mm512_store_si512(d, D[s / 4]);
            const int l = 16 * (s % 4);
            return ck7one<KMAX>(k, w[s], id[s], t + 2, _mm_load_si128(reinterpret_cast<const __m128i *>(m + l)),
                                _mm_load_si128(reinterpret_cast<const __m128i *>(d + l)));
        }
        if constexpr (NZ > 1) {
            if (__builtin_popcount(live) <= 4) {
                // up to four left: into one vector, the spare slots repeating the first
                const uint8_t *w1[4];
                int id1[4];
                alignas(64) int64_t from[8];
                unsigned rest = live;
                for (int j = 0; j < 4; j++) {
                    const int s = rest ? __builtin_ctz(rest) : __builtin_ctz(live);
                    w1[j] = w[s];
                    id1[j] = rest ? id[s] : -1;
                    from[2 * j] = 2 * s;
                    from[2 * j + 1] = 2 * s + 1;
                    rest &= rest - 1;
                }
                const V idx = _mm512_load_si512(from);
                V M1[1] = {_mm512_permutex2var_epi64(M[0], idx, M[1])},
                  D1[1] = {_mm512_permutex2var_epi64(D[0], idx, D[1])};
                return ck7n<KMAX, 1>(k, w1, id1, t + 2, M1, D1);
            }
        }
    }
    if (t + 1 == steps) step(t);
    alignas(64) uint8_t buf[NZ][64];
    for (int z = 0; z < NZ; z++) _mm512_store_si512(buf[z], M[z]);
    for (int s = 0; s < C; s++)
        if (id[s] >= 0) k.finish(id[s], buf[s / 4] + 16 * (s % 4), w[s]);
}

template <int KMAX> void ck7many(const nwread &r, int a, t_qscore bound, const uint8_t *const *windows, int n,
                                 int reach, t_qscore *score, int *position) {
    const k7call k(r, a, bound, reach, score, position);
    const uint8_t *w[8];
    int id[8];
    for (int i = 0; i < 8; i++) {
        w[i] = windows[i < n ? i : 0];
        id[i] = i < n ? i : -1;
        if (i < n) {
            score[i] = shortnw::NOALIGN;
            position[i] = 0;
        }
    }
    V M[2], D[2];
    for (int z = 0; z < 2; z++) {
        M[z] = _mm512_maskz_mov_epi8(~k.band, k.ones);
        D[z] = k.ones;
    }
    if (n <= 4) ck7n<KMAX, 1>(k, w, id, 0, M, D);
    else ck7n<KMAX, 2>(k, w, id, 0, M, D);
}

}  // namespace

void ck7many(const nwread &r, int a, t_qscore bound, const uint8_t *const *windows, int n, int reach, t_qscore *score,
             int *position) {
    switch (shortnw::bandclass(a)) {
    case 1: return ck7many<1>(r, a, bound, windows, n, reach, score, position);
    case 2: return ck7many<2>(r, a, bound, windows, n, reach, score, position);
    case 4: return ck7many<4>(r, a, bound, windows, n, reach, score, position);
    default: return ck7many<8>(r, a, bound, windows, n, reach, score, position);
    }
}

t_qscore ck7one(const nwread &r, int a, t_qscore bound, const uint8_t *window, int &position, int reach) {
    t_qscore score = shortnw::NOALIGN;
    position = 0;
    const k7call k(r, a, bound, reach, &score, &position);
    // the band's lanes at 0, the others and every deletion at 255
    const __m128i M = _mm_mask_mov_epi8(k.ones16, __mmask16(k.band), _mm_setzero_si128()), D = k.ones16;
    switch (shortnw::bandclass(a)) {
    case 1: ck7one<1>(k, window, 0, 0, M, D); break;
    case 2: ck7one<2>(k, window, 0, 0, M, D); break;
    case 4: ck7one<4>(k, window, 0, 0, M, D); break;
    default: ck7one<8>(k, window, 0, 0, M, D); break;
    }
    return score;
}

void ck15many(const nwread &r, t_qscore bound, const uint8_t *const *windows, int n, int reach, t_qscore *score,
              int *position) {
    // as many chunks as windows: a wider vector costs time even where idle
    if (n == 1) ck15<chunks1>(r, bound, windows, n, reach, score, position);
    else if (n == 2) ck15<chunks2>(r, bound, windows, n, reach, score, position);
    else ck15<chunks4>(r, bound, windows, n, reach, score, position);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace nw_avx512
