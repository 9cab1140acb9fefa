// AVX-512 candidate kernels. The 32-lane kernel of band 15 is bound by the
// latency of its insertion chain (five dependent shift, add and minimum
// levels a step), not by the processor's vector units; a 512-bit vector holds
// two of its problems, one in each 256-bit half, and two vectors advance side
// by side, so up to four windows take about the time of one. Lane shifts stay
// inside a half through byte permutes (VBMI) that fill with 255.
#include "core/input/shortnw_avx512.h"

#include <cpuid.h>
#include <immintrin.h>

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

// Byte permute indices within each 256-bit half: lane j takes lane j + K of
// its half, or 255 (an index into the second table, all 255) past the top;
// UP1: lane j takes lane j - 1, lane 0 of each half 255.
struct lanes64 {
    alignas(64) uint8_t b[64];
};
constexpr lanes64 downidx(int K) {
    lanes64 t{};
    for (int j = 0; j < 64; j++) t.b[j] = uint8_t(j % 32 + K < 32 ? j + K : 64 + j);
    return t;
}
constexpr lanes64 up1idx() {
    lanes64 t{};
    for (int j = 0; j < 64; j++) t.b[j] = uint8_t(j % 32 == 0 ? 64 + j : j - 1);
    return t;
}
constexpr lanes64 DOWN1 = downidx(1), DOWN2 = downidx(2), DOWN4 = downidx(4), DOWN8 = downidx(8), DOWN16 = downidx(16),
                  UP1 = up1idx();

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

inline V load(const lanes64 &t) { return _mm512_load_si512(t.b); }

// Band 15 (31 lanes of 32 in each half) on 2 * NZ windows; idle slots repeat
// a window and their results are dropped. Per window the steps, the tracking
// of overhanging read ends and the early exit are those of the 32-lane kernel.
template <int NZ> void ck15(const nwread &r, t_qscore bound, const uint8_t *const *windows, int n, int reach,
                            t_qscore *score, int *position) {
    constexpr int a = 15, C = 2 * NZ;
    const int L = r.length, steps = L + 2 * a;
    const int p0 = r.gapOpenScaled, p1 = r.gapExtendScaled, p2 = r.gapExtendRewardScaled;
    const V P0 = _mm512_set1_epi8(char(sat8(p0))), P0P2 = _mm512_set1_epi8(char(sat8(p0 + p2)));
    const V P2 = _mm512_set1_epi8(char(sat8(p2))), P2x2 = _mm512_set1_epi8(char(sat8(2 * p2)));
    const V P2x4 = _mm512_set1_epi8(char(sat8(4 * p2))), P2x8 = _mm512_set1_epi8(char(sat8(8 * p2)));
    const V P2x16 = _mm512_set1_epi8(char(sat8(16 * p2))), P1 = _mm512_set1_epi8(char(sat8(p1)));
    const V P0P1 = _mm512_set1_epi8(char(sat8(p0 + p1)));
    const V lim = _mm512_set1_epi8(char(shortnw::limit(bound, reach, r.scale)));
    const V ones = _mm512_set1_epi8(char(255));
    // lane 0 of each half of the first and the last vector to bytes 0 to 3
    const V lanes0 = _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60402000);
    const V d1 = load(DOWN1), d2 = load(DOWN2), d4 = load(DOWN4), d8 = load(DOWN8), d16 = load(DOWN16), u1 = load(UP1);
    // lane 31 of each half lies outside the band; D also takes 255 in lane 0
    constexpr __mmask64 inband = 0x7FFFFFFF7FFFFFFFull, dlanes = inband & ~0x0000000100000001ull;
    // the top lane's bound for a read 3' end hanging past the alignment
    V fedv = _mm512_mask_blend_epi8(0x4000000040000000ull, ones, _mm512_set1_epi8(char(sat8(p0 + p2))));

    const uint8_t *w[C];
    for (int i = 0; i < C; i++) w[i] = windows[i < n ? i : 0];
    const uint8_t *const spen = &r.spen[0][0] + 32;
    V M[NZ], D[NZ];
    for (int z = 0; z < NZ; z++) {
        M[z] = _mm512_maskz_mov_epi8(~inband, ones);
        D[z] = ones;
    }
    int F[C], Flim[C], Fpos[C];
    unsigned live = (1u << n) - 1;
    for (int i = 0; i < C; i++) {
        F[i] = 9999;
        Flim[i] = 255 - p2;
        Fpos[i] = 0;
        if (i < n) position[i] = 0;
    }
    alignas(64) uint8_t buf[NZ][64];
    int t = 0;
    for (; t < steps; t++) {
        const int x = steps - 1 - t, base = L - 1 - t;
        int code[C];
        for (int i = 0; i < C; i++) code[i] = w[i][x] & 15;
        V X0[NZ];
        for (int z = 0; z < NZ; z++) {
            const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(spen + (code[2 * z] << 11) + base));
            const __m256i hi =
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(spen + (code[2 * z + 1] << 11) + base));
            const V p = _mm512_mask_broadcast_i64x4(_mm512_castsi256_si512(lo), 0xF0, hi);
            const V E = _mm512_min_epu8(D[z], _mm512_adds_epu8(M[z], p));
            V I = _mm512_adds_epu8(_mm512_permutex2var_epi8(E, d1, ones), P0P2);
            I = _mm512_min_epu8(I, fedv);
            I = _mm512_min_epu8(I, _mm512_adds_epu8(_mm512_permutex2var_epi8(I, d16, ones), P2x16));
            I = _mm512_min_epu8(I, _mm512_adds_epu8(_mm512_permutex2var_epi8(I, d8, ones), P2x8));
            I = _mm512_min_epu8(I, _mm512_adds_epu8(_mm512_permutex2var_epi8(I, d4, ones), P2x4));
            I = _mm512_min_epu8(I, _mm512_adds_epu8(_mm512_permutex2var_epi8(I, d2, ones), P2x2));
            I = _mm512_min_epu8(I, _mm512_adds_epu8(_mm512_permutex2var_epi8(I, d1, ones), P2));
            M[z] = _mm512_mask_min_epu8(ones, inband, E, I);
            const V Dt = _mm512_min_epu8(_mm512_adds_epu8(D[z], P1), _mm512_adds_epu8(E, P0P1));
            D[z] = _mm512_mask_permutexvar_epi8(ones, dlanes, u1, Dt);
            X0[z] = _mm512_min_epu8(_mm512_adds_epu8(E, P0), I);
        }
        if (t >= 2 * a) fedv = _mm512_adds_epu8(fedv, P2);

        if (base >= 1) {
            // the read's 5' end hanging before the window: lane 0 stops with
            // its base remaining read bases charged as an insertion
            const uint32_t x0s = uint32_t(_mm512_cvtsi512_si32(_mm512_permutex2var_epi8(X0[0], lanes0, X0[NZ - 1])));
            for (int i = 0; i < C; i++) {
                if (code[i] == 0) continue;
                const int cand = int(x0s >> (8 * i) & 255) + base * p2;
                if (cand < Flim[i]) {
                    F[i] = Flim[i] = cand;
                    Fpos[i] = x;
                }
            }
        } else if (-base <= 2 * a) {
            // the lane that just used the read's first base holds a complete alignment
            for (int z = 0; z < NZ; z++) _mm512_store_si512(buf[z], M[z]);
            for (int i = 0; i < C; i++) {
                const int val = buf[i / 2][32 * (i % 2) - base];
                if (val < F[i]) {
                    F[i] = val;
                    Fpos[i] = x;
                }
            }
        }
        // a window whose lanes all reached the limit is done
        unsigned done = 0;
        for (int z = 0; z < NZ; z++) {
            const uint64_t below = _mm512_cmplt_epu8_mask(M[z], lim);
            done |= (uint32_t(below) == 0 ? 1u : 0u) << (2 * z);
            done |= (uint32_t(below >> 32) == 0 ? 1u : 0u) << (2 * z + 1);
        }
        for (unsigned e = done & live; e; e &= e - 1) {
            const int i = __builtin_ctz(e);
            score[i] = F[i] < 9999 ? -F[i] * r.scale : shortnw::NOALIGN;
        }
        live &= ~done;
        if (!live) return;
    }
    for (int z = 0; z < NZ; z++) _mm512_store_si512(buf[z], M[z]);
    for (unsigned e = live; e; e &= e - 1) {
        const int i = __builtin_ctz(e);
        const uint8_t *m = buf[i / 2] + 32 * (i % 2);
        int lane = 0, Fl = m[0];
        for (int j = 1; j <= 2 * a; j++)
            if (m[j] < Fl) {
                Fl = m[j];
                lane = j;
            }
        int pos = 2 * a - lane;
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

// Bands 1 to 7: the 16-lane kernel on 4 * NZ windows, one in each 128-bit
// lane; idle slots repeat a window and their results are dropped. The lane
// shifts are in-lane byte aligns against 255 (one instruction each), and 255
// outside the band comes with masked writes. Every window runs to the end or
// until all have reached the limit: a window past the limit stays there, so
// its result is the same as after its own early exit.
template <int KMAX, int NZ> void ck7n(const nwread &r, int a, t_qscore bound, const uint8_t *const *windows, int n,
                                      int reach, t_qscore *score, int *position) {
    constexpr int C = 4 * NZ;
    const int L = r.length, steps = L + 2 * a;
    const int p0 = r.gapOpenScaled, p1 = r.gapExtendScaled, p2 = r.gapExtendRewardScaled;
    const V P0P2 = _mm512_set1_epi8(char(sat8(p0 + p2))), P2 = _mm512_set1_epi8(char(sat8(p2)));
    const V P2x2 = _mm512_set1_epi8(char(sat8(2 * p2))), P2x4 = _mm512_set1_epi8(char(sat8(4 * p2)));
    const V P1 = _mm512_set1_epi8(char(sat8(p1))), P0P1 = _mm512_set1_epi8(char(sat8(p0 + p1)));
    const V lim = _mm512_set1_epi8(char(shortnw::limit(bound, reach, r.scale)));
    const V ones = _mm512_set1_epi8(char(255));
    // lanes 0 to 2a of each 16 are the band; D takes 255 in lane 0 as well
    const __mmask64 band = 0x0001000100010001ull * ((2u << (2 * a)) - 1), dband = band & ~0x0001000100010001ull;
    const uint8_t *w[C];
    for (int i = 0; i < C; i++) w[i] = windows[i < n ? i : 0];
    V M[NZ], D[NZ];
    for (int z = 0; z < NZ; z++) {
        M[z] = _mm512_maskz_mov_epi8(~band, ones);
        D[z] = ones;
    }
    const uint8_t *const spen = &r.spen[0][0] + 32;
    auto step = [&](int t) __attribute__((always_inline)) {
        const int x = steps - 1 - t;
        const uint8_t *q = spen + (L - 1 - t);
        auto row = [&](int i) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + ((w[i][x] & 15) << 11)));
        };
        for (int z = 0; z < NZ; z++) {
            V p = _mm512_castsi128_si512(row(4 * z));
            p = _mm512_mask_broadcast_i32x4(p, 0x00F0, row(4 * z + 1));
            p = _mm512_mask_broadcast_i32x4(p, 0x0F00, row(4 * z + 2));
            p = _mm512_mask_broadcast_i32x4(p, 0xF000, row(4 * z + 3));
            const V E = _mm512_min_epu8(D[z], _mm512_adds_epu8(M[z], p));
            V I = _mm512_adds_epu8(_mm512_alignr_epi8(ones, E, 1), P0P2);
            if (KMAX >= 8) I = _mm512_min_epu8(I, _mm512_adds_epu8(_mm512_alignr_epi8(ones, I, 4), P2x4));
            if (KMAX >= 4) I = _mm512_min_epu8(I, _mm512_adds_epu8(_mm512_alignr_epi8(ones, I, 2), P2x2));
            if (KMAX >= 2) I = _mm512_min_epu8(I, _mm512_adds_epu8(_mm512_alignr_epi8(ones, I, 1), P2));
            M[z] = _mm512_mask_min_epu8(ones, band, E, I);
            const V Dt = _mm512_min_epu8(_mm512_adds_epu8(D[z], P1), _mm512_adds_epu8(E, P0P1));
            D[z] = _mm512_mask_alignr_epi8(ones, dband, Dt, ones, 15);
        }
    };
    auto anybelow = [&]() __attribute__((always_inline)) {
        uint64_t below = 0;
        for (int z = 0; z < NZ; z++) below |= _mm512_cmplt_epu8_mask(M[z], lim);
        return below != 0;
    };
    // tested every two steps, as in the 16-lane kernel
    int t = 0;
    for (; t + 1 < steps; t += 2) {
        step(t);
        step(t + 1);
        if (!anybelow()) break;
    }
    if (t + 1 == steps) step(t);
    alignas(64) uint8_t buf[NZ][64];
    for (int z = 0; z < NZ; z++) _mm512_store_si512(buf[z], M[z]);
    const uint8_t T = uint8_t(shortnw::limit(bound, reach, r.scale));
    for (int i = 0; i < n; i++) {
        const uint8_t *m = buf[i / 4] + 16 * (i % 4);
        int lane = 0, F = m[0];
        for (int j = 1; j <= 2 * a; j++)
            if (m[j] < F) {
                F = m[j];
                lane = j;
            }
        position[i] = 0;
        if (F >= T) {
            score[i] = shortnw::NOALIGN;
            continue;
        }
        int pos = 2 * a - lane;
        while (pos < 2 * a + L - 1 && w[i][pos] == 0) pos++;
        position[i] = pos;
        score[i] = -F * r.scale;
    }
}

template <int KMAX> void ck7many(const nwread &r, int a, t_qscore bound, const uint8_t *const *windows, int n,
                                 int reach, t_qscore *score, int *position) {
    if (n <= 4) ck7n<KMAX, 1>(r, a, bound, windows, n, reach, score, position);
    else ck7n<KMAX, 2>(r, a, bound, windows, n, reach, score, position);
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

void ck15many(const nwread &r, t_qscore bound, const uint8_t *const *windows, int n, int reach, t_qscore *score,
              int *position) {
    if (n <= 2) ck15<1>(r, bound, windows, n, reach, score, position);
    else ck15<2>(r, bound, windows, n, reach, score, position);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace nw_avx512
