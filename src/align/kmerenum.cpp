#include "align/kmerenum.h"

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Alphabets in enumeration order: 4-bit codes and their 2-bit k-mer codes.
// 0 nucleotide, 1 C-to-T converted (C and T are one base), 2 G-to-A converted.
constexpr uint8_t ALPHA4[3][4] = {{1, 2, 4, 8}, {1, 4, 10, 0}, {5, 2, 8, 0}};
constexpr uint8_t ALPHA2[3][4] = {{0, 1, 2, 3}, {0, 2, 3, 0}, {0, 1, 3, 0}};
constexpr int ALPHALEN[3] = {4, 3, 3};

inline uint8_t sat(int v) { return v > 255 ? 255 : (uint8_t)v; }

#if defined(__SSE2__)
// The rows of four bases side by side, four lanes each (2 per gap): lane 0 of
// every base, lanes 0 and 1, and per gap count the lanes past the live ones of
// the M rows and of the H rows (the H rows' last lane reads the dead lane above
// it).
alignas(16) const uint8_t KIDLANE0[16] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
alignas(16) const uint8_t KIDLANE01[16] = {255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0};
alignas(16) const uint8_t KIDDEADM[3][16] = {
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
alignas(16) const uint8_t KIDDEADH[3][16] = {
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255},
    {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}};

// Dwords of the bases of each alphabet (a three-base alphabet's fourth group
// repeats its last base).
alignas(16) const uint32_t KIDALPHA[3][4] = {{~0u, ~0u, ~0u, ~0u}, {~0u, ~0u, ~0u, 0}, {~0u, ~0u, ~0u, 0}};

inline int load32(const uint8_t *p) {
    int v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The one group of four lanes that is not 0, in every group.
inline __m128i spreadgroup(__m128i v) {
    v = _mm_or_si128(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_or_si128(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
}
#endif

}  // namespace

void freebasesScalar(const uint8_t *const *rows, int nrows, int W, freebases &out) {
    for (int t = 1; t <= W; t++) {
        int zeros = 0, zero = 0, minother = 255;
        for (int i = 0; i < nrows; i++) {
            const int p = rows[i][t];
            if (p == 0) zeros++, zero = i;
            else minother = std::min(minother, p);
        }
        out.count[t] = (uint8_t)zeros;
        out.last[t] = (uint8_t)zero;
        out.minother[t] = (uint8_t)minother;
    }
}

void freebasesOf(const uint8_t *const *rows, int nrows, int W, freebases &out) {
#if defined(__SSE2__)
    // depths 1..16 and, for a longer window, W-15..W (overlapping the first)
    const int blocks[2] = {1, W - 15};
    for (int b = 0; b < (W > 16 ? 2 : 1); b++) {
        const int at = blocks[b];
        const __m128i zero = _mm_setzero_si128();
        __m128i count = zero, last = zero, minother = _mm_set1_epi8((char)255);
        for (int i = 0; i < nrows; i++) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[i] + at));
            const __m128i isfree = _mm_cmpeq_epi8(p, zero);
            count = _mm_sub_epi8(count, isfree);
            last = _mm_max_epu8(last, _mm_and_si128(isfree, _mm_set1_epi8((char)i)));
            minother = _mm_min_epu8(minother, _mm_or_si128(p, isfree));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out.count + at), count);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out.last + at), last);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out.minother + at), minother);
    }
#else
    freebasesScalar(rows, nrows, W, out);
#endif
}

void seedenum::setup(int gapOpen, int gapExtend, int kk, int ss, const seedread *read, bool bisulphite, int kd) {
    g = gapOpen;
    x = gapExtend;
    k = kk;
    s = std::clamp(ss, 1, MAXOFFSETS);
    W = k + s - 1;
    rd = read;
    bs = bisulphite;
    kind = kd;
}

bool seedenum::start(int a0, int b0, int c0, int d0) { return prepare(a0, b0, c0, d0) && walk(false); }

bool seedenum::prepare(int a0, int b0, int c0, int d0) {
    if (c0 > 0 || W >= MAXDEPTH || k < 1) return false;
    // only the s offsets of the index step are ever used
    for (int o = 0; o < s; o++) offs[o] = offsetrec();
    a = a0;
    b = b0;
    c = c0;
    d = d0;
    // Allowance per read offset: 1 - budget inside the window, 1 - second budget
    // past it; a budget deeper than the byte can say saturates at 255.
    uint8_t inside = (uint8_t)std::clamp<int64_t>(1 - (int64_t)c, 0, 255);
    uint8_t beyond = (uint8_t)std::clamp<int64_t>(1 - (int64_t)d, 0, 255);
    int n = std::min(ALLOWANCES, std::max(0, b - a + 1));
#if defined(__SSE2__)
    {
        // byte i: inside when i < n, else beyond
        const __m128i in = _mm_set1_epi8((char)inside), out = _mm_set1_epi8((char)beyond);
        const __m128i nn = _mm_set1_epi8((char)n);
        __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        for (int i = 0; i < (int)sizeof allow; i += 16) {
            const __m128i below = _mm_cmplt_epi8(lane, nn);
            _mm_store_si128(reinterpret_cast<__m128i *>(allow + i),
                            _mm_or_si128(_mm_and_si128(below, in), _mm_andnot_si128(below, out)));
            lane = _mm_add_epi8(lane, _mm_set1_epi8(16));
        }
    }
#else
    memset(allow, inside, (size_t)n);
    memset(allow + n, beyond, sizeof allow - (size_t)n);
#endif

    int q = -c - g;
    if (x > 0) G = q > 0 ? std::min(2, q / x) : 0;
    else G = q > 0 ? 2 : 0;
#if defined(__SSE2__)
    // gap costs of the rows, saturated to a byte
    _mm_store_si128(reinterpret_cast<__m128i *>(gxrow), _mm_set1_epi8((char)(uint8_t)std::min(g + x, 255)));
    _mm_store_si128(reinterpret_cast<__m128i *>(xrow), _mm_set1_epi8((char)(uint8_t)std::min(x, 255)));
    _mm_store_si128(reinterpret_cast<__m128i *>(gxxrow), _mm_set1_epi8((char)(uint8_t)std::min(g + 2 * x, 255)));
    // Every row below the first is written whole (16 lanes) before it is read.
    _mm_store_si128(reinterpret_cast<__m128i *>(M[0]), _mm_set1_epi8((char)255));
    _mm_store_si128(reinterpret_cast<__m128i *>(H[0]), _mm_set1_epi8((char)255));
#else
    // the walk never goes deeper than W: rows past it are never read
    memset(M, 255, sizeof M[0] * (size_t)(W + 1));
    memset(H, 255, sizeof H[0] * (size_t)(W + 1));
#endif
    M[0][G] = 0;
    alphabet = bs ? (kind == 1 ? 2 : 1) : 0;
    // penalty rows per alphabet index, shifted so that depth d reads the read
    // offset of its lane 0 (a + d - G - 1)
    for (int i = 0; i < ALPHALEN[alphabet]; i++) penrow[i] = rd->pen[ALPHA4[alphabet][i]] + (a - G - 1);
    tail = 0;
    if (G == 0) {
        // Forced tails: from depth t on, a node of running penalty m has exactly
        // one passing child per depth when every depth from t on has a single
        // free base (t >= tailfrom) and taillo[t] <= m < tailhi[t] (the free
        // base passes, every other one fails: m + its penalty reaches the
        // allowance).
        freebasesOf(penrow, ALPHALEN[alphabet], W, freeat);
        tails(n);
    }

    depth = 1;
    base[0] = 2;
    base[1] = 0;
    code = ALPHA2[alphabet][0];
    return true;
}

// The forced tails of a gapless walk (see prepare()) from freeat and the
// allowances, n of them inside the window.
void seedenum::tails(int n) {
#if defined(__SSE2__)
    if (W <= 16 && n > W) {
        // The usual case, a window within its segment: one allowance A at
        // every depth, so that taillo[t] is A less the smallest minother from
        // t on and tailhi[t] is A. Lane i holds depth i + 1; the lanes past W
        // count as single free bases that nothing fails.
        const __m128i ones = _mm_set1_epi8(1);
        const __m128i dead = _mm_cmpgt_epi8(_mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16),
                                            _mm_set1_epi8((char)W));
        const __m128i single =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(freeat.count + 1)), ones), dead);
        const unsigned multi = ~(unsigned)_mm_movemask_epi8(single) & 0xffff;
        tailfrom = multi ? 33 - __builtin_clz(multi) : 1;
        // the suffix minimum as the suffix maximum of 255 - minother (the
        // shifts bring in 0, which a maximum ignores); dead lanes give 0
        __m128i m = _mm_andnot_si128(
            dead, _mm_xor_si128(_mm_loadu_si128((const __m128i *)(freeat.minother + 1)), _mm_set1_epi8((char)255)));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 1));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 2));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 4));
        m = _mm_max_epu8(m, _mm_srli_si128(m, 8));
        // taillo = A - (255 - m) = m - (255 - A)
        const __m128i zero = _mm_setzero_si128(), A = _mm_set1_epi32(allow[1]);
        const __m128i off = _mm_set1_epi32(255 - (int)allow[1]);
        const __m128i lo16 = _mm_unpacklo_epi8(m, zero), hi16 = _mm_unpackhi_epi8(m, zero);
        const __m128i q[4] = {_mm_unpacklo_epi16(lo16, zero), _mm_unpackhi_epi16(lo16, zero),
                              _mm_unpacklo_epi16(hi16, zero), _mm_unpackhi_epi16(hi16, zero)};
        for (int i = 0; i < 4; i++) {
            _mm_storeu_si128((__m128i *)(taillo + 1 + 4 * i), _mm_sub_epi32(q[i], off));
            _mm_storeu_si128((__m128i *)(tailhi + 1 + 4 * i), A);
        }
        return;
    }
#endif
    int lo = INT32_MIN, hi = INT32_MAX, t = W;
    for (; t >= 1 && freeat.count[t] == 1; t--) {
        lo = std::max(lo, (int)allow[t] - (int)freeat.minother[t]);
        hi = std::min(hi, (int)allow[t]);
        taillo[t] = lo;
        tailhi[t] = hi;
    }
    tailfrom = t + 1;
}

bool seedenum::step() { return walk(true); }

// Row of depth d from the row above and the depth's base; false when the
// row fails the allowance. GG is the walk's gap count G.
template <int GG> inline bool seedenum::computerow(int d) {
    const uint8_t *pen = penrow[base[d]];  // pen[d]: read offset of lane 0 at depth d
    const uint8_t *mp = M[d - 1], *hp = H[d - 1];
    uint8_t *m = M[d], *h = H[d];
    if constexpr (GG == 0) {
        m[0] = sat(mp[0] + pen[d]);
        // the running penalty must stay below the allowance of this depth
        return m[0] < allow[d];
    } else {
        // Only the 2G live lanes and the one above them (read by the H rows)
        // matter; the lanes past the live ones stay at 255, as in the initial
        // rows. (With SSE2 the gapped walks test all bases of a depth at once:
        // computekids.)
        constexpr int live = 2 * GG;
        uint8_t e[5], f[5];
        for (int j = 0; j < live; j++) e[j] = std::min(sat(mp[j] + pen[d + j]), hp[j]);
        m[live] = 255;
        if constexpr (GG == 1) {
            m[0] = e[0];
            m[1] = std::min(e[1], sat(e[0] + g + x));
            h[0] = sat(m[1] + g + x);
            h[1] = 255;
        } else {
            f[0] = 255;
            for (int j = 1; j < live; j++) f[j] = sat(e[j - 1] + g + x);
            for (int j = 0; j < live; j++) m[j] = std::min({e[j], f[j], j ? sat(f[j - 1] + x) : (uint8_t)255});
            for (int j = 0; j < live; j++) h[j] = std::min(sat(hp[j + 1] + x), sat(m[j + 1] + g + x));
        }
        for (int j = 0; j < live; j++)
            if (m[j] < allow[d - 1 + j]) return true;
        return false;
    }
}

// At a passing node of depth d: the penalty of the k-mer that ends there (the
// best lane of its row); true when the node is a variant (a leaf).
template <int GG> inline bool seedenum::leafat(int d) {
    if (d >= k) {
        int p = M[d][0];
        for (int j = 1; j < 2 * GG; j++) p = std::min(p, (int)M[d][j]);
        offs[d - k].penalty = p;
    }
    return d == W;
}

// The depth-first walk for gap count GG, with the depth and the variant code
// kept in registers. Moving on goes to the next base at the deepest level that
// has one, popping exhausted levels (and closing the offsets whose prefix is
// done); the walk is over when it pops past depth 1.
template <int GG, int AL, class F> bool seedenum::walkg(bool resume, F &leaf) {
    // AL: the alphabet (ALPHA4, ALPHA2) known when the walk is built
    constexpr int last = ALPHALEN[AL] - 1;
    constexpr const uint8_t *a2 = ALPHA2[AL];
    int d = depth;
    uint64_t cd = code;
    auto advance = [&]() {
        while (base[d] == last) {
            cd >>= 2;
            if (d <= s && offs[d - 1].state == 1) offs[d - 1].state = 2;
            if (--d == 0) return false;
        }
        // the nucleotide alphabet's 2-bit codes are its indexes
        if constexpr (AL == 0) cd++;
        else cd += a2[base[d] + 1] - a2[base[d]];
        base[d]++;
        return true;
    };
    // Leaving a forced tail: every other base at its depths fails, so the walk
    // pops them all, closing offsets as the pops always do.
    auto leavetail = [&]() {
        if constexpr (GG == 0) {
            if (tail > 0) {
                for (; d >= tail; d--) {
                    cd >>= 2;
                    if (d <= s && offs[d - 1].state == 1) offs[d - 1].state = 2;
                }
                tail = 0;
            }
        }
    };
    bool found = false;
    bool at = true;
    if (resume) {
        leavetail();
        at = advance();
    }
    while (at) {
        if (!computerow<GG>(d)) {
            at = advance();
            continue;
        }
        if (leafat<GG>(d)) {
            code = cd;  // (kmerat() reads it)
            if ((found = leaf())) break;
            at = advance();
            continue;
        }
        if constexpr (GG == 0) {
            // When the rest of the window is forced (one free base per
            // depth, every other base over the allowance at the running
            // penalty), go straight to its leaf.
            const int m = M[d][0];
            if (d + 1 >= tailfrom && m >= taillo[d + 1] && m < tailhi[d + 1]) {
                tail = d + 1;
                for (d++; d <= W; d++) {
                    base[d] = freeat.last[d];
                    cd = (cd << 2) + a2[freeat.last[d]];
                    M[d][0] = (uint8_t)m;
                    if (d >= k) offs[d - k].penalty = m;
                }
                d = W;
                code = cd;
                if ((found = leaf())) break;
                leavetail();
                at = advance();
                continue;
            }
        }
        cd <<= 2;
        d++;
        base[d] = 0;
        cd += a2[0];
    }
    depth = d;
    code = cd;
    return found;
}

#if defined(__SSE2__)
// The rows of every base of the alphabet at depth d below a node whose rows
// are vm, vh (4 lanes, in every group of four) at once, four lanes a base:
// lane for lane the rows computerow() makes one base at a time. Stores them in
// kidM[d], kidH[d] and returns the bases that pass the allowance (bit i: base
// i); vm, vh become the rows of the first passing base (all 0 when none
// passes), picked in vector registers so that the next depth need not wait for
// the mask, the base and a reload through memory.
template <int GG, int AL, class V> inline unsigned seedenum::computekids(int d, V &vm, V &vh) {
    const __m128i gx = _mm_load_si128((const __m128i *)gxrow);
    const __m128i xx = _mm_load_si128((const __m128i *)xrow);
    const __m128i gxx = _mm_load_si128((const __m128i *)gxxrow);
    const __m128i lane0 = _mm_load_si128((const __m128i *)KIDLANE0);
    // base i's penalties of lanes 0..3 (a three-base alphabet repeats its last
    // base, which the masks drop)
    constexpr int b3 = ALPHALEN[AL] - 1;
    const __m128i p01 =
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(load32(penrow[0] + d)), _mm_cvtsi32_si128(load32(penrow[1] + d)));
    const __m128i p23 =
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(load32(penrow[2] + d)), _mm_cvtsi32_si128(load32(penrow[b3] + d)));
    const __m128i pen = _mm_unpacklo_epi64(p01, p23);
    // ve: the diagonal step; vf: a gap opened one lane down (+ g + x); vf2:
    // that gap extended one lane further (+ x), made from ve at once
    // (saturating sums of non-negative costs add up in any grouping) so that
    // it need not wait for vf.
    const __m128i ve = _mm_min_epu8(_mm_adds_epu8(vm, pen), vh);
    const __m128i vf = _mm_adds_epu8(_mm_or_si128(_mm_slli_si128(ve, 1), lane0), gx);
    const __m128i vf2 =
        _mm_adds_epu8(_mm_or_si128(_mm_slli_si128(ve, 2), _mm_load_si128((const __m128i *)KIDLANE01)), gxx);
    __m128i nm = _mm_min_epu8(ve, _mm_min_epu8(vf, vf2));
    if constexpr (GG < 2) nm = _mm_or_si128(nm, _mm_load_si128((const __m128i *)KIDDEADM[GG]));
    const __m128i nh =
        _mm_or_si128(_mm_min_epu8(_mm_adds_epu8(_mm_srli_si128(vh, 1), xx), _mm_adds_epu8(_mm_srli_si128(nm, 1), gx)),
                     _mm_load_si128((const __m128i *)KIDDEADH[GG]));
    _mm_store_si128((__m128i *)kidM[d], nm);
    _mm_store_si128((__m128i *)kidH[d], nh);
    // a base passes when one of its lanes is below that lane's allowance
    const __m128i al = _mm_set1_epi32(load32(allow + d - 1));
    const __m128i fail = _mm_cmpeq_epi32(_mm_subs_epu8(al, nm), _mm_setzero_si128());
    const unsigned pass = ~(unsigned)_mm_movemask_ps(_mm_castsi128_ps(fail)) & ((1u << ALPHALEN[AL]) - 1);
    kidmask[d] = (uint8_t)pass;
    // the group of the first passing base: passing, and no passing group below it
    const __m128i ok = _mm_andnot_si128(fail, _mm_load_si128((const __m128i *)KIDALPHA[AL]));
    const __m128i below =
        _mm_or_si128(_mm_or_si128(_mm_slli_si128(ok, 4), _mm_slli_si128(ok, 8)), _mm_slli_si128(ok, 12));
    const __m128i first = _mm_andnot_si128(below, ok);
    vm = spreadgroup(_mm_and_si128(nm, first));
    vh = spreadgroup(_mm_and_si128(nh, first));
    return pass;
}

// The gapped walk with every base of a depth tested at once: the same nodes
// in the same order as walkg(), which tests the bases one at a time. Moving on
// goes to the next passing base at the deepest depth that has one, popping
// exhausted depths (and closing the offsets whose prefix is done). The rows of
// the current node stay in vector registers (vm, vh); a move to a sibling
// reads them back from the kid rows of its depth.
template <int GG, int AL, class F> bool seedenum::walkkids(bool resume, F &leaf) {
    constexpr const uint8_t *a2 = ALPHA2[AL];
    int d = depth;
    uint64_t cd = code;
    __m128i vm, vh;
    // (both inlined, so that the depth, the code and the rows stay in registers)
    auto advance = [&]() __attribute__((always_inline)) {
        for (;;) {
            const unsigned rest = (unsigned)kidmask[d] >> (base[d] + 1);
            if (rest) {
                const unsigned b = base[d] + 1 + __builtin_ctz(rest);
                base[d] = (uint8_t)b;
                cd = (cd & ~3ULL) | a2[b];
                vm = _mm_set1_epi32(load32(kidM[d] + 4 * b));
                vh = _mm_set1_epi32(load32(kidH[d] + 4 * b));
                return true;
            }
            cd >>= 2;
            if (d <= s && offs[d - 1].state == 1) offs[d - 1].state = 2;
            if (--d == 0) return false;
        }
    };
    // one depth down to the first passing base, or on from there when none passes
    auto down = [&]() __attribute__((always_inline)) {
        d++;
        cd <<= 2;
        const unsigned pass = computekids<GG, AL>(d, vm, vh);
        if (!pass) {
            base[d] = 3;
            return advance();
        }
        const unsigned b = __builtin_ctz(pass);
        base[d] = (uint8_t)b;
        cd |= a2[b];
        return true;
    };
    bool found = false;
    bool at;
    if (resume) at = advance();
    else {
        d = 0;
        cd = 0;
        vm = _mm_set1_epi32(load32(M[0]));
        vh = _mm_set1_epi32(load32(H[0]));
        at = down();
    }
    while (at) {
        // kmerat() reads the prefix rows
        _mm_storeu_si32(M[d], vm);
        if (d >= k) {
            // the k-mer's penalty: the best lane of the row (a single gap's
            // dead lanes are 255)
            const __m128i m2 = _mm_min_epu8(vm, _mm_srli_epi32(vm, 16));
            offs[d - k].penalty = _mm_cvtsi128_si32(_mm_min_epu8(m2, _mm_srli_epi32(m2, 8))) & 255;
        }
        if (d == W) {
            code = cd;  // (kmerat() reads it)
            if ((found = leaf())) break;
            at = advance();
            continue;
        }
        at = down();
    }
    depth = d;
    code = cd;
    return found;
}
#endif

template <class F> bool seedenum::walkwith(bool resume, F &leaf) {
    switch (alphabet * 3 + G) {
    case 0: return walkg<0, 0>(resume, leaf);
#if defined(__SSE2__)
    case 1: return walkkids<1, 0>(resume, leaf);
    case 2: return walkkids<2, 0>(resume, leaf);
    case 3: return walkg<0, 1>(resume, leaf);
    case 4: return walkkids<1, 1>(resume, leaf);
    case 5: return walkkids<2, 1>(resume, leaf);
    case 6: return walkg<0, 2>(resume, leaf);
    case 7: return walkkids<1, 2>(resume, leaf);
    default: return walkkids<2, 2>(resume, leaf);
#else
    case 1: return walkg<1, 0>(resume, leaf);
    case 2: return walkg<2, 0>(resume, leaf);
    case 3: return walkg<0, 1>(resume, leaf);
    case 4: return walkg<1, 1>(resume, leaf);
    case 5: return walkg<2, 1>(resume, leaf);
    case 6: return walkg<0, 2>(resume, leaf);
    case 7: return walkg<1, 2>(resume, leaf);
    default: return walkg<2, 2>(resume, leaf);
#endif
    }
}

bool seedenum::walk(bool resume) {
    auto stop = []() { return true; };
    return walkwith(resume, stop);
}

void seedenum::run(int a0, int c0, int64_t *counts, int kd, const seedtable &table) {
    kind = kd;
    if (c0 > 0) return;
    for (int p = 0; p <= -c0; p++) counts[p] = 0;
    bs = table.bisulphite;
    if (!prepare(a0, a0 + W, c0, c0)) return;
    // Bucket sizes are read a few k-mers after the k-mer is found, its bucket
    // prefetched meanwhile, so that the look-ups' cache misses overlap. The
    // saturating sums do not depend on the order of the additions.
    constexpr int LAG = 8;
    int64_t pendidx[LAG];
    int pendpen[LAG];
    int64_t npend = 0;
    // The byte table serves the gapped walks, whose many variants are nearly
    // all only counted. A gapless walk's few variants are mostly the ones that
    // seed extension looks up next: it reads khash and so brings those lines in.
    const uint8_t *bytes = G > 0 ? table.bytes : nullptr;
    auto add = [&](int64_t idx, int p) {
        uint64_t n = bytes ? bytes[idx] : 255;
        if (n == 255) n = table.khash[idx + 1] - table.khash[idx];
        counts[p] = (int64_t)std::min<uint64_t>(4294967295ULL, (uint64_t)counts[p] + n);
    };
    // the whole neighbourhood in one walk, each variant's k-mers counted where
    // the walk finds it
    auto leaf = [&]() __attribute__((always_inline)) {
        for (int o = 0; o < s; o++) {
            int64_t kc = kmerat(o);
            if (kc < 0) continue;
            int64_t idx = bs ? base3((uint64_t)kc, k, kind) : kc;
            if (idx + 1 >= table.nhash) continue;
            if (bytes) __builtin_prefetch(&bytes[idx]);
            else __builtin_prefetch(&table.khash[idx]);
            const int slot = (int)(npend % LAG);
            if (npend >= LAG) add(pendidx[slot], pendpen[slot]);
            pendidx[slot] = idx;
            pendpen[slot] = std::min(offs[o].penalty, -c0);
            npend++;
        }
        return false;
    };
    walkwith(false, leaf);
    for (int64_t i = std::max<int64_t>(0, npend - LAG); i < npend; i++) add(pendidx[i % LAG], pendpen[i % LAG]);
    for (int p = 1; p <= -c0; p++) counts[p] += counts[p - 1];
}

int64_t seedenum::base3(uint64_t kmer, int kk, int kd) {
    static const int DIGIT[2][4] = {{0, 2, 1, 2}, {0, 1, 0, 2}};
    int64_t v = 0, mult = 1;
    for (int j = 0; j < kk; j++) {
        v += DIGIT[kd & 1][(kmer >> (2 * j)) & 3] * mult;
        mult *= 3;
    }
    return v;
}

uint64_t seedenum::revcomp(uint64_t kmer, int kk) {
    uint64_t r = 0;
    for (int j = 0; j < kk; j++) {
        r = (r << 2) | (3 - (kmer & 3));
        kmer >>= 2;
    }
    return r;
}
