#include "align/detail.h"

#include <algorithm>
#include <limits>

#include "core/base/simdtarget.h"
#include "core/base/windowcodes.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// Bands at least this wide (in diagonals) are filled by anti-diagonals when
// the cells are 16-bit and the processor has SSE2.
#if defined(__SSE2__)
constexpr int SKEW_MIN_WIDTH = 12;
#else
constexpr int SKEW_MIN_WIDTH = 1 << 30;
#endif

// Penalty of the gapless alignment of read positions first .. first + span - 1
// against w[0 .. span), exact while below stop (it stops adding once the sum
// reaches stop). Sixteen positions at a time where the window holds only the
// four bases.
#if defined(__SSE2__)
// Penalties of read positions j .. j + 15 against the window codes w[0 .. 16),
// picked from the four base rows by comparison; false (and no penalties)
// unless all sixteen codes are single bases.
inline bool basepens16(const dpread &rd, const uint8_t *w, int j, __m128i &pen) {
    const __m128i one = _mm_set1_epi8(1), zero = _mm_setzero_si128();
    const __m128i c = _mm_and_si128(_mm_loadu_si128((const __m128i *)w), _mm_set1_epi8(15));
    // a single base in each: c != 0 and c & (c - 1) == 0
    const __m128i single =
        _mm_andnot_si128(_mm_cmpeq_epi8(c, zero), _mm_cmpeq_epi8(_mm_and_si128(c, _mm_sub_epi8(c, one)), zero));
    if (_mm_movemask_epi8(single) != 0xFFFF) return false;
    pen = _mm_and_si128(_mm_cmpeq_epi8(c, one), _mm_loadu_si128((const __m128i *)(rd.pen[1] + j)));
    pen = _mm_or_si128(
        pen, _mm_and_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(2)), _mm_loadu_si128((const __m128i *)(rd.pen[2] + j))));
    pen = _mm_or_si128(
        pen, _mm_and_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(4)), _mm_loadu_si128((const __m128i *)(rd.pen[4] + j))));
    pen = _mm_or_si128(
        pen, _mm_and_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8(8)), _mm_loadu_si128((const __m128i *)(rd.pen[8] + j))));
    return true;
}

// The smallest base penalties of eight read positions (mp[0], mp[stride], ...)
// as 16-bit lanes; they are penalty bytes.
inline __m128i minpen8(const int64_t *mp, int stride) {
    __m128i v = _mm_cvtsi32_si128((int)mp[0]);
    v = _mm_insert_epi16(v, (int)mp[stride], 1);
    v = _mm_insert_epi16(v, (int)mp[2 * stride], 2);
    v = _mm_insert_epi16(v, (int)mp[3 * stride], 3);
    v = _mm_insert_epi16(v, (int)mp[4 * stride], 4);
    v = _mm_insert_epi16(v, (int)mp[5 * stride], 5);
    v = _mm_insert_epi16(v, (int)mp[6 * stride], 6);
    return _mm_insert_epi16(v, (int)mp[7 * stride], 7);
}
#endif

// Penalty of the gapless alignment of read positions first .. first + span - 1
// against w[0 .. span), exact while below stop (it stops adding once the sum
// reaches stop), going on from position i with the sum so far. Sixteen
// positions at a time where the window holds only the four bases.
int64_t gaplessfrom(const dpread &rd, const uint8_t *w, int first, int span, int64_t stop, int i, int64_t sum) {
#if defined(__SSE2__)
    for (; i + 16 <= span && sum < stop; i += 16) {
        __m128i pen;
        if (!basepens16(rd, w + i, first + i, pen)) {
            for (int t = i; t < i + 16; t++) sum += rd.pen[w[t] & 15][first + t];
            continue;
        }
        const __m128i s = _mm_sad_epu8(pen, _mm_setzero_si128());
        sum += _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
    }
#endif
    for (; i < span && sum < stop; i++) sum += rd.pen[w[i] & 15][first + i];
    return sum;
}

#if defined(__SSE2__)
TESK_AVX2_BEGIN
// The same sum, 32 positions a step first (AVX2): the sum is exact below
// stop as with the steps of 16, which do the rest.
int64_t gaplesssum32(const dpread &rd, const uint8_t *w, int first, int span, int64_t stop) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi8(1), low = _mm256_set1_epi8(15);
    int64_t sum = 0;
    int i = 0;
    for (; i + 32 <= span && sum < stop; i += 32) {
        const __m256i c = _mm256_and_si256(_mm256_loadu_si256((const __m256i *)(w + i)), low);
        // a single base in each: c != 0 and c & (c - 1) == 0
        const __m256i single = _mm256_andnot_si256(
            _mm256_cmpeq_epi8(c, zero), _mm256_cmpeq_epi8(_mm256_and_si256(c, _mm256_sub_epi8(c, one)), zero));
        if (_mm256_movemask_epi8(single) != -1) {
            for (int t = i; t < i + 32; t++) sum += rd.pen[w[t] & 15][first + t];
            continue;
        }
        __m256i pen = zero;
        for (int b = 1; b <= 8; b <<= 1)
            pen = _mm256_or_si256(pen, _mm256_and_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8((char)b)),
                                                        _mm256_loadu_si256((const __m256i *)(rd.pen[b] + first + i))));
        const __m256i s = _mm256_sad_epu8(pen, zero);
        const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
        sum += _mm_cvtsi128_si64(t) + _mm_extract_epi64(t, 1);
    }
    return gaplessfrom(rd, w, first, span, stop, i, sum);
}
TESK_AVX2_END
#endif

// Cells kept per anti-diagonal of a band of w diagonals (every other
// diagonal), in whole vectors of eight.
int skewlanes(int w) { return ((w + 1) / 2 + 15) & ~15; }

// What the anti-diagonal fill works on (see dpwork::fillskew).
struct skewjob {
    int n = 0, span = 0, dlo = 0, dhi = 0, Q = 0, QS = 0;
    int16_t G = 0, X = 0, XR = 0;
    int16_t *m = nullptr;           // cells: per anti-diagonal Q scores, then Q traceback codes
    int16_t *states = nullptr;      // two sets of gap states (hs, hl, vs, vl; QS lanes each, lane 0 at 8)
    const uint8_t *wpad = nullptr;  // window codes, row r at 16 + r
    int ncodes = 0;                 // codes the window holds,
    int16_t codes[16] = {};
    const uint8_t *rowof[16] = {};  // and their penalty rows backwards (read position span - 1 - t at t)
};

#if defined(__SSE2__)
namespace skew_sse2 {
using vec = __m128i;
constexpr int LANES = 8;
inline vec vload(const int16_t *p) { return _mm_loadu_si128((const __m128i *)p); }
inline void vstore(int16_t *p, vec v) { _mm_storeu_si128((__m128i *)p, v); }
inline vec vbytes(const uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)p), _mm_setzero_si128());
}
inline vec vset(int16_t x) { return _mm_set1_epi16(x); }
inline vec vzero() { return _mm_setzero_si128(); }
inline vec vsub(vec a, vec b) { return _mm_sub_epi16(a, b); }
inline vec vadd(vec a, vec b) { return _mm_add_epi16(a, b); }
inline vec vmax(vec a, vec b) { return _mm_max_epi16(a, b); }
inline vec vgt(vec a, vec b) { return _mm_cmpgt_epi16(a, b); }
inline vec veq(vec a, vec b) { return _mm_cmpeq_epi16(a, b); }
inline vec vand(vec a, vec b) { return _mm_and_si128(a, b); }
inline vec vor(vec a, vec b) { return _mm_or_si128(a, b); }
inline vec vandnot(vec a, vec b) { return _mm_andnot_si128(a, b); }
#include "align/detail_skew.inc"
}  // namespace skew_sse2

TESK_AVX2_BEGIN
namespace skew_avx2 {
using vec = __m256i;
constexpr int LANES = 16;
inline vec vload(const int16_t *p) { return _mm256_loadu_si256((const __m256i *)p); }
inline void vstore(int16_t *p, vec v) { _mm256_storeu_si256((__m256i *)p, v); }
inline vec vbytes(const uint8_t *p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)p)); }
inline vec vset(int16_t x) { return _mm256_set1_epi16(x); }
inline vec vzero() { return _mm256_setzero_si256(); }
inline vec vsub(vec a, vec b) { return _mm256_sub_epi16(a, b); }
inline vec vadd(vec a, vec b) { return _mm256_add_epi16(a, b); }
inline vec vmax(vec a, vec b) { return _mm256_max_epi16(a, b); }
inline vec vgt(vec a, vec b) { return _mm256_cmpgt_epi16(a, b); }
inline vec veq(vec a, vec b) { return _mm256_cmpeq_epi16(a, b); }
inline vec vand(vec a, vec b) { return _mm256_and_si256(a, b); }
inline vec vor(vec a, vec b) { return _mm256_or_si256(a, b); }
inline vec vandnot(vec a, vec b) { return _mm256_andnot_si256(a, b); }
#include "align/detail_skew.inc"
}  // namespace skew_avx2
TESK_AVX2_END
#endif

// Minus infinity of the matrix: 0xC000 in 16-bit cells; far below every real
// score in 32-bit cells.
template <typename T> constexpr T minusInf();
template <> constexpr int16_t minusInf<int16_t>() { return -16384; }
template <> constexpr int32_t minusInf<int32_t>() { return -(1 << 29); }

}  // namespace

dpwork::dpwork() : skewMin(SKEW_MIN_WIDTH), skewAVX2(windowcodes::avx2runs()) {}

bool dpwork::skewable() {
#if defined(__SSE2__)
    return true;
#else
    return false;
#endif
}

bool dpwork::skewavx2able() {
#if defined(__SSE2__)
    return windowcodes::avx2runs();
#else
    return false;
#endif
}

int64_t dpwork::gaplesssum(const dpread &rd, const uint8_t *w, int first, int span, int64_t stop) const {
#if defined(__SSE2__)
    if (skewAVX2) return gaplesssum32(rd, w, first, span, stop);
#endif
    return gaplessfrom(rd, w, first, span, stop, 0, 0);
}

bool dpwork::fits16(const dpcosts &c, int span) {
    // Every real cell is at least the cost of inserting the rest of the read;
    // gap entries and diagonal steps go at most one gap opening and one
    // penalty byte lower. Keep all of it clear of the 16-bit minus infinity.
    int64_t worst = 2 * (int64_t)c.gapOpen + 2 * (int64_t)c.gapExtend + c.matchReward +
                    (int64_t)(c.gapExtend + c.matchReward) * span + 2 * 255;
    return worst < 16000;
}

template <> std::vector<int16_t> &dpwork::cells<int16_t>() { return cells16; }
template <> std::vector<int32_t> &dpwork::cells<int32_t>() { return cells32; }
template <> const std::vector<int16_t> &dpwork::cells<int16_t>() const { return cells16; }
template <> const std::vector<int32_t> &dpwork::cells<int32_t>() const { return cells32; }

void dpwork::ensure(int rows, int cols) {
    if (rows + 1 > rowCap || cols + 1 > colCap) {
        if (rows + 1 > rowCap) rowCap = rows + 10;
        if (cols + 1 > colCap) colCap = cols + 10;
        cells16.clear();
        cells32.clear();
        vgap.assign((size_t)colCap * 2, 0);
        // a traceback takes at most one step per row and per column
        tracebuf.assign((size_t)rowCap + colCap, 0);
    }
    std::vector<int16_t> &c16 = cells16;
    std::vector<int32_t> &c32 = cells32;
    size_t need = (size_t)rowCap * colCap * 2;
    if (useWide) {
        if (c32.size() < need) c32.assign(need, 0);
    } else {
        // 16-bit cells may also be kept by anti-diagonals (any band fits)
        const int lanes = skewlanes(rowCap + colCap);
        need = std::max(need, (size_t)(rowCap + colCap) * 2 * lanes);
        if (c16.size() < need) c16.assign(need, 0);
        if (skewwork.size() < (size_t)8 * (lanes + 16)) skewwork.assign((size_t)8 * (lanes + 16), 0);
        // the padded window and up to 16 backward penalty rows
        const size_t bytes = (size_t)rowCap + 32 + (size_t)16 * (colCap + 32);
        if (skewbytes.size() < bytes) skewbytes.assign(bytes, 0);
    }
}

int32_t dpwork::detaildp(const dpread &rd, const dpcosts &costs, const uint8_t *window, int wlen, int first, int span,
                         int64_t estimate) {
    windowLen = wlen;
    spanLen = span;
    startRow = endRow = 0;
    gaplessPath = false;
    if (wlen <= 0) return DP_NOALIGN;
    useWide = forceWide || !fits16(costs, span);
    ensure(wlen, span);
    const int top = wlen - span;  // diagonal of a gapless alignment that ends with the window
    const int64_t XR = (int64_t)costs.gapExtend + costs.matchReward;
    if (forceFull || costs.gapOpen < 0 || XR <= 0 || top < 0 || span <= 0) {
        bandLo = -span;
        bandHi = wlen - 1;
        return useWide ? run<int32_t>(rd, costs, window, first, bandLo, bandHi)
                       : run<int16_t>(rd, costs, window, first, bandLo, bandHi);
    }
    // Upper bound on the best penalty: the gapless alignments starting at the
    // window's first row and ending at its last, and the caller's estimate.
    const int64_t all = std::numeric_limits<int64_t>::max();
    const int64_t first0 = gaplesssum(rd, window, first, span, all);
    const int64_t last0 = top == 0 ? first0 : gaplesssum(rd, window + top, first, span, all);
    int64_t bound = std::min(first0, last0);
    int32_t pen = 0;
    if (gaplessbest(rd, costs, window, first, first0, last0, pen)) {
        setband(costs, estimate >= 0 ? std::min(bound, estimate) : bound);  // the band it stands for
        return pen;
    }
    // The caller's estimate comes from the candidate kernels' rounded score
    // and is often one below the penalty found here; a penalty equal to the
    // band's bound fails the check (an alignment just outside could tie it),
    // so the first band is that of one more, which mostly spares the second.
    bool verified = false;
    pen = banded(rd, costs, window, first, estimate >= 0 ? std::min(bound, estimate + 1) : bound, verified);
    if (!verified) {
        // the estimate was too low: the band of the penalty just found holds the best alignment
        nWidened++;
        pen = banded(rd, costs, window, first, pen, verified);
        if (!verified) {
            bandLo = -span;
            bandHi = wlen - 1;
            pen = useWide ? run<int32_t>(rd, costs, window, first, bandLo, bandHi)
                          : run<int16_t>(rd, costs, window, first, bandLo, bandHi);
        }
    }
    return pen;
}

// Any alignment reaching diagonal -D-1 or top+D+1 inserts at least D+1 read
// bases: G + XR*(D+1) > bound. Sets the band of that D and returns D.
int64_t dpwork::setband(const dpcosts &costs, int64_t bound) {
    const int span = spanLen, wlen = windowLen, top = wlen - span;
    const int64_t G = costs.gapOpen, XR = (int64_t)costs.gapExtend + costs.matchReward;
    int64_t D = bound >= G ? (bound - G) / XR : 0;
    D = std::min<int64_t>(D, (int64_t)span + wlen);
    bandLo = (int)std::max<int64_t>(-D, -span);
    bandHi = (int)std::min<int64_t>((int64_t)top + D, wlen - 1);
    return D;
}

// Every alignment with a gap costs at least G + min(X, X + R): a deletion
// G + X per base, an insertion (or the rest of the read past the window)
// G + X + R, and the diagonal penalties are not negative. When the cheapest
// gapless alignment starting on a diagonal 0..top (those of every band) costs
// less, every band gives it: no alignment with a gap can reach or tie it, and
// no cell on its path can prefer a gap (that would make an alignment with a
// gap as good). Of equal rows the same one as run is kept. Sets the start
// row and the penalty and returns true then.
bool dpwork::gaplessbest(const dpread &rd, const dpcosts &costs, const uint8_t *window, int first, int64_t first0,
                         int64_t last0, int32_t &pen) {
    const int span = spanLen, top = windowLen - span;
    if (costs.gapExtend < 0) return false;
    const int64_t gapmin =
        (int64_t)costs.gapOpen + std::min<int64_t>(costs.gapExtend, (int64_t)costs.gapExtend + costs.matchReward);
    int best = top;
    int64_t bestc = last0;
    for (int d = top - 1; d >= 0; d--) {
        // stops once it reaches a gap's cost: such a row cannot be the one
        const int64_t c = d > 0 ? gaplesssum(rd, window + d, first, span, gapmin) : first0;
        if (c < bestc || (c == bestc && rd.reverse)) best = d, bestc = c;
    }
    if (bestc >= gapmin) return false;
    startRow = best;
    pen = (int32_t)bestc;
    gaplessPath = true;
    return true;
}

int32_t dpwork::banded(const dpread &rd, const dpcosts &costs, const uint8_t *window, int first, int64_t bound,
                       bool &verified) {
    const int span = spanLen, wlen = windowLen;
    const int64_t G = costs.gapOpen, XR = (int64_t)costs.gapExtend + costs.matchReward;
    const int64_t D = setband(costs, bound);
    int32_t pen = useWide ? run<int32_t>(rd, costs, window, first, bandLo, bandHi)
                          : run<int16_t>(rd, costs, window, first, bandLo, bandHi);
    const bool full = bandLo <= -span && bandHi >= wlen - 1;
    verified = full || (int64_t)pen < G + XR * (D + 1);
    return pen;
}

template <typename T>
int32_t dpwork::run(const dpread &rd, const dpcosts &costs, const uint8_t *window, int first, int dlo, int dhi) {
    // A band narrower than the read is kept by diagonals: row r holds the
    // diagonals dlo..dhi in order, so a diagonal step moves one row on and the
    // cells a row fills are adjacent. A wider band keeps whole rows of the read.
    // A band of 16-bit cells wide enough to pay for it is filled by anti-
    // diagonals, several cells at once (fillskew).
    const int64_t width = (int64_t)dhi - dlo + 1;
    skewLanes = 0;
    traceOffset = 1;
    if (sizeof(T) == 2 && width >= skewMin) {
        skewLanes = skewlanes((int)width);
        skewLo = dlo;
        traceOffset = skewLanes;
        fillskew(rd, costs, window, first, dlo, dhi);
    } else if (width <= (int64_t)spanLen + 1) {
        cellPitch = (int)width + 1;
        cellStep = -1;
        cellBase = -dlo;
        fill<T, -1>(rd, costs, window, first, dlo, dhi);
    } else {
        cellPitch = spanLen + 1;
        cellStep = 1;
        cellBase = 0;
        fill<T, 1>(rd, costs, window, first, dlo, dhi);
    }
    // Best start row: forward reads keep the rightmost of equal rows, the
    // reverse copy the leftmost.
    const T *m = cells<T>().data();
    const int rlo = std::max(0, dlo), rhi = std::min(windowLen - 1, dhi);
    int best = rhi;
    T bestv = m[cellat(rhi, 0)];
    for (int r = rhi - 1; r >= rlo; r--) {
        T v = m[cellat(r, 0)];
        if (v > bestv || (v == bestv && rd.reverse)) best = r, bestv = v;
    }
    startRow = best;
    return -(int32_t)bestv;
}

template <typename T, int S>
void dpwork::fill(const dpread &rd, const dpcosts &costs, const uint8_t *window, int first, int dlo, int dhi) {
    const int n = windowLen, span = spanLen;
    const T G = (T)costs.gapOpen, X = (T)costs.gapExtend, XR = (T)(costs.gapExtend + costs.matchReward);
    const T inf = minusInf<T>();
    T *m = cells<T>().data();
    int32_t *vg = vgap.data();
    auto at = [&](int r, int i) -> T * { return m + cellat(r, i); };
    // Only the border cells on the band's diagonals are ever read.
    // Past the window end the rest of the read is an insertion.
    for (int i = std::max(0, n - dhi), ie = std::min(span - 1, n - dlo); i <= ie; i++) {
        T *c = at(n, i);
        c[0] = (T)(-G - XR * (span - i));
        c[1] = (T)(span - i);
    }
    // Past the read end the alignment may stop anywhere in the window.
    for (int r = std::max(0, span + dlo), re = std::min(n, span + dhi); r <= re; r++) {
        T *c = at(r, span);
        c[0] = 0;
        c[1] = 0;
    }
    // A column's vertical gap starts empty where the column enters the band:
    // all columns of the last row, then one column per row.
    for (int i = std::max(0, n - 1 - dhi), ie = std::min(span - 1, n - 1 - dlo); i <= ie; i++) {
        vg[2 * i] = inf;
        vg[2 * i + 1] = 0;
    }
    // Row r covers the columns i with dlo <= r - i <= dhi. Cells outside the
    // band are never read: the diagonal neighbour of a band cell is in the band
    // (or on the border row and column), and the gap runs start at minus
    // infinity where the band starts.
    const ptrdiff_t diag = 2 * ((ptrdiff_t)cellPitch + S);  // from (r, i) to (r + 1, i + 1)
    for (int r = n - 1; r >= 0; r--) {
        const int ilo = std::max(0, r - dhi), ihi = std::min(span - 1, r - dlo);
        if (ihi < ilo) continue;
        if (r < n - 1 && r - dhi >= 0) {  // column ilo enters the band
            vg[2 * ilo] = inf;
            vg[2 * ilo + 1] = 0;
        }
        const uint8_t *pr = rd.pen[window[r] & 15] + first;
        T hs = ihi == span - 1 ? (T)(-G - XR) : inf;
        T hl = 1;
        T *c = at(r, ihi);
        int32_t *v = vg + 2 * ihi;
        for (int i = ihi; i >= ilo; i--, c -= 2 * S, v -= 2) {
            // diagonal, then the vertical gap, then the horizontal gap; ties go to the gaps
            T score = (T)(c[diag] - pr[i]);
            T tb = 0;
            const T vs = (T)v[0], vl = (T)v[1];
            const bool usev = vs >= score;
            score = usev ? vs : score;
            tb = usev ? (T)-vl : tb;
            const bool useh = hs >= score;
            score = useh ? hs : score;
            tb = useh ? hl : tb;
            c[0] = score;
            c[1] = tb;
            const T open = (T)(score - G);
            const bool hext = open < hs;
            hs = hext ? (T)(hs - XR) : (T)(open - XR);
            hl = hext ? (T)(hl + 1) : (T)1;
            const bool vext = open < vs;
            v[0] = vext ? vs - X : open - X;
            v[1] = vext ? vl + 1 : 1;
        }
    }
}

// The band by anti-diagonals k = r + i, from the last (the corner of the
// border row and column) to 0. Anti-diagonal k keeps the diagonals
// d = r - i of the band with the parity of k, lane q holding d = dlo + p + 2q
// (p = (k + dlo) & 1), so a cell's diagonal neighbour (r + 1, i + 1) is the
// same lane two anti-diagonals on, and its gap neighbours (r, i + 1) and
// (r + 1, i) are lanes q - 1 + p and q + p of the anti-diagonal before. All
// cells of an anti-diagonal depend only on those before it: eight are done
// at once (eight with SSE2, sixteen with AVX2: detail_skew.inc) with the very
// operations of fill, in the same order, so every cell and traceback code is
// the one fill gives. Row k of the cells holds the
// scores of its lanes, then their traceback codes. Lanes outside the matrix
// are computed but never read; the border cells on the band are written
// after each anti-diagonal. Gap states live in two sets (this anti-diagonal
// and the one before), lane -1 and the lane after the band's last keep minus
// infinity (no gap enters from outside the band).
void dpwork::fillskew(const dpread &rd, const dpcosts &costs, const uint8_t *window, int first, int dlo, int dhi) {
#if defined(__SSE2__)
    const int n = windowLen, span = spanLen, Q = skewLanes, QS = Q + 16;
    const int16_t G = (int16_t)costs.gapOpen, X = (int16_t)costs.gapExtend,
                  XR = (int16_t)(costs.gapExtend + costs.matchReward);
    const int16_t inf = minusInf<int16_t>();
    int16_t *const m = cells16.data();
    int16_t *const wk = skewwork.data();
    // state set b: hs, hl, vs, vl of (Q + 16) lanes, lane q at 8 + q
    auto state = [&](int b, int which) { return wk + (size_t)(b * 4 + which) * QS + 8; };
    for (int b = 0; b < 2; b++) {
        std::fill_n(state(b, 0) - 8, QS, inf);
        std::fill_n(state(b, 1) - 8, QS, (int16_t)1);
        std::fill_n(state(b, 2) - 8, QS, inf);
        std::fill_n(state(b, 3) - 8, QS, (int16_t)0);
    }
    // The penalties of a step's lanes (rows up, read positions down) are
    // picked per reference code from the read's rows of the codes the
    // window holds, stored backwards; window and rows are padded so that the
    // lanes beyond the matrix read zeros.
    uint8_t *const wpad = skewbytes.data();
    uint8_t *const rows = wpad + (size_t)n + 32;
    const size_t rowlen = (size_t)span + 32;
    std::fill_n(wpad, 16, (uint8_t)0);
    unsigned present = 0;
    for (int r = 0; r < n; r++) {
        const uint8_t c = window[r] & 15;
        wpad[16 + r] = c;
        present |= 1u << c;
    }
    std::fill_n(wpad + 16 + n, 16, (uint8_t)0);
    skewjob job;
    job.ncodes = 0;
    for (int c = 0; c < 16; c++) {
        if (!(present >> c & 1)) continue;
        uint8_t *row = rows + (size_t)job.ncodes * rowlen;
        const uint8_t *pc = rd.pen[c] + first;
        std::fill_n(row, 16, (uint8_t)0);
        for (int t = 0; t < span; t++) row[16 + t] = pc[span - 1 - t];
        std::fill_n(row + 16 + span, 16, (uint8_t)0);
        job.codes[job.ncodes] = (int16_t)c;
        job.rowof[job.ncodes++] = row + 16;
    }
    job.n = n;
    job.span = span;
    job.dlo = dlo;
    job.dhi = dhi;
    job.Q = Q;
    job.QS = QS;
    job.G = G;
    job.X = X;
    job.XR = XR;
    job.m = m;
    job.states = state(0, 0);
    job.wpad = wpad;
    if (skewAVX2) skew_avx2::fill(job);
    else skew_sse2::fill(job);
#else
    (void)rd, (void)costs, (void)window, (void)first, (void)dlo, (void)dhi;
#endif
}

int32_t dpwork::cellscore(int r, int i) const {
    return useWide ? cells<int32_t>()[cellat(r, i)] : cells<int16_t>()[cellat(r, i)];
}

int32_t dpwork::celltrace(int r, int i) const {
    return useWide ? cells<int32_t>()[cellat(r, i) + traceOffset] : cells<int16_t>()[cellat(r, i) + traceOffset];
}

char transcriptcode(int p, int refcode) {
    if (p < 3) return '|';
    if (p < 6) return '1';
    if (p == 6 && refcode == 15) return '2';
    if (p < 27) return (char)('1' + p / 3);
    return ' ';
}

bool dpwork::detailtrace(const dpread &rd, std::string &trans, int first, int span, const uint8_t *window) {
    trans.clear();
    trans.reserve((size_t)rd.length * 3 / 2);
    if (windowLen <= 0 || span != spanLen) {
        endRow = startRow;
        return false;
    }
    if (gaplessPath) return gaplesstrace(rd, trans, first, window);
    return useWide ? trace<int32_t>(rd, trans, first, window) : trace<int16_t>(rd, trans, first, window);
}

// The transcript of the gapless alignment gaplessbest found: each column's
// class from its penalty (what the matrix's diagonal steps would give).
bool dpwork::gaplesstrace(const dpread &rd, std::string &trans, int first, const uint8_t *window) {
    char *const out = tracebuf.data();
    const uint8_t *w = window + startRow;
    const int64_t *mp = rd.minpen + (size_t)first * rd.minpenStride;
    int i = 0;
#if defined(__SSE2__)
    alignas(16) uint8_t pens[16];
    const __m128i three = _mm_set1_epi16(3), bars = _mm_set1_epi8('|');
    for (; i + 16 <= spanLen; i += 16) {
        __m128i pen;
        if (basepens16(rd, w + i, first + i, pen)) _mm_store_si128((__m128i *)pens, pen);
        else
            for (int t = 0; t < 16; t++) pens[t] = rd.pen[w[i + t] & 15][first + i + t];
        // sixteen matching columns (penalty + smallest penalty below 3) at once
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(_mm_load_si128((const __m128i *)pens), _mm_setzero_si128()),
                                         minpen8(mp, rd.minpenStride));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(_mm_load_si128((const __m128i *)pens), _mm_setzero_si128()),
                                         minpen8(mp + 8 * rd.minpenStride, rd.minpenStride));
        if (_mm_movemask_epi8(_mm_packs_epi16(_mm_cmplt_epi16(lo, three), _mm_cmplt_epi16(hi, three))) == 0xFFFF) {
            _mm_storeu_si128((__m128i *)(out + i), bars);
            mp += 16 * rd.minpenStride;
            continue;
        }
        for (int t = 0; t < 16; t++, mp += rd.minpenStride) {
            const int p = (int)pens[t] + (int)*mp;
            out[i + t] = p < 3 ? '|' : transcriptcode(p, w[i + t] & 15);
        }
    }
#endif
    for (; i < spanLen; i++, mp += rd.minpenStride) {
        const int code = w[i] & 15;
        out[i] = transcriptcode((int)rd.pen[code][first + i] + (int)*mp, code);
    }
    endRow = startRow + spanLen;
    trans.append(out, (size_t)spanLen);
    return false;
}

template <typename T> bool dpwork::trace(const dpread &rd, std::string &trans, int first, const uint8_t *window) {
    const int n = windowLen, span = spanLen;
    const T *const m = cells<T>().data();
    const T *c = m + cellat(startRow, 0);
    const ptrdiff_t diag = skewLanes > 0 ? 4 * (ptrdiff_t)skewLanes : 2 * ((ptrdiff_t)cellPitch + cellStep);
    const ptrdiff_t tbo = traceOffset;
    char *const out = tracebuf.data();
    char *o = out;
    bool gapped = false;
    int r = startRow, i = 0;
    while (i < span) {
        if (r >= n) {  // past the window: the rest of the read is inserted
            o = std::fill_n(o, span - i, '+');
            gapped = true;
            break;
        }
        const int tb = c[tbo];
        if (tb != 0) {
            if (tb > 0) {
                o = std::fill_n(o, tb, '+');
                i += tb;
            } else {
                o = std::fill_n(o, -tb, '-');
                r -= tb;
            }
            c = m + cellat(r, i);
            gapped = true;
        } else {
            // diagonal: the cell after the step minus the cell before it, plus
            // the position's smallest base penalty
            const int j = first + i;
            const int p = (int)c[diag] - (int)c[0] + (int)rd.minpen[(size_t)j * rd.minpenStride];
            *o++ = transcriptcode(p, window[r] & 15);
            r++;
            i++;
            c += diag;
        }
    }
    endRow = r;
    trans.append(out, (size_t)(o - out));
    return gapped;
}
