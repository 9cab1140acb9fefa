// Candidate kernels: the ungapped check, the build selection and the three
// instruction-set builds of the gapped kernels.
#include "core/input/shortnw.h"

#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "core/base/fatal.h"
#include "core/input/shortnw_avx512.h"
#include "core/input/shortnw_band1_avx512.h"
#include "core/input/shortnw_ungapped.h"

namespace {

inline int sat8(int x) { return x > 255 ? 255 : x; }

// Sizes of the work area: one zero-padded profile row per 4-bit code, long
// enough for the widest band (2 * 1024 lanes before position 0 and up to 65
// vectors of 32 lanes after the read), then the lane state.
struct nwwork {
    static constexpr int MAXREAD = 1984;
    static constexpr int MAX_VECTORS = (2 * shortnw::MAXBAND + 1) / 16 + 2;
    static constexpr int ROW_BYTES = 2 * shortnw::MAXBAND + MAXREAD + MAX_VECTORS * 16 + 64;
    static constexpr int PROFILE_BYTES = 16 * ROW_BYTES;
    static constexpr int STATE_BYTES = 3 * MAX_VECTORS * 32;
    static constexpr int BYTES = PROFILE_BYTES + STATE_BYTES;
};
static_assert(nwwork::PROFILE_BYTES % 64 == 0, "lane state must stay aligned");

}  // namespace

#define NW_INLINE static inline __attribute__((always_inline))

// 16 lanes of SSE2, which every x86-64 processor has. Inlined into each build,
// so the AVX build gets the VEX encoding of the same operations.
struct vt16 {
    typedef __m128i T;
    static constexpr int N = 16;
    NW_INLINE T load(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    NW_INLINE void store(uint8_t *p, T x) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), x); }
    NW_INLINE T set1(uint8_t x) { return _mm_set1_epi8(char(x)); }
    NW_INLINE T adds(T a, T b) { return _mm_adds_epu8(a, b); }
    NW_INLINE T min(T a, T b) { return _mm_min_epu8(a, b); }
    NW_INLINE T or_(T a, T b) { return _mm_or_si128(a, b); }
    NW_INLINE T andnot(T a, T b) { return _mm_andnot_si128(a, b); }
    // lane j <- lane j + K; the top K lanes get 255
    template <int K> NW_INLINE T down(T x) {
        return _mm_or_si128(_mm_srli_si128(x, K), _mm_slli_si128(set1(255), 16 - K));
    }
    // lane j <- lane j + K; the top K lanes get 0
    template <int K> NW_INLINE T shr(T x) { return _mm_srli_si128(x, K); }
    // lane j <- lane j + 1; the top lane takes lane 0 of hi
    NW_INLINE T down1x(T x, T hi) { return _mm_or_si128(_mm_srli_si128(x, 1), _mm_slli_si128(hi, 15)); }
    // lane j <- lane j - 1; lane 0 takes the top lane of lo
    NW_INLINE T up1x(T x, T lo) { return _mm_or_si128(_mm_slli_si128(x, 1), _mm_srli_si128(lo, 15)); }
    // lane j <- lane j - 1; lane 0 gets 0
    NW_INLINE T up1(T x) { return _mm_slli_si128(x, 1); }
    // lane 0 of x in the top lane, 0 elsewhere
    NW_INLINE T lastfrom0(T x) { return _mm_slli_si128(x, 15); }
    // lane 0 of x in every lane
    NW_INLINE T lane0all(T x) { return _mm_shuffle_epi32(_mm_shufflelo_epi16(_mm_unpacklo_epi8(x, x), 0), 0); }
    NW_INLINE int lane0(T x) { return _mm_cvtsi128_si32(x) & 255; }
    NW_INLINE bool anybelow(T x, T lim) { return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(x, lim), x)) != 0xFFFF; }
};

// Baseline build.
namespace nw_plain {
typedef vt16 VT;
#include "core/input/shortnw_kernels.inc"
}  // namespace nw_plain

// AVX build of the same 16-lane code.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif
namespace nw_avx {
struct VT : vt16 {
    // the exit test by one saturating subtraction and PTEST
    NW_INLINE bool anybelow(T x, T lim) {
        const T d = _mm_subs_epu8(lim, x);
        return !_mm_testz_si128(d, d);
    }
};
#include "core/input/shortnw_kernels.inc"
}  // namespace nw_avx
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// 32 lanes. Byte shifts cross the two 128-bit halves through a permute.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace nw_avx2 {
struct VT {
    typedef __m256i T;
    static constexpr int N = 32;
    static inline T load(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static inline void store(uint8_t *p, T x) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), x); }
    static inline T set1(uint8_t x) { return _mm256_set1_epi8(char(x)); }
    static inline T adds(T a, T b) { return _mm256_adds_epu8(a, b); }
    static inline T min(T a, T b) { return _mm256_min_epu8(a, b); }
    static inline T or_(T a, T b) { return _mm256_or_si256(a, b); }
    static inline T andnot(T a, T b) { return _mm256_andnot_si256(a, b); }
    template <int K> static inline T down(T x) {
        const T t = _mm256_permute2x128_si256(x, set1(255), 0x21);  // [x.hi, 255]
        if constexpr (K == 16) return t;
        else return _mm256_alignr_epi8(t, x, K);
    }
    static inline T down1x(T x, T hi) { return _mm256_alignr_epi8(_mm256_permute2x128_si256(x, hi, 0x21), x, 1); }
    static inline T up1x(T x, T lo) { return _mm256_alignr_epi8(x, _mm256_permute2x128_si256(lo, x, 0x21), 15); }
    // lane j <- lane j + K within each 16-lane half; the top K lanes of each get 0
    template <int K> static inline T shr(T x) { return _mm256_srli_si256(x, K); }
    // lane 16 in every lane
    static inline T lowesthigh(T x) { return _mm256_broadcastb_epi8(_mm256_extracti128_si256(x, 1)); }
    static inline T up1(T x) { return up1x(x, set1(0)); }
    // lane 0 of x in the top lane; lane 15 holds it too, which callers mask
    static inline T lastfrom0(T x) { return _mm256_slli_si256(_mm256_permute2x128_si256(x, x, 0x00), 15); }
    static inline T lane0all(T x) { return _mm256_broadcastb_epi8(_mm256_castsi256_si128(x)); }
    static inline int lane0(T x) { return _mm_cvtsi128_si32(_mm256_castsi256_si128(x)) & 255; }
    static inline bool anybelow(T x, T lim) {
        const T d = _mm256_subs_epu8(lim, x);
        return !_mm256_testz_si256(d, d);
    }
};
#include "core/input/shortnw_kernels.inc"
}  // namespace nw_avx2

// Two candidates of the 16-lane kernel at once, one in each 128-bit half
// (AVX2 byte shifts stay within a half). Once one of them exits early the
// other finishes alone with the 16-lane code of this namespace.
namespace nw_avx2p {
struct VT : vt16 {
    NW_INLINE bool anybelow(T x, T lim) {
        const T d = _mm_subs_epu8(lim, x);
        return !_mm_testz_si128(d, d);
    }
};
#include "core/input/shortnw_kernels.inc"

struct VP {
    typedef __m256i T;
    static constexpr int N = 16;
    static inline T set1(uint8_t x) { return _mm256_set1_epi8(char(x)); }
    static inline T adds(T a, T b) { return _mm256_adds_epu8(a, b); }
    static inline T min(T a, T b) { return _mm256_min_epu8(a, b); }
    static inline T or_(T a, T b) { return _mm256_or_si256(a, b); }
    static inline T andnot(T a, T b) { return _mm256_andnot_si256(a, b); }
    template <int K> static inline T down(T x) {
        return _mm256_or_si256(_mm256_srli_si256(x, K), _mm256_slli_si256(set1(255), 16 - K));
    }
    template <int K> static inline T shr(T x) { return _mm256_srli_si256(x, K); }
    static inline T up1(T x) { return _mm256_slli_si256(x, 1); }
};

inline __m128i lowhalf(__m256i x) { return _mm256_castsi256_si128(x); }
inline __m128i highhalf(__m256i x) { return _mm256_extracti128_si256(x, 1); }

// Two candidates from step t on, given their lane state (the first in the low
// halves of M and D, the second in the high halves).
template <int KMAX> void ck7x2from(const nwread &r, int a, const kconstT<VP> &kp, const kconst &k, __m128i outside,
                                   __m128i outsideD, const uint8_t *w1, const uint8_t *w2, int t, __m256i M, __m256i D,
                                   t_qscore &s1, int &pos1, t_qscore &s2, int &pos2) {
    const int L = r.length, steps = L + 2 * a;
    const __m256i outP = _mm256_broadcastsi128_si256(outside), outDP = _mm256_broadcastsi128_si256(outsideD);
    const __m256i zero = _mm256_setzero_si256();
    auto step = [&](int t) __attribute__((always_inline)) {
        const int w = steps - 1 - t, q = 32 + (L - 1 - t);
        const __m128i p1 = VT::load(r.spen[w1[w] & 15] + q), p2 = VT::load(r.spen[w2[w] & 15] + q);
        ck7step<VP, KMAX>(kp, _mm256_inserti128_si256(_mm256_castsi128_si256(p1), p2, 1), M, D, outP, outDP);
    };
    // After step t - 1: once a half has all its lanes at or above the limit
    // (16 set bits), the other goes on alone from step t.
    auto ended = [&](int t) __attribute__((always_inline)) {
        const unsigned m = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(kp.lim, M), zero)));
        const bool done1 = (m & 0xFFFF) == 0xFFFF, done2 = m >= 0xFFFF0000u;
        if (!done1 && !done2) return false;
        s1 = done1 ? shortnw::NOALIGN : ck7from<KMAX>(r, a, k, outside, outsideD, w1, pos1, t, lowhalf(M), lowhalf(D));
        s2 =
            done2 ? shortnw::NOALIGN : ck7from<KMAX>(r, a, k, outside, outsideD, w2, pos2, t, highhalf(M), highhalf(D));
        return true;
    };
    // tested every two steps, as in ck7from: a half past its limit stays there
    for (; t + 1 < steps; t += 2) {
        step(t);
        step(t + 1);
        if (ended(t + 2)) return;
    }
    if (t < steps) {
        step(t);
        if (ended(t + 1)) return;
    }
    s1 = ck7from<KMAX>(r, a, k, outside, outsideD, w1, pos1, steps, lowhalf(M), lowhalf(D));
    s2 = ck7from<KMAX>(r, a, k, outside, outsideD, w2, pos2, steps, highhalf(M), highhalf(D));
}

template <int KMAX> void ck7x2(const nwread &r, int a, t_qscore bound, const uint8_t *w1, const uint8_t *w2, int reach,
                               t_qscore &s1, int &pos1, t_qscore &s2, int &pos2) {
    const kconstT<VP> kp(r, shortnw::limit(bound, reach, r.scale));
    const kconst k(kp, lowhalf);
    const __m128i outside = VT::load(OUTSIDE16 + 15 - 2 * a);
    const __m128i outsideD = VT::or_(outside, VT::up1x(VT::set1(0), k.ones));
    ck7x2from<KMAX>(r, a, kp, k, outside, outsideD, w1, w2, 0, _mm256_broadcastsi128_si256(outside), kp.ones, s1, pos1,
                    s2, pos2);
}

// Eight candidates of band 1 at once. Each takes four lanes: its three
// diagonals and a spare lane held at 255, so the lane shifts never carry one
// candidate's values into the next (the one insertion a step reads from the
// spare lane, as the 16-lane kernel reads 255 above its band). Four
// candidates share a 128-bit half. Once at most two are left, they finish
// with the 16-lane code, from their lanes moved down to lane 0: two side by
// side, one alone.
void ck1x8(const nwread &r, t_qscore bound, const uint8_t *const *windows, int n, int reach, t_qscore *score,
           int *position) {
    constexpr int a = 1, B = shortnw::BATCH;
    const int L = r.length, steps = L + 2 * a;
    const kconstT<VP> kp(r, shortnw::limit(bound, reach, r.scale));
    const __m256i outP = _mm256_set1_epi32(int(0xFF000000u));   // the spare lanes
    const __m256i outDP = _mm256_set1_epi32(int(0xFF0000FFu));  // and each candidate's lane 0
    const __m256i zero = _mm256_setzero_si256();
    const uint8_t *w[B];
    for (int i = 0; i < B; i++) w[i] = windows[i < n ? i : 0];  // idle slots repeat the first
    unsigned live = (1u << n) - 1;
    for (int i = 0; i < n; i++) {
        score[i] = shortnw::NOALIGN;
        position[i] = 0;
    }
    const uint8_t *rows = &r.spen[0][0] + 32 + (L - 1);
    __m256i M = outP, D = kp.ones;
    auto step = [&](int t) __attribute__((always_inline)) {
        const __m256i p = band1rows(rows - t, w, steps - 1 - t);
        ck7step<VP, 1, true>(kp, p, M, D, outP, outDP);
    };
    // A candidate whose lanes all reached the limit is done: its four bytes
    // of lim - M (saturating) are zero. Tested every two steps, as in ck7from.
    auto fewleft = [&]() __attribute__((always_inline)) {
        live &=
            ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_subs_epu8(kp.lim, M), zero))));
        const unsigned rest = live & (live - 1);
        return (rest & (rest - 1)) == 0;
    };
    int t = 0;
    bool few = false;
    while (!few && t + 1 < steps) {
        step(t);
        step(t + 1);
        t += 2;
        few = fewleft();
    }
    if (!few && t < steps) {
        step(t);
        t++;
        fewleft();
    }
    if (!live) return;
    const kconst k(kp, lowhalf);
    const __m128i outside = VT::load(OUTSIDE16 + 15 - 2 * a);
    const __m128i outsideD = VT::or_(outside, VT::up1x(VT::set1(0), k.ones));
    alignas(32) uint8_t mb[48], db[48];
    _mm256_store_si256(reinterpret_cast<__m256i *>(mb), M);
    _mm256_store_si256(reinterpret_cast<__m256i *>(db), D);
    std::memset(mb + 32, 255, sizeof mb - 32);
    std::memset(db + 32, 255, sizeof db - 32);
    auto lanesM = [&](int i) { return VT::or_(VT::load(mb + 4 * i), outside); };
    auto lanesD = [&](int i) { return VT::or_(VT::load(db + 4 * i), outsideD); };
    // (more than two are left only when they ran to the end together)
    while (live) {
        const int i1 = __builtin_ctz(live);
        live &= live - 1;
        if (!live) {
            score[i1] = ck7from<1>(r, a, k, outside, outsideD, w[i1], position[i1], t, lanesM(i1), lanesD(i1));
            break;
        }
        const int i2 = __builtin_ctz(live);
        live &= live - 1;
        ck7x2from<1>(r, a, kp, k, outside, outsideD, w[i1], w[i2], t, _mm256_set_m128i(lanesM(i2), lanesM(i1)),
                     _mm256_set_m128i(lanesD(i2), lanesD(i1)), score[i1], position[i1], score[i2], position[i2]);
    }
}
}  // namespace nw_avx2p
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

nwvariant detectvariant() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return NW_AVX2;
    if (__builtin_cpu_supports("avx")) return NW_AVX;
    return NW_PLAIN;
}

// Chosen once, while the program loads.
const nwvariant loadvariant = detectvariant();

}  // namespace

nwvariant shortnw::bestvariant() { return loadvariant; }

bool shortnw::runs(nwvariant v) { return v <= loadvariant; }

const char *shortnw::variantname(nwvariant v) {
    switch (v) {
    case NW_AVX2: return "AVX2";
    case NW_AVX: return "AVX";
    default: return "plain";
    }
}

shortnw::shortnw() : variant_(loadvariant), avx512_(nw_avx512::runs()) {
    work_ = static_cast<uint8_t *>(std::aligned_alloc(64, nwwork::BYTES));
    if (!work_) TESK_ALLOC_FAILURE();
}

shortnw::~shortnw() { std::free(work_); }

nwvariant shortnw::setvariant(nwvariant v) {
    variant_ = runs(v) ? v : loadvariant;
    return variant_;
}

bool shortnw::setavx512(bool on) {
    avx512_ = on && nw_avx512::runs();
    return avx512();
}

int shortnw::bandclass(int gaps) {
    if (gaps <= 2) return gaps < 0 ? 0 : gaps;
    if (gaps <= 4) return 4;
    if (gaps <= 7) return 7;
    return gaps | 15;
}

namespace {

bool readfits(const nwread &r) {
    return r.length >= 1 && r.length <= nwwork::MAXREAD && r.scale >= 1 && r.pen && r.spen;
}

}  // namespace

namespace {

// The 16-lane kernel for a band of 1 to 7 and a read that fits.
inline t_qscore run7(nwvariant variant, const nwread &read, int mxg, t_qscore bound, const uint8_t *window,
                     int &position, int reach) {
    const int kmax = shortnw::bandclass(mxg);  // longest insertion resolved per window base: 1, 2, 4, 8
    if (variant >= NW_AVX) {
        switch (kmax) {
        case 1: return nw_avx::ck7<1>(read, mxg, bound, window, position, reach);
        case 2: return nw_avx::ck7<2>(read, mxg, bound, window, position, reach);
        case 4: return nw_avx::ck7<4>(read, mxg, bound, window, position, reach);
        default: return nw_avx::ck7<8>(read, mxg, bound, window, position, reach);
        }
    }
    switch (kmax) {
    case 1: return nw_plain::ck7<1>(read, mxg, bound, window, position, reach);
    case 2: return nw_plain::ck7<2>(read, mxg, bound, window, position, reach);
    case 4: return nw_plain::ck7<4>(read, mxg, bound, window, position, reach);
    default: return nw_plain::ck7<8>(read, mxg, bound, window, position, reach);
    }
}

}  // namespace

t_qscore shortnw::checkalign7(const nwread &read, int mxg, t_qscore bound, const uint8_t *window, int &position,
                              int reach) {
    position = 0;
    if (!readfits(read) || mxg < 1 || mxg > 7) return NOALIGN;
    return run7(variant_, read, mxg, bound, window, position, reach);
}

void shortnw::checkalign2(const nwread &read, int mxg, t_qscore bound, const uint8_t *window1, const uint8_t *window2,
                          int reach, t_qscore &score1, int &position1, t_qscore &score2, int &position2) {
    position1 = position2 = 0;
    if (!pairs(mxg) || !readfits(read)) {
        score1 = checkalign(read, mxg, bound, window1, position1, reach);
        score2 = checkalign(read, mxg, bound, window2, position2, reach);
        return;
    }
    switch (bandclass(mxg)) {
    case 1: return nw_avx2p::ck7x2<1>(read, mxg, bound, window1, window2, reach, score1, position1, score2, position2);
    case 2: return nw_avx2p::ck7x2<2>(read, mxg, bound, window1, window2, reach, score1, position1, score2, position2);
    case 4: return nw_avx2p::ck7x2<4>(read, mxg, bound, window1, window2, reach, score1, position1, score2, position2);
    default: return nw_avx2p::ck7x2<8>(read, mxg, bound, window1, window2, reach, score1, position1, score2, position2);
    }
}

void shortnw::checkalignmany(const nwread &read, int mxg, t_qscore bound, const uint8_t *const *windows, int n,
                             int reach, t_qscore *scores, int *positions) {
    if (variant_ == NW_AVX2 && mxg == 1 && n >= 1 && n <= BATCH && readfits(read)) {
        if (avx512()) return nw_avx512::ck1many(read, bound, windows, n, reach, scores, positions);
        return nw_avx2p::ck1x8(read, bound, windows, n, reach, scores, positions);
    }
    if (avx512() && n >= 2 && readfits(read)) {
        if (mxg >= 2 && mxg <= 7 && n <= BATCH)
            return nw_avx512::ck7many(read, mxg, bound, windows, n, reach, scores, positions);
        if (mxg == 15 && n <= 4) return nw_avx512::ck15many(read, bound, windows, n, reach, scores, positions);
    }
    for (int i = 0; i < n; i += 2) {
        if (i + 1 < n)
            checkalign2(read, mxg, bound, windows[i], windows[i + 1], reach, scores[i], positions[i], scores[i + 1],
                        positions[i + 1]);
        else scores[i] = checkalign(read, mxg, bound, windows[i], positions[i], reach);
    }
}

t_qscore shortnw::run15(const nwread &read, t_qscore bound, const uint8_t *window, int &position, int reach) {
    if (!avx512()) return nw_avx2::ckwide(read, 15, bound, window, position, reach, work_);
    t_qscore s;
    nw_avx512::ck15many(read, bound, &window, 1, reach, &s, &position);
    return s;
}

t_qscore shortnw::checkalign15(const nwread &read, int mxg, t_qscore bound, const uint8_t *window, int &position,
                               int reach) {
    TESK_ABORT_UNLESS(mxg == 15);
    position = 0;
    if (!readfits(read) || mxg != 15) return NOALIGN;
    if (variant_ == NW_AVX2) return run15(read, bound, window, position, reach);
    return checkalignwide(read, mxg, bound, window, position, reach);
}

t_qscore shortnw::checkalignwide(const nwread &read, int mxg, t_qscore bound, const uint8_t *window, int &position,
                                 int reach) {
    position = 0;
    if (!readfits(read) || mxg < 1) return NOALIGN;
    // A band wider than the kernel holds is centred on the read's own placement.
    int shift = 0;
    if (mxg > MAXBAND) {
        shift = mxg - MAXBAND;
        window += shift;
        mxg = MAXBAND;
    }
    t_qscore s;
    switch (variant_) {
    case NW_AVX2: s = nw_avx2::ckwide(read, mxg, bound, window, position, reach, work_); break;
    case NW_AVX: s = nw_avx::ckwide(read, mxg, bound, window, position, reach, work_); break;
    default: s = nw_plain::ckwide(read, mxg, bound, window, position, reach, work_); break;
    }
    if (s != NOALIGN) position += shift;
    return s;
}

t_qscore shortnw::checkalign(const nwread &read, int mxg, t_qscore bound, const uint8_t *window, int &position,
                             int reach) {
    position = 0;
    if (!readfits(read)) return NOALIGN;
    if (mxg <= 0) {
        // Ungapped: the read at window offset 0, stopping once the sum passes the limit.
        const int r = reach > 60 ? reach : 60;
        const int start = bound - r;
        int t = start;
        for (int q = read.length - 1; q >= 0; q--) {
            t += read.pen[window[q] & 15][q + 32];
            if (t > 0) return NOALIGN;
        }
        return -(t - start);
    }
    if (mxg <= 7 && avx512())
        return mxg == 1 ? nw_avx512::ck1one(read, bound, window, position, reach)
                        : nw_avx512::ck7one(read, mxg, bound, window, position, reach);
    if (mxg <= 7) return run7(variant_, read, mxg, bound, window, position, reach);
    if (mxg == 15 && variant_ == NW_AVX2) return run15(read, bound, window, position, reach);
    return checkalignwide(read, mxg, bound, window, position, reach);
}
