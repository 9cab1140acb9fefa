/*
 * Estimates the length of a pair's DNA fragment from how its two reads overlap. mateoverlap joins
 * each side's adapter prefix, 5' clipped bases and read into a working sequence, and overlapdp
 * aligns side 0 with the reverse complement of side 1 in blocks of 16 columns. Only the bottom row
 * and the last column are kept, and the best end there gives the length. Each estimate overwrites
 * the buffers in overlapwork, while the prefixes stay until setadapters runs again.
 */
#include "align/mateoverlap.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "align/wmsearch.h"
#include "core/input/nawm.h"

namespace {

// Costs of a base pair by Phred quality (0 to 30): a match costs 1 below
// quality 5, a mismatch 1 to 5 in steps of quality.
constexpr uint8_t MATCHCOST[31] = {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t MISMATCHCOST[31] = {1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3,
                                      4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5};
constexpr int GAPCOST = 7;

// The two cost tables with each entry in all 16 lanes, loaded per read base.
struct costlanes {
    alignas(16) uint8_t lanes[31][16];
};
constexpr costlanes spread(const uint8_t (&cost)[31]) {
    costlanes c{};
    for (int q = 0; q < 31; q++)
        for (int k = 0; k < 16; k++) c.lanes[q][k] = cost[q];
    return c;
}
constexpr costlanes MATCHLANES = spread(MATCHCOST), MISMATCHLANES = spread(MISMATCHCOST);

// Maps IUB codes to A 0, C 1, G 2, T 3 (the other codes to one of these).
inline int code2(int iub) { return (804 >> (iub & 14)) & 3; }

// A position past the end of the quality text counts as '?', 63 - 33 = 30, the top of the cost
// tables.
inline int qualityAt(const std::string &q, size_t i) { return std::clamp(i < q.size() ? q[i] - 33 : '?' - 33, 0, 30); }

}  // namespace

overlapwork::overlapwork() {
    for (int s = 0; s < 2; s++) {
        seq[s].reserve(MAXLEN);
        qual[s].reserve(MAXLEN);
    }
}

void overlapwork::setadapters(const std::string &first, const std::string &last, int count) {
    for (int s = 0; s < 2; s++) {
        prefix[s].clear();
        prefixqual[s].clear();
    }
    if (count < 1) return;
    iub.revcomp(prefix[0], last.substr(0, PREFIX));
    iub.revcomp(prefix[1], first.substr(0, PREFIX));
    for (int s = 0; s < 2; s++) prefixqual[s].assign(prefix[s].size(), '?');
}

int overlapdp(overlapwork &w) {
    const int L1 = (int)w.seq[0].size(), L2 = (int)w.seq[1].size();
    // The work arrays are fixed in size; MAXLEN is 61 * 16, so rounding L2 up to whole vectors
    // still fits.
    if (L1 < 1 || L2 < 1 || L1 > overlapwork::MAXLEN || L2 > overlapwork::MAXLEN) return 0;
    const int B = (L2 + 15) / 16;
    for (int i = 0; i < L1; i++) {
        const int c = w.iub.codeOf(w.seq[0][(size_t)i]);
        w.codes[i] = (uint8_t)code2(c);
        // An N gets weight 0, where both cost tables hold 1, so it costs 1 against any base.
        w.weight[i] = c == 15 ? 0 : (uint8_t)qualityAt(w.qual[0], (size_t)i);
    }
    // side 1 reverse-complemented, one row per 2-bit code
    for (int k = 0; k < 16 * B; k++) {
        uint8_t match = 0, mismatch = 0;
        int u = 0;
        if (k < L2) {
            const size_t j = (size_t)(L2 - 1 - k);
            const int c = w.iub.codeOf(w.seq[1][j]);
            u = 3 - code2(c);
            const int q = qualityAt(w.qual[1], j);
            match = c == 15 ? 1 : q >= 30 ? 0 : MATCHCOST[q];
            mismatch = c == 15 ? 1 : q >= 30 ? 5 : MISMATCHCOST[q];
        }
        for (int r = 0; r < 4; r++) w.profile[r][k] = r == u ? match : mismatch;
    }

    // Zeros in column -1 here and in row -1 below let the alignment start anywhere along either
    // edge at no cost.
    std::memset(w.lastcol, 0, (size_t)L1);
    const __m128i gap = _mm_set1_epi8(GAPCOST);
    for (int b = 0; b < B; b++) {
        __m128i prev = _mm_setzero_si128();  // row -1
        int prevlast = 0;                    // previous block's last column, one row up
        for (int i = 0; i < L1; i++) {
            const __m128i prof = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w.profile[w.codes[i]] + 16 * b));
            const int q = w.weight[i];
            // The less certain base decides: a mismatch with a side 1 base of quality 30 costs 5,
            // but quality 10 on side 0 lowers it to 3.
            const __m128i cost = _mm_max_epu8(
                _mm_min_epu8(prof, _mm_load_si128(reinterpret_cast<const __m128i *>(MISMATCHLANES.lanes[q]))),
                _mm_load_si128(reinterpret_cast<const __m128i *>(MATCHLANES.lanes[q])));
            const __m128i S = _mm_adds_epu8(_mm_or_si128(_mm_slli_si128(prev, 1), _mm_cvtsi32_si128(prevlast)), cost);
            const int own = w.lastcol[i];
            // Gaps along the row start from S rather than H, so they do not chain within a vector.
            // Lane 0 continues from the previous block's last column, which is why own is read
            // before lastcol[i] is overwritten.
            const __m128i left = _mm_adds_epu8(_mm_or_si128(_mm_slli_si128(S, 1), _mm_cvtsi32_si128(own)), gap);
            const __m128i H = _mm_min_epu8(S, _mm_min_epu8(_mm_adds_epu8(prev, gap), left));
            w.lastcol[i] = (uint8_t)((_mm_extract_epi16(H, 7) >> 8) & 0xff);
            prevlast = own;
            prev = H;
        }
        _mm_store_si128(reinterpret_cast<__m128i *>(w.bottom + 16 * b), prev);
    }

    // The best end along the bottom row, then up the last column; the allowance
    // favours ends where the overlap covers more of both reads.
    const int a = (int)(w.prefix[0].size() + w.prefix[1].size());
    const int E = 16 * B + L1 - 1 - (a <= overlapwork::PREFIX ? (L1 + L2 - a) / 4 : a - 2);
    if (E <= 14) return 0;
    // With both sides longer than 15 bases the allowance is 11 at d = 15, so an end there must
    // cost less than 5 to bring best below 0. A cost of 255 may be saturated and is skipped.
    int allowance = 10, best = 255, pos = -1, d = 15;
    for (; d < 16 * B && d <= E; d++) {
        if (d < L1) allowance++;
        if (d > L2) allowance--;
        const int v = w.bottom[d];
        if (v != 255 && v - allowance / 2 < best) {
            best = v - allowance / 2;
            pos = d + 1;
        }
    }
    for (; d <= E; d++) {
        allowance--;
        const int v = w.lastcol[16 * B + L1 - 1 - d];
        if (v != 255 && v - allowance / 2 < best) {
            best = v - allowance / 2;
            pos = d;
        }
    }
    if (best >= 0) return 0;
    // pos identifies the diagonal of the best end, so padding columns do not shift it. Two sides
    // of 170 with prefixes of 20 each and pos 100 give 170 + 170 - 40 - 100 = 200.
    return std::max(1, L1 + L2 - a - pos);
}

int32_t wmsearch::mateoverlap() {
    int t5[2] = {0, 0};
    for (int s = 0; s < 2; s++) {
        const nawm &r = *wm[s][FWD];
        std::string &sq = ovl.seq[s], &ql = ovl.qual[s];
        sq.assign(ovl.prefix[s]);
        ql.assign(ovl.prefixqual[s]);
        // bases the 5' clip removed belong to the fragment
        t5[s] = std::min<int>(r.trim5count, (int)r.seqUntrimmed.size());
        if (t5[s] > 0) {
            sq.append(r.seqUntrimmed, 0, (size_t)t5[s]);
            if (!r.phredQualUntrimmed.empty()) ql.append(r.phredQualUntrimmed, 0, (size_t)t5[s]);
            else ql.append((size_t)t5[s], '?');
        }
        sq.append(r.seq);
        if (!r.calQual.empty()) ql.append(r.calQual);
        else if (!r.phredQual.empty()) ql.append(r.phredQual);
        else ql.append(r.seq.size(), '?');
    }
    // The estimate spans the 5' clipped bases too, so both clips come off: 200 with clips of 5 and
    // 3 gives 192.
    return std::max(0, overlapdp(ovl) - t5[0] - t5[1]);
}
