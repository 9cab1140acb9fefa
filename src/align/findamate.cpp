#include "align/findamate.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "align/alignmentrpt.h"
#include "core/base/fatal.h"

namespace {

// Nibble k is the complement of 4-bit code k (the code's bits reversed).
constexpr uint64_t COMPLEMENT_NIBBLES = 0xf7b3d591e6a2c480ULL;
inline uint8_t complementcode(uint8_t c) { return (uint8_t)((COMPLEMENT_NIBBLES >> (4 * (c & 15))) & 15); }

// Lanes below n hold 255: what a lane shift brings in from rows above the stripe.
alignas(16) const uint8_t LOWLANES[9][16] = {
    {0}, {255}, {255, 255}, {0}, {255, 255, 255, 255}, {0}, {0}, {0}, {255, 255, 255, 255, 255, 255, 255, 255},
};

inline __m128i lowlanes(int n) { return _mm_load_si128(reinterpret_cast<const __m128i *>(LOWLANES[n])); }
inline int lane15(__m128i v) { return (_mm_extract_epi16(v, 7) >> 8) & 0xff; }
inline __m128i splat(int v) { return _mm_set1_epi8((char)(uint8_t)std::min(255, std::max(0, v))); }

}  // namespace

findamate::findamate(int F, int go, int ge, int mr) : gapOpen(go), gapExtend(ge), matchReward(mr) {
    std::memset(profile, 0, sizeof(profile));
    ensure(F);
}

findamate::~findamate() { std::free(block); }

void findamate::ensure(int F) {
    const int32_t want = columnsfor(std::max(0, F));
    if (block && want <= ncols) return;
    std::free(block);
    ncols = want;
    const size_t bytes = ((size_t)4 * (size_t)ncols + 16 + 15) / 16 * 16;
    block = std::aligned_alloc(16, bytes);
    if (!block) TESK_ALLOC_FAILURE();
    std::memset(block, 0, bytes);
    uint8_t *b = static_cast<uint8_t *>(block);
    winbuf = b;
    bottom = b + ncols;
    gapcarry = b + 2 * (size_t)ncols;
    target = b + 3 * (size_t)ncols;
}

void findamate::setsplitcosts(bool chimera, int clip3, int clip5, int svPenalty) {
    peChimera = chimera;
    clip3pen = clip3;
    clip5pen = clip5;
    svother = svPenalty;
}

void findamate::buildprofile(const uint8_t (*pen)[2048], int d, int stripes, int shift) {
    for (int k = 0; k < stripes; k++)
        for (int u = 0; u < 16; u++)
            for (int i = 0; i < 16; i++) {
                const int r = 16 * k + i;
                profile[k][u][i] = r < d ? (uint8_t)(pen[u][r + 32] >> shift) : 0;
            }
}

template <bool ROWBESTS> bool findamate::runstripes(int nt, int lastinit) {
    const int p = surplus;
    int s = startcol, e = endcol;
    const int stripes = rows / 16;
    const __m128i all255 = _mm_set1_epi8((char)0xff);
    const __m128i hx = splat(hext), ho = splat(hopen), vo = splat(vopen);
    const __m128i c1 = splat(vext), c2 = splat(2 * vext), c4 = splat(4 * vext), c8 = splat(8 * vext);
    const __m128i m1 = lowlanes(1), m2 = lowlanes(2), m4 = lowlanes(4), m8 = lowlanes(8);
    bool fits = true;
    for (int k = 0; k < stripes; k++) {
        __m128i E = all255, P = all255;
        int t = k == 0 ? bottom[0] : 255;
        int last = lastinit;
        const __m128i *prof = reinterpret_cast<const __m128i *>(profile[k]);
        // per-row bests of the stripe: running minimum and its last column (4 x 4 lanes)
        __m128i S = all255;
        __m128i col[4];
        if constexpr (ROWBESTS)
            for (int q = 0; q < 4; q++) col[q] = _mm_set1_epi32(-1);
        for (int j = s; j < e; j++) {
            const uint8_t u = target[j];
            const __m128i D = _mm_or_si128(_mm_slli_si128(P, 1), _mm_cvtsi32_si128(t));
            const __m128i M = _mm_adds_epu8(D, _mm_load_si128(prof + u));
            __m128i H;
            if (u == 0) {
                H = M;
            } else {
                const __m128i H0 = _mm_min_epu8(M, E);
                const __m128i E2 = _mm_adds_epu8(E, hx);
                const __m128i O = _mm_adds_epu8(H0, vo);
                // read bases without reference bases: a prefix minimum down the 16 rows
                __m128i F = _mm_or_si128(_mm_slli_si128(O, 1), _mm_cvtsi32_si128(gapcarry[j]));
                F = _mm_min_epu8(F, _mm_adds_epu8(_mm_or_si128(_mm_slli_si128(F, 8), m8), c8));
                F = _mm_min_epu8(F, _mm_adds_epu8(_mm_or_si128(_mm_slli_si128(F, 4), m4), c4));
                F = _mm_min_epu8(F, _mm_adds_epu8(_mm_or_si128(_mm_slli_si128(F, 2), m2), c2));
                F = _mm_min_epu8(F, _mm_adds_epu8(_mm_or_si128(_mm_slli_si128(F, 1), m1), c1));
                H = _mm_min_epu8(H0, F);
                E = _mm_min_epu8(_mm_adds_epu8(H, ho), E2);
                gapcarry[j] = (uint8_t)std::min(std::min(255, lane15(F) + vext), lane15(O));
            }
            if constexpr (ROWBESTS) {
                // rows whose value is not above their running minimum take this column
                const __m128i take = _mm_cmpeq_epi8(_mm_min_epu8(H, S), H);
                S = _mm_min_epu8(S, H);
                const __m128i jv = _mm_set1_epi32(j);
                const __m128i lo = _mm_unpacklo_epi8(take, take), hi = _mm_unpackhi_epi8(take, take);
                const __m128i m[4] = {_mm_unpacklo_epi16(lo, lo), _mm_unpackhi_epi16(lo, lo),
                                      _mm_unpacklo_epi16(hi, hi), _mm_unpackhi_epi16(hi, hi)};
                for (int q = 0; q < 4; q++)
                    col[q] = _mm_or_si128(_mm_andnot_si128(m[q], col[q]), _mm_and_si128(m[q], jv));
            }
            const int h15 = lane15(H);
            t = bottom[j];
            bottom[j] = (uint8_t)h15;
            P = H;
            if (h15 > beta) {
                if (s == j - 1) s = j;
            } else {
                last = j;
            }
        }
        if constexpr (ROWBESTS) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(rowbest + 16 * k), S);
            for (int q = 0; q < 4; q++)
                _mm_storeu_si128(reinterpret_cast<__m128i *>(rowbestcol + 16 * k + 4 * q), col[q]);
        }
        if (last < 0) {
            fits = false;
            break;
        }
        e = std::min(nt + p, last + (rows - 16 * k) + 1);
        if (e < s || (16 * (k + 1) < rows && s >= e)) {
            fits = false;
            break;
        }
        if (16 * (k + 1) >= rows) break;
    }
    startcol = s;
    endcol = e;
    return fits;
}

int findamate::bestendfrom(int from, int nofit) {
    if (from >= endcol) return nofit;
    int best = from;
    for (int c = from + 1; c < endcol; c++)
        if (bottom[c] < bottom[best]) best = c;
    // A bottom value above the budget is no alignment of the whole read.
    if (bottom[best] > beta) return nofit;
    bestend = best;
    return scale * bottom[best];
}

bool findamate::setup(bool reverse, const nwread &read, const uint8_t *window, int n, const uint8_t *startcosts,
                      const uint8_t *gapcosts, int budget, int insext) {
    bestend = secondend = startcol = endcol = 0;
    const int d = read.length;
    if (n > ncols - 32) teskFatal("src/findamate: align: Assertion `tgtlen <= ncols - 32' failed.\n");
    if (d <= 0 || d > MAXROWS - 10 || n <= 0 || !read.spen) return false;
    readlen = d;
    scale = std::clamp(read.scale, 1, 6);
    rows = (d + 15) / 16 * 16;
    surplus = rows - d;
    const int p = surplus;
    beta = std::min(254, (int)((double)((float)budget / (float)scale) + 0.5));
    hopen = read.gapOpenScaled + read.gapExtendScaled;
    hext = read.gapExtendScaled;
    vopen = read.gapOpenScaled + insext;
    vext = insext;
    const uint8_t vo = (uint8_t)std::min(255, vopen);
    for (int j = 0; j < n; j++) {
        target[j] = reverse ? complementcode(window[n - 1 - j]) : (uint8_t)(window[j] & 15);
        bottom[j] = startcosts ? startcosts[j] : 0;
        gapcarry[j] = gapcosts ? gapcosts[j] : vo;
    }
    for (int j = n; j < n + p; j++) {
        target[j] = 0;
        bottom[j] = gapcarry[j] = 255;
    }
    int s = 0;
    for (; s < n + p && target[s] == 0; s++) bottom[s] = 255;
    while (s < n + p && bottom[s] > beta) s++;
    startcol = s;
    endcol = n + p;
    buildprofile(read.spen, d, rows / 16, 0);
    return true;
}

int findamate::align(bool reverse, const nwread &read, const uint8_t *window, int n, const uint8_t *startcosts,
                     const uint8_t *gapcosts, int budget) {
    if (!setup(reverse, read, window, n, startcosts, gapcosts, budget, read.gapExtendRewardScaled)) return NOFIT;
    if (!runstripes<false>(n, -1) || surplus > endcol) return NOFIT;
    return bestendfrom(std::max(startcol, surplus), NOFIT);
}

int findamate::align_splitendz(bool reverse, const nwread &read, bool rcread, const uint8_t *window, int n,
                               const uint8_t *startcosts, const uint8_t *gapcosts, int budget) {
    // A read base without a reference base costs the run's extension plus the
    // match reward (6 in the split-end mode without one), at the read's scale.
    const int w = std::clamp(read.scale, 1, 6);
    const int m = (matchReward == 0 && peChimera) ? 6 : matchReward;
    int ins = std::max(1, (int)((double)((float)(gapExtend + m) / (float)w) + 0.5));
    if (peChimera && ins == read.gapExtendScaled) ins++;
    clippen = (rcread ? clip5pen : clip3pen) + svother;
    lastindex = n - 1;
    clearrows(read.length);
    if (!setup(reverse, read, window, n, startcosts, gapcosts, budget, ins)) return NOFIT;
    if (!runstripes<true>(n, -1) || surplus > endcol) return NOFIT;
    return bestendfrom(std::max(startcol, surplus), NOFIT);
}

int findamate::secondbest() {
    const int s = startcol, e = endcol, eb = bestend;
    if (e <= s) return NOFIT;
    const int vb = bottom[eb];
    const int b = hext == 0 ? 1 : hext;
    const int a = hopen - hext;
    const int rho = std::max((vb - a) / b, readlen / 2);
    int lo = std::max(eb - rho, s), hi = std::min(eb + rho, e - 1);
    // the best end's neighbourhood reaches over the ground rising from it
    while (lo > s && bottom[lo] <= bottom[lo - 1]) lo--;
    while (hi < e - 1 && bottom[hi] <= bottom[hi + 1]) hi++;
    int c2 = s, m2 = bottom[s];
    for (int c = s; c < e; c++)
        if ((c < lo || c > hi) && bottom[c] < m2) {
            c2 = c;
            m2 = bottom[c];
        }
    if (c2 == s || c2 == e || 2 * std::abs(m2 - vb) > hopen + hext * std::abs(c2 - eb)) return NOFIT;
    secondend = c2;
    return m2 * scale;
}

int findamate::bestsplit(const findamate &B, int16_t out[2]) {
    const int d = readlen;
    if (d <= 0 || B.readlen != d) return NOFIT;
    const int w = scale;
    int split = d, best = rowbest[d - 1];
    if (B.rowbest[d - 1] <= best) split = 0, best = B.rowbest[d - 1];
    const int K = (w / 2 + 80) / w;
    // below the middle a division must be strictly better, from it on as good
    for (int i = 1; i < d; i++) {
        const int v = rowbest[i - 1] + B.rowbest[d - 1 - i] + K;
        if (v < best || (i >= std::max(d / 2, 1) && v == best)) split = i, best = v;
    }
    splitpoint = split;
    out[0] = (int16_t)(split == 0 ? 0 : rowbest[split - 1]);
    out[1] = (int16_t)(split == d ? 0 : B.rowbest[d - 1 - split]);
    if (out[0] > beta || out[1] > beta) return NOFIT;
    return best * w;
}

void findamate::clearrows(int d) {
    readlen = d;
    std::memset(rowbest, 255, sizeof rowbest);
    std::fill(rowbestcol, rowbestcol + MAXROWS, -1);
}

int findamate::bestclip(alignmentref &link) const {
    const int d = readlen, w = scale;
    if (d <= 0) return 2;
    // Every row aligned earns the difference between the split-end insertion
    // cost and the plain extension; a row is worth taking while that beats
    // the penalty it adds. Sums stay in 32 bits (a large -x on long reads).
    const int32_t r = (vext - hext) * w;
    int32_t best = rowbest[0] * w;
    int k = 0, i = 1;
    for (; i <= d - 2 && rowbest[i] != 255; i++) {
        const int32_t v = i * r - rowbest[i] * w;
        if (v >= best) {
            best = v;
            k = i;
        }
    }
    int chosen = k;
    if (i == d - 1 && d >= 2 && rowbest[d - 1] != 255) {
        const int32_t whole = (d - 1) * r - rowbest[d - 1] * w + clippen;
        if (whole >= best) chosen = d - 1;
    } else if (d == 1 && rowbest[0] != 255) {
        chosen = 0;
    }
    const int32_t col = rowbestcol[chosen];
    link.value = col;
    if (col < 0 || col >= lastindex - (d - chosen)) return 2;
    link.cliprow = chosen;
    link.aligned = rowbest[chosen] * w;
    link.total =
        rowbest[chosen] == 255 ? NOFIT : (d - chosen) * (matchReward + gapExtend) + gapOpen + rowbest[chosen] * w;
    return chosen == d - 1 ? 0 : 1;
}

int findamate::align2(bool reverse, const nwread &read, const uint8_t *window, int n, const uint8_t *table,
                      int budget) {
    bestend = startcol = endcol = 0;
    const int d = read.length;
    if (n > ncols - 32) teskFatal("src/findamate: align2: Assertion `tgtlen <= ncols - 32' failed.\n");
    if (d <= 0 || d > MAXROWS - 10 || n <= 0 || !read.pen) return NOFIT2;
    readlen = d;
    scale = 2;
    rows = (d + 15) / 16 * 16;
    surplus = rows - d;
    const int p = surplus;
    beta = std::min(254, budget / 2);
    hopen = hext = 15;
    vopen = vext = 15 + matchReward;

    // Target up to the first code 0, with the start cost of every column.
    int nt = 0, s = 0;
    bool leading = true;
    for (; nt < n; nt++) {
        const uint8_t c = reverse ? complementcode(window[n - 1 - nt]) : (uint8_t)(window[nt] & 15);
        if (c == 0) break;
        const int tv = table ? table[nt] / 2 : 0;
        target[nt] = c;
        bottom[nt] = (uint8_t)tv;
        gapcarry[nt] = (uint8_t)std::min(255, tv + 15);
        if (leading && tv > beta) s = nt + 1;
        else leading = false;
    }
    for (int j = nt; j < nt + p; j++) {
        target[j] = 0;
        bottom[j] = gapcarry[j] = 255;
    }
    startcol = s;
    endcol = nt + p;
    buildprofile(read.pen, d, rows / 16, 1);
    if (!runstripes<false>(nt, 0) || p > endcol) return NOFIT2;
    return bestendfrom(startcol, NOFIT2);
}
