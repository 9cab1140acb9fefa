#include "align/detail.h"

#include <algorithm>
#include <limits>

namespace {

// Minus infinity of the matrix: 0xC000 in 16-bit cells; far below every real
// score in 32-bit cells.
template <typename T> constexpr T minusInf();
template <> constexpr int16_t minusInf<int16_t>() { return -16384; }
template <> constexpr int32_t minusInf<int32_t>() { return -(1 << 29); }

}  // namespace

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

void dpwork::ensure(int rows, int cols) {
    if (rows + 1 > rowCap || cols + 1 > colCap) {
        if (rows + 1 > rowCap) rowCap = rows + 10;
        if (cols + 1 > colCap) colCap = cols + 10;
        cells16.clear();
        cells32.clear();
        vgap.assign((size_t)colCap * 2, 0);
    }
    std::vector<int16_t> &c16 = cells16;
    std::vector<int32_t> &c32 = cells32;
    size_t need = (size_t)rowCap * colCap * 2;
    if (useWide) {
        if (c32.size() < need) c32.assign(need, 0);
    } else if (c16.size() < need) {
        c16.assign(need, 0);
    }
}

int32_t dpwork::detaildp(const dpread &rd, const dpcosts &costs, const uint8_t *window, int wlen, int first, int span,
                         int64_t estimate) {
    windowLen = wlen;
    spanLen = span;
    startRow = endRow = 0;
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
    int64_t first0 = 0, last0 = 0;
    for (int i = 0; i < span; i++) {
        first0 += rd.pen[window[i] & 15][first + i];
        last0 += rd.pen[window[top + i] & 15][first + i];
    }
    int64_t bound = std::min(first0, last0);
    bool verified = false;
    int32_t pen = banded(rd, costs, window, first, estimate >= 0 ? std::min(bound, estimate) : bound, verified);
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

int32_t dpwork::banded(const dpread &rd, const dpcosts &costs, const uint8_t *window, int first, int64_t bound,
                       bool &verified) {
    const int span = spanLen, wlen = windowLen, top = wlen - span;
    const int64_t G = costs.gapOpen, XR = (int64_t)costs.gapExtend + costs.matchReward;
    // Any alignment reaching diagonal -D-1 or top+D+1 inserts at least D+1 read
    // bases: G + XR*(D+1) > bound.
    int64_t D = bound >= G ? (bound - G) / XR : 0;
    D = std::min<int64_t>(D, (int64_t)span + wlen);
    bandLo = (int)std::max<int64_t>(-D, -span);
    bandHi = (int)std::min<int64_t>((int64_t)top + D, wlen - 1);
    int32_t pen = useWide ? run<int32_t>(rd, costs, window, first, bandLo, bandHi)
                          : run<int16_t>(rd, costs, window, first, bandLo, bandHi);
    const bool full = bandLo <= -span && bandHi >= wlen - 1;
    verified = full || (int64_t)pen < G + XR * (D + 1);
    return pen;
}

template <typename T>
int32_t dpwork::run(const dpread &rd, const dpcosts &costs, const uint8_t *window, int first, int dlo, int dhi) {
    const int n = windowLen, span = spanLen, stride = colCap * 2;
    const T G = (T)costs.gapOpen, X = (T)costs.gapExtend, XR = (T)(costs.gapExtend + costs.matchReward);
    const T inf = minusInf<T>();
    T *m = cells<T>().data();
    int32_t *vg = vgap.data();
    auto cell = [&](int r, int i) -> T * { return m + (size_t)r * stride + 2 * i; };

    // Past the read end the alignment may stop anywhere in the window.
    for (int r = 0; r <= n; r++) cell(r, span)[0] = 0, cell(r, span)[1] = 0;
    // Past the window end the rest of the read is an insertion. A column's
    // vertical gap starts empty where the column enters the band.
    for (int i = 0; i < span; i++) {
        cell(n, i)[0] = (T)(-G - XR * (span - i));
        cell(n, i)[1] = (T)(span - i);
        vg[2 * i] = inf;
        vg[2 * i + 1] = 0;
    }
    // Row r covers the columns i with dlo <= r - i <= dhi. Cells outside the
    // band are never read: the diagonal neighbour of a band cell is in the band
    // (or on the border row and column), and the gap runs start at minus
    // infinity where the band starts.
    for (int r = n - 1; r >= 0; r--) {
        const int ilo = std::max(0, r - dhi), ihi = std::min(span - 1, r - dlo);
        const uint8_t code = window[r];
        const uint8_t *pen = rd.pen[code & 15];
        T hs = ihi == span - 1 ? (T)(-G - XR) : inf;
        T hl = 1;
        T *row = cell(r, 0), *below = cell(r + 1, 0);
        const uint8_t *pr = pen + first;
        for (int i = ihi; i >= ilo; i--) {
            // diagonal, then the vertical gap, then the horizontal gap; ties go to the gaps
            T score = (T)(below[2 * (i + 1)] - pr[i]);
            T tb = 0;
            const T vs = (T)vg[2 * i], vl = (T)vg[2 * i + 1];
            const bool usev = vs >= score;
            score = usev ? vs : score;
            tb = usev ? (T)-vl : tb;
            const bool useh = hs >= score;
            score = useh ? hs : score;
            tb = useh ? hl : tb;
            row[2 * i] = score;
            row[2 * i + 1] = tb;
            const T open = (T)(score - G);
            const bool hext = open < hs;
            hs = hext ? (T)(hs - XR) : (T)(open - XR);
            hl = hext ? (T)(hl + 1) : (T)1;
            const bool vext = open < vs;
            vg[2 * i] = vext ? vs - X : open - X;
            vg[2 * i + 1] = vext ? vl + 1 : 1;
        }
    }
    // Best start row: forward reads keep the rightmost of equal rows, the
    // reverse copy the leftmost.
    const int rlo = std::max(0, dlo), rhi = std::min(n - 1, dhi);
    int best = rhi;
    T bestv = cell(rhi, 0)[0];
    for (int r = rhi - 1; r >= rlo; r--) {
        T v = cell(r, 0)[0];
        if (v > bestv || (v == bestv && rd.reverse)) best = r, bestv = v;
    }
    startRow = best;
    return -(int32_t)bestv;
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
    return useWide ? trace<int32_t>(rd, trans, first, window) : trace<int16_t>(rd, trans, first, window);
}

template <typename T> bool dpwork::trace(const dpread &rd, std::string &trans, int first, const uint8_t *window) {
    const int stride = colCap * 2;
    const T *m = cells<T>().data();
    auto cell = [&](int r, int i) -> const T * { return m + (size_t)r * stride + 2 * i; };
    bool gapped = false;
    int r = startRow, i = 0;
    while (i < spanLen) {
        if (r >= windowLen) {  // past the window: the rest of the read is inserted
            trans.append((size_t)(spanLen - i), '+');
            gapped = true;
            break;
        }
        int tb = cell(r, i)[1];
        if (tb > 0) {
            trans.append((size_t)tb, '+');
            i += tb;
            gapped = true;
        } else if (tb < 0) {
            trans.append((size_t)-tb, '-');
            r -= tb;
            gapped = true;
        } else {
            // diagonal: the cell after the step minus the cell before it, plus
            // the position's smallest base penalty
            int j = first + i;
            int p = (int)cell(r + 1, i + 1)[0] - (int)cell(r, i)[0] + (int)rd.minpen[(size_t)j * rd.minpenStride];
            trans.push_back(transcriptcode(p, window[r] & 15));
            r++;
            i++;
        }
    }
    endRow = r;
    return gapped;
}
