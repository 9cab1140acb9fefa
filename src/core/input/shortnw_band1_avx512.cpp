// Band-1 candidate kernels on AVX-512. Up to eight windows of a read start
// together, four lanes each in a 256-bit vector (its three diagonals and a
// spare lane at 255); most end within a few steps, and the one or two left
// (often the read's own place, which runs to the end) finish on 16 lanes
// each. There the time goes to the step's chain of dependent instructions,
// so the step is written to shorten it: the insertion into lane j and the
// deletion reaching lane j + 1 come straight from the state before the step
// rather than through the new E, three instructions a step instead of five.
#include "core/input/shortnw_band1_avx512.h"

#include <immintrin.h>

#include <cstring>

#include "core/input/shortnw_ungapped.h"

namespace nw_avx512 {

namespace {

inline int sat8(int x) { return x > 255 ? 255 : x; }

}  // namespace

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw,avx512vl")
#endif

namespace {

// The constants of a call, on 32 lanes (the low 16 serve one window).
struct k1call {
    __m256i P0P2, P1, P0P1, lim, ones;
    const uint8_t *spen;  // the read's penalty rows at read position 0
    int L, steps, scale;
    uint8_t T;
    uint8_t G;  // the cheapest gap, P0 + P1 or P0 + P2

    k1call(const nwread &r, t_qscore bound, int reach)
        : L(r.length), steps(r.length + 2), scale(r.scale), T(uint8_t(shortnw::limit(bound, reach, r.scale))) {
        const int p0 = r.gapOpenScaled, p1 = r.gapExtendScaled, p2 = r.gapExtendRewardScaled;
        G = uint8_t(sat8(p0 + (p1 < p2 ? p1 : p2)));
        P0P2 = _mm256_set1_epi8(char(sat8(p0 + p2)));
        P1 = _mm256_set1_epi8(char(sat8(p1)));
        P0P1 = _mm256_set1_epi8(char(sat8(p0 + p1)));
        lim = _mm256_set1_epi8(char(T));
        ones = _mm256_set1_epi8(char(255));
        spen = &r.spen[0][0] + 32;
    }

    // The result of a window from its 16 lanes after the last step: the
    // lowest lane of the smallest value, moved past reference gaps.
    void finish(const uint8_t *m, const uint8_t *window, t_qscore &score, int &position) const {
        int lane = 0, F = m[0];
        for (int j = 1; j <= 2; j++)
            if (m[j] < F) {
                F = m[j];
                lane = j;
            }
        if (F >= T) return;
        int pos = 2 - lane;
        while (pos < L + 1 && window[pos] == 0) pos++;
        position = pos;
        score = -F * scale;
    }
};

// The operations on one window (W = 1: 16 lanes) or two (W = 2: one in each
// 128-bit half).
template <int W> struct lanes;
template <> struct lanes<1> {
    typedef __m128i T;
    typedef __mmask16 K;
    static constexpr unsigned ALL = 1;
    static T lo(__m256i x) { return _mm256_castsi256_si128(x); }
    static T rows(const uint8_t *const *q, int off) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q[0] + off));
    }
    static T adds(T a, T b) { return _mm_adds_epu8(a, b); }
    static T min(T a, T b) { return _mm_min_epu8(a, b); }
    static T mask_adds(T s, K k, T a, T b) { return _mm_mask_adds_epu8(s, k, a, b); }
    static T down1(T x, T ones) { return _mm_alignr_epi8(ones, x, 1); }
    static T up1(T s, K k, T x, T ones) { return _mm_mask_alignr_epi8(s, k, x, ones, 15); }
    static unsigned alive(T M, T lim) { return _mm_cmplt_epu8_mask(M, lim) != 0; }
    static K rep(unsigned m) { return K(m); }
    static void store(uint8_t *p, T x) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), x); }
};
template <> struct lanes<2> {
    typedef __m256i T;
    typedef __mmask32 K;
    static constexpr unsigned ALL = 3;
    static T lo(__m256i x) { return x; }
    static T rows(const uint8_t *const *q, int off) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q[0] + off));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q[1] + off));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
    }
    static T adds(T a, T b) { return _mm256_adds_epu8(a, b); }
    static T min(T a, T b) { return _mm256_min_epu8(a, b); }
    static T mask_adds(T s, K k, T a, T b) { return _mm256_mask_adds_epu8(s, k, a, b); }
    static T down1(T x, T ones) { return _mm256_alignr_epi8(ones, x, 1); }
    static T up1(T s, K k, T x, T ones) { return _mm256_mask_alignr_epi8(s, k, x, ones, 15); }
    static unsigned alive(T M, T lim) {
        const uint32_t b = _mm256_cmplt_epu8_mask(M, lim);
        return unsigned((b & 0xFFFF) != 0) | unsigned((b >> 16) != 0) << 1;
    }
    static K rep(unsigned m) { return K(m | m << 16); }
    static void store(uint8_t *p, T x) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), x); }
};

template <int W> struct state16 { typename lanes<W>::T M, Dt; };

// One (W = 1, 16 lanes) or two (W = 2, a window in each 128-bit half)
// windows on 16 lanes each, from step t on: M the lane state, Dt the
// deletions of the step before, not yet moved up a lane. Per lane, with
// D = Dt moved up (255 in lane 0 and above the band):
//   A = M + p,  M' = min(A, D, I),  I_j = min(A_{j+1}, D_{j+1}) + P0 + P2
//   Dt' = min(D + P1, A + P0 + P1)
// the kernel's E = min(D, A) taken apart: D_{j+1} is Dt_j, A_{j+1} + P0 + P2
// is M_{j+1} + (p_{j+1} + P0 + P2) with the penalties loaded a lane on, and
// Dt' takes A + P0 + P1 for E + P0 + P1, as D + P0 + P1 >= D + P1. Saturating
// additions of nonnegative values are associative, so every value is the
// kernel's. Runs to step tend or until every lane of a window reached the
// limit (tested every two steps), t advancing past the steps taken; returns
// which windows still have a lane below it (a bit each).
template <int W> unsigned run16(const k1call &k, const uint8_t *const *w, int &t, int tend, state16<W> &s) {
    typedef lanes<W> X;
    typedef typename X::T V;
    const V ones = X::lo(k.ones), lim = X::lo(k.lim), P0P2 = X::lo(k.P0P2), P1 = X::lo(k.P1), P0P1 = X::lo(k.P0P1);
    // D's lanes are 1 and 2, the insertions' 0 and 1; M's lanes above the
    // band stay at 255 by themselves, as A, D, the insertions and the lane
    // the shift down fills all hold 255 there
    const typename X::K dband = X::rep(0x6), iband = X::rep(0x3);
    V M = s.M, Dt = s.Dt;
    const uint8_t *const rows = k.spen + (k.L - 1);
    const uint8_t *last[W];
    for (int i = 0; i < W; i++) last[i] = w[i] + (k.steps - 1);
    auto step = [&](int t) __attribute__((always_inline)) {
        const uint8_t *q[W];
        for (int i = 0; i < W; i++) q[i] = rows - t + ((last[i][-t] & 15) << 11);
        const V p = X::rows(q, 0), pnext = X::adds(X::rows(q, 1), P0P2);
        const V D = X::up1(ones, dband, Dt, ones);
        const V C = X::min(D, X::mask_adds(ones, iband, Dt, P0P2));
        const V A = X::adds(M, p);
        Dt = X::min(X::adds(D, P1), X::adds(A, P0P1));
        M = X::min(X::min(A, C), X::adds(X::down1(M, ones), pnext));
    };
    unsigned alive = X::ALL;
    while (t + 1 < tend) {
        step(t);
        step(t + 1);
        t += 2;
        alive = X::alive(M, lim);
        if (alive != X::ALL) break;
    }
    if (alive == X::ALL && t < tend) {
        step(t);
        t++;
    }
    s.M = M;
    s.Dt = Dt;
    return alive;
}

// Window i of the call alone from step t on (M, Dt its 16 lanes). Past the
// first step (the other windows of a batch ended) the rest without gaps
// settles it most of the time.
void one16(const k1call &k, const uint8_t *w, int t, __m128i M, __m128i Dt, t_qscore &score, int &position) {
    alignas(16) uint8_t m[16];
    if (t > 0) {
        const __m128i ones = _mm_set1_epi8(char(255)), D = _mm_mask_alignr_epi8(ones, 0x6, Dt, ones, 15);
        if (ungappedrest(k.spen, k.L, w, k.steps, t, M, D, k.G, k.T, m)) return k.finish(m, w, score, position);
    }
    state16<1> s{M, Dt};
    if (!run16<1>(k, &w, t, k.steps, s)) return;
    lanes<1>::store(m, s.M);
    k.finish(m, w, score, position);
}

}  // namespace

t_qscore ck1one(const nwread &r, t_qscore bound, const uint8_t *window, int &position, int reach) {
    const k1call k(r, bound, reach);
    t_qscore score = shortnw::NOALIGN;
    position = 0;
    // the band's lanes at 0, the others and every deletion at 255
    one16(k, window, 0, _mm_set_epi32(-1, -1, -1, int(0xFF000000u)), _mm_set1_epi8(char(255)), score, position);
    return score;
}

void ck1many(const nwread &r, t_qscore bound, const uint8_t *const *windows, int n, int reach, t_qscore *score,
             int *position) {
    constexpr int B = shortnw::BATCH;
    const k1call k(r, bound, reach);
    const uint8_t *w[B];
    for (int i = 0; i < B; i++) w[i] = windows[i < n ? i : 0];  // idle slots repeat the first
    for (int i = 0; i < n; i++) {
        score[i] = shortnw::NOALIGN;
        position[i] = 0;
    }
    // Four lanes a window: lanes 0 to 2 the band, lane 3 held at 255 so the
    // lane shifts never carry one window's values into the next; D also holds
    // 255 in lane 0.
    const __mmask32 band = 0x77777777u, dband = 0x66666666u;
    const __m256i ones = k.ones, lim = k.lim, P0P2 = k.P0P2, P1 = k.P1, P0P1 = k.P0P1;
    const uint8_t *rows = k.spen + (k.L - 1);
    __m256i M = _mm256_set1_epi32(int(0xFF000000u)), D = ones;
    auto step = [&](int t) __attribute__((always_inline)) {
        const __m256i p = band1rows(rows - t, w, k.steps - 1 - t);
        const __m256i E = _mm256_min_epu8(D, _mm256_adds_epu8(M, p));
        const __m256i I = _mm256_adds_epu8(_mm256_alignr_epi8(ones, E, 1), P0P2);
        M = _mm256_mask_min_epu8(ones, band, E, I);
        const __m256i Dt = _mm256_min_epu8(_mm256_adds_epu8(D, P1), _mm256_adds_epu8(E, P0P1));
        D = _mm256_mask_alignr_epi8(ones, dband, Dt, ones, 15);
    };
    // A window whose lanes all reached the limit is done. Tested every two
    // steps: a window past the limit stays there.
    unsigned live = (1u << n) - 1;
    auto fewleft = [&]() __attribute__((always_inline)) {
        const __m256i d = _mm256_subs_epu8(lim, M);
        live &= unsigned(_mm256_test_epi32_mask(d, d));
        const unsigned rest = live & (live - 1);
        return (rest & (rest - 1)) == 0;
    };
    int t = 0;
    bool few = false;
    while (!few && t + 1 < k.steps) {
        step(t);
        step(t + 1);
        t += 2;
        few = fewleft();
    }
    if (!few && t < k.steps) {
        step(t);
        t++;
        fewleft();
    }
    if (!live) return;
    // The windows left move to 16 lanes each: M's band lanes, 255 above; Dt_j
    // is D_{j+1}.
    alignas(32) uint8_t mb[48], db[48];
    _mm256_store_si256(reinterpret_cast<__m256i *>(mb), M);
    _mm256_store_si256(reinterpret_cast<__m256i *>(db), D);
    std::memset(mb + 32, 255, sizeof mb - 32);
    std::memset(db + 32, 255, sizeof db - 32);
    auto lanesM = [&](int i) {
        return _mm_mask_mov_epi8(_mm_set1_epi8(char(255)), 0x7,
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(mb + 4 * i)));
    };
    auto lanesDt = [&](int i) {
        return _mm_mask_mov_epi8(_mm_set1_epi8(char(255)), 0x3,
                                 _mm_loadu_si128(reinterpret_cast<const __m128i *>(db + 4 * i + 1)));
    };
    // (more than two are left only when they ran to the end together)
    while (live) {
        const int i1 = __builtin_ctz(live);
        live &= live - 1;
        if (!live) {
            one16(k, w[i1], t, lanesM(i1), lanesDt(i1), score[i1], position[i1]);
            break;
        }
        const int i2 = __builtin_ctz(live);
        live &= live - 1;
        // side by side until one ends, then the other alone
        const uint8_t *w2[2] = {w[i1], w[i2]};
        state16<2> s{_mm256_set_m128i(lanesM(i2), lanesM(i1)), _mm256_set_m128i(lanesDt(i2), lanesDt(i1))};
        int u = t;
        const unsigned alive = run16<2>(k, w2, u, k.steps, s);
        alignas(32) uint8_t m[32], d[32];
        lanes<2>::store(m, s.M);
        lanes<2>::store(d, s.Dt);
        const int id[2] = {i1, i2};
        for (int j = 0; j < 2; j++) {
            if (!(alive >> j & 1)) continue;
            const __m128i Mj = _mm_loadu_si128(reinterpret_cast<const __m128i *>(m + 16 * j));
            const __m128i Dj = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + 16 * j));
            if (alive == 3) k.finish(m + 16 * j, w2[j], score[id[j]], position[id[j]]);
            else one16(k, w2[j], u, Mj, Dj, score[id[j]], position[id[j]]);
        }
    }
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace nw_avx512
