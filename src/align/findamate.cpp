/*
 * Scores a whole read against any stretch of a reference window in byte-wide cells and finds the
 * column where the cheapest alignment ends. An alignment call fills the column arrays, the budget
 * and the read's penalty profile, sends them through the stripe loop as a stripejob, then searches
 * bottom for the best end. secondbest, bestsplit and bestclip read what that run left in the
 * object, so they must come before another alignment overwrites it. Costs are divided by scale on
 * the way in and the results multiplied by it on the way out.
 */
#include "align/findamate.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "align/alignmentrpt.h"
#include "core/base/fatal.h"
#include "core/base/simdtarget.h"

namespace {

// Nibble k is the complement of 4-bit code k (the code's bits reversed).
constexpr uint64_t COMPLEMENT_NIBBLES = 0xf7b3d591e6a2c480ULL;
// Code 1 gives 8 and code 3 gives 12. Code 0 stays 0, so align2 can test for the end of the target
// after complementing.
inline uint8_t complementcode(uint8_t c) { return (uint8_t)((COMPLEMENT_NIBBLES >> (4 * (c & 15))) & 15); }
constexpr std::array<uint8_t, 16> complementtable() {
    std::array<uint8_t, 16> t{};
    for (int c = 0; c < 16; c++) t[c] = (uint8_t)((COMPLEMENT_NIBBLES >> (4 * c)) & 15);
    return t;
}
constexpr std::array<uint8_t, 16> COMPLEMENT = complementtable();

// out[j] = in[j] & 15 for j < n, 16 bytes at a time.
void lowcodes(const uint8_t *in, int n, uint8_t *out) {
    const __m128i low = _mm_set1_epi8(15);
    int j = 0;
    for (; j + 16 <= n; j += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j),
                         _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + j)), low));
    // The tail goes byte by byte, so nothing is read or written past element n - 1.
    for (; j < n; j++) out[j] = (uint8_t)(in[j] & 15);
}

// Lanes below n hold 255: what a lane shift brings in from rows above the stripe.
alignas(16) const uint8_t LOWLANES[9][16] = {
    {0}, {255}, {255, 255}, {0}, {255, 255, 255, 255}, {0}, {0}, {0}, {255, 255, 255, 255, 255, 255, 255, 255},
};

// Everything the stripe loop reads and writes.
struct stripejob {
    const uint8_t (*profile)[16][16];
    uint8_t *target, *bottom, *gapcarry;
    uint8_t *rowbest;
    int32_t *rowbestcol;
    // The h costs are for a reference base without a read base, the v costs for a read base
    // without a reference base. Each open cost already includes the extension of the gap's first
    // base.
    int rows, surplus, beta, hopen, hext, vopen, vext;
    int nt, lastinit;
    int s, e;  // column range, in and out
};

}  // namespace

// Baseline build of the stripe loop.
namespace fm_plain {
namespace {
inline int lane15(__m128i v) { return (_mm_extract_epi16(v, 7) >> 8) & 0xff; }
// The lanes vacated at the bottom become 255, the unreachable score. LOWLANES has masks for shifts
// of 1, 2, 4 and 8 only; a shift of 3, say, would bring in zeros, which count as free cells.
template <int n> inline __m128i up(__m128i v) {
    return _mm_or_si128(_mm_slli_si128(v, n), _mm_load_si128(reinterpret_cast<const __m128i *>(LOWLANES[n])));
}
// x must lie in 0..255: it is ORed in as a 32-bit value, so higher bits would spill into lanes 1
// to 3.
inline __m128i upwith(__m128i v, int x) { return _mm_or_si128(_mm_slli_si128(v, 1), _mm_cvtsi32_si128(x)); }
#include "align/findamate_stripes.inc"
}  // namespace
}  // namespace fm_plain

// The same loop with AVX2 enabled: three-operand forms of the same 16-lane
// steps and a one-instruction lane extract; results are the baseline's.
TESK_AVX2_BEGIN
namespace fm_avx2 {
namespace {
inline int lane15(__m128i v) { return _mm_extract_epi8(v, 15); }
// Treats v as the upper half of a 32-byte value above sixteen 255s and takes 16 bytes from offset
// 16 - n, which gives n lanes of 255 followed by the low lanes of v.
template <int n> inline __m128i up(__m128i v) { return _mm_alignr_epi8(v, _mm_set1_epi8((char)0xff), 16 - n); }
inline __m128i upwith(__m128i v, int x) { return _mm_insert_epi8(_mm_slli_si128(v, 1), x, 0); }
#include "align/findamate_stripes.inc"
}  // namespace
}  // namespace fm_avx2
TESK_AVX2_END

namespace {

findamate::kernel detectkernel() {
    // Needed before the query because this runs during static initialisation, possibly ahead of
    // the runtime's own CPU detection.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? findamate::AVX2 : findamate::PLAIN;
}

// Chosen once, while the program loads.
const findamate::kernel loadkernel = detectkernel();

}  // namespace

findamate::kernel findamate::bestkernel() { return loadkernel; }

// Relies on the enum being ordered from least to most demanding, so that the minimum is a kernel
// the machine can run.
void findamate::usekernel(kernel k) { variant = std::min(k, loadkernel); }

findamate::findamate(int F, int go, int ge, int mr) : gapOpen(go), gapExtend(ge), matchReward(mr) {
    std::memset(profile, 0, sizeof(profile));
    ensure(F);
}

findamate::~findamate() { std::free(block); }

// Growing discards the contents of all four arrays and moves them, so a pointer from
// windowbuffer() must be fetched again afterwards. For F = 100 the capacity is 16 * (7 + 3) = 160
// columns, which admits windows of up to 128 codes.
void findamate::ensure(int F) {
    const int32_t want = columnsfor(std::max(0, F));
    if (block && want <= ncols) return;
    std::free(block);
    ncols = want;
    // aligned_alloc wants a size that is a multiple of the alignment. As ncols is itself a
    // multiple of 16, each of the four arrays starts on a 16-byte boundary.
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

// Copies the read's penalties into stripe order, divided by 2 to the power of shift: align2 halves
// the full penalties, while setup takes the already scaled ones unchanged.
void findamate::buildprofile(const uint8_t (*pen)[2048], int d, int stripes, int shift) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    // The shift works on 16-bit words, so bits of each upper byte drop into the byte below; the
    // mask (0x7f for a shift of 1) removes them.
    const __m128i keep = _mm_set1_epi8((char)(uint8_t)(0xff >> shift));
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int k = 0; k < stripes; k++) {
        // 16 read rows at once per code; rows from d on (the last stripe's
        // surplus) cost nothing. The rows of pen reach past MAXROWS + 32.
        const __m128i rowkeep =
            _mm_and_si128(keep, _mm_cmpgt_epi8(_mm_set1_epi8((char)std::min(16, d - 16 * k)), lane));
        for (int u = 0; u < 16; u++) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pen[u] + 16 * k + 32));
            _mm_store_si128(reinterpret_cast<__m128i *>(profile[k][u]),
                            _mm_and_si128(_mm_srl_epi16(v, count), rowkeep));
        }
    }
}

template <bool ROWBESTS> bool findamate::runstripes(int nt, int lastinit) {
    stripejob job{profile, target, bottom, gapcarry, rowbest, rowbestcol, rows,     surplus, beta,
                  hopen,   hext,   vopen,  vext,     nt,      lastinit,   startcol, endcol};
    // Both builds take the same job. The narrowed column range is copied back even when nothing
    // fits.
    const bool fits = variant == AVX2 ? fm_avx2::runstripes<ROWBESTS>(job) : fm_plain::runstripes<ROWBESTS>(job);
    startcol = job.s;
    endcol = job.e;
    return fits;
}

// Ties go to the leftmost column. bestend is a column that still includes the surplus shift, and
// it is set only on success.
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

// Fills everything runstripes needs. The ranges are zeroed first, so after an early refusal
// secondbest sees an empty range and returns NOFIT.
bool findamate::setup(bool reverse, const nwread &read, const uint8_t *window, int n, const uint8_t *startcosts,
                      const uint8_t *gapcosts, int budget, int insext) {
    bestend = secondend = startcol = endcol = 0;
    const int d = read.length;
    if (n > ncols - 32) teskFatal("src/findamate: align: Assertion `tgtlen <= ncols - 32' failed.\n");
    if (d <= 0 || d > MAXROWS - 10 || n <= 0 || !read.spen) return false;
    readlen = d;
    scale = std::clamp(read.scale, 1, 6);
    // A read of 150 bases gets 160 rows and a surplus of 10. The surplus rows cost nothing, so the
    // read's end shows up 10 columns further right, which endoffset() takes off again.
    rows = (d + 15) / 16 * 16;
    surplus = rows - d;
    const int p = surplus;
    // Rounded to the nearest scaled unit: a budget of 100 at scale 3 gives 33. The cap of 254
    // keeps the unreachable 255 over budget.
    beta = std::min(254, (int)((double)((float)budget / (float)scale) + 0.5));
    hopen = read.gapOpenScaled + read.gapExtendScaled;
    hext = read.gapExtendScaled;
    vopen = read.gapOpenScaled + insext;
    vext = insext;
    const uint8_t vo = (uint8_t)std::min(255, vopen);
    // In reverse, column 0 is the window's right end.
    if (reverse)
        for (int j = 0; j < n; j++) target[j] = COMPLEMENT[window[n - 1 - j] & 15];
    else lowcodes(window, n, target);
    if (startcosts) std::memcpy(bottom, startcosts, (size_t)n);
    else std::memset(bottom, 0, (size_t)n);
    if (gapcosts) std::memcpy(gapcarry, gapcosts, (size_t)n);
    else std::memset(gapcarry, vo, (size_t)n);
    // Extra columns for the diagonals through the surplus rows to run out on; 255 keeps the read
    // from starting in them. They fit because n is at most ncols - 32 and the surplus at most 15.
    for (int j = n; j < n + p; j++) {
        target[j] = 0;
        bottom[j] = gapcarry[j] = 255;
    }
    int s = 0;
    // Leading columns with code 0 are made unreachable, then further columns are skipped while
    // starting there alone would exceed the budget.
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
    // Ends left of the surplus column would give a negative window offset, so the search begins no
    // earlier.
    return bestendfrom(std::max(startcol, surplus), NOFIT);
}

int findamate::align_splitendz(bool reverse, const nwread &read, bool rcread, const uint8_t *window, int n,
                               const uint8_t *startcosts, const uint8_t *gapcosts, int budget) {
    // A read base without a reference base costs the run's extension plus the
    // match reward (6 in the split-end mode without one), at the read's scale.
    const int w = std::clamp(read.scale, 1, 6);
    const int m = (matchReward == 0 && peChimera) ? 6 : matchReward;
    // With gapExtend 4, m 6 and scale 3 this is 10 / 3, rounded to 3.
    int ins = std::max(1, (int)((double)((float)(gapExtend + m) / (float)w) + 0.5));
    // bestclip credits each aligned row with the difference between these two costs; if they were
    // equal, longer alignments would earn nothing.
    if (peChimera && ins == read.gapExtendScaled) ins++;
    clippen = (rcread ? clip5pen : clip3pen) + svother;
    lastindex = n - 1;
    // Must precede setup, which may refuse the read: the rows then already read as unreached
    // instead of holding the previous read's scores.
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
    // Half-width of the excluded zone: the gap length the best score could pay for, or half the
    // read if that is more. With vb 20, a 10, b 2 and 100 bases it is max(5, 50) = 50 columns.
    const int rho = std::max((vb - a) / b, readlen / 2);
    int lo = std::max(eb - rho, s), hi = std::min(eb + rho, e - 1);
    // the best end's neighbourhood reaches over the ground rising from it
    while (lo > s && bottom[lo] <= bottom[lo - 1]) lo--;
    while (hi < e - 1 && bottom[hi] <= bottom[hi + 1]) hi++;
    // The first column seeds the search, so a second end has to be strictly cheaper than it;
    // otherwise c2 stays at s and the result is NOFIT.
    int c2 = s, m2 = bottom[s];
    for (int c = s; c < e; c++)
        if ((c < lo || c > hi) && bottom[c] < m2) {
            c2 = c;
            m2 = bottom[c];
        }
    // The allowed difference grows with distance: with hopen 12, hext 2 and ends 60 columns apart,
    // the scores may differ by up to 66.
    if (c2 == s || c2 == e || 2 * std::abs(m2 - vb) > hopen + hext * std::abs(c2 - eb)) return NOFIT;
    secondend = c2;
    return m2 * scale;
}

// Uses this object's scale and beta for both pieces, so both alignments must have been made at the
// same scale.
int findamate::bestsplit(const findamate &B, int16_t out[2]) {
    const int d = readlen;
    if (d <= 0 || B.readlen != d) return NOFIT;
    const int w = scale;
    int split = d, best = rowbest[d - 1];
    // On a tie the whole read goes to B.
    if (B.rowbest[d - 1] <= best) split = 0, best = B.rowbest[d - 1];
    // The division cost of 80 in scaled units, rounded: 40 at scale 2. Pieces of 3 and 5 then sum
    // to 48, returned as 96, and must beat the undivided read.
    const int K = (w / 2 + 80) / w;
    // below the middle a division must be strictly better, from it on as good
    for (int i = 1; i < d; i++) {
        const int v = rowbest[i - 1] + B.rowbest[d - 1 - i] + K;
        if (v < best || (i >= std::max(d / 2, 1) && v == best)) split = i, best = v;
    }
    splitpoint = split;
    out[0] = (int16_t)(split == 0 ? 0 : rowbest[split - 1]);
    out[1] = (int16_t)(split == d ? 0 : B.rowbest[d - 1 - split]);
    // An unreached piece holds 255 and is refused here, since beta is at most 254.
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
    // Stops at the first unreached row, so a clip row never lies beyond a gap in the reached rows.
    // Equal values move the clip further down the read.
    for (; i <= d - 2 && rowbest[i] != 255; i++) {
        // With vext 5, hext 2 and scale 2, r is 6; row 50 with a scaled score of 20 is worth 300 -
        // 40 = 260.
        const int32_t v = i * r - rowbest[i] * w;
        if (v >= best) {
            best = v;
            k = i;
        }
    }
    int chosen = k;
    // The last row competes only if the loop got through all rows before it. It gains clippen, the
    // penalty a clip would incur, and wins ties.
    if (i == d - 1 && d >= 2 && rowbest[d - 1] != 255) {
        const int32_t whole = (d - 1) * r - rowbest[d - 1] * w + clippen;
        if (whole >= best) chosen = d - 1;
    } else if (d == 1 && rowbest[0] != 255) {
        chosen = 0;
    }
    const int32_t col = rowbestcol[chosen];
    link.value = col;
    // The rows left over need room in the window: with lastindex 499, 100 bases and clip row 59,
    // the column must be below 458. On this return only value has been filled in.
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
        // Complemented one code at a time because the first 0 ends the target, at a position not
        // known beforehand.
        const uint8_t c = reverse ? complementcode(window[n - 1 - nt]) : (uint8_t)(window[nt] & 15);
        if (c == 0) break;
        const int tv = table ? table[nt] / 2 : 0;
        target[nt] = c;
        bottom[nt] = (uint8_t)tv;
        gapcarry[nt] = (uint8_t)std::min(255, tv + 15);
        // Moves the start past the leading columns that are over budget; the first affordable one
        // ends this for good.
        if (leading && tv > beta) s = nt + 1;
        else leading = false;
    }
    for (int j = nt; j < nt + p; j++) {
        target[j] = 0;
        bottom[j] = gapcarry[j] = 255;
    }
    startcol = s;
    endcol = nt + p;
    // The shift of 1 brings the full penalties to scale 2, rounding down, so 31 becomes 15.
    buildprofile(read.pen, d, rows / 16, 1);
    if (!runstripes<false>(nt, 0) || p > endcol) return NOFIT2;
    return bestendfrom(startcol, NOFIT2);
}
