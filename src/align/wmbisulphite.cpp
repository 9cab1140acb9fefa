// Bisulphite search: reference window conversion and the plan-and-extend
// blocks of one search pass against a bisulphite index.
//
// A bisulphite index holds two converted copies of the reference: kind 0 read
// with every C as T, kind 1 with every G as A. A read from the original top
// strand (C read as T) matches kind 0 forward; a read from the original
// bottom strand matches kind 1 once reverse-complemented. Candidate windows
// are converted the same way so that the kernels see a converted base as a
// match for either letter.
#include <emmintrin.h>

#include <algorithm>
#include <climits>

#include "align/wmsearch.h"
#include "core/input/alignstats.h"
#include "core/base/ksindex.h"
#include "core/input/teskparam.h"

void wmsearch::biseqconvert(int kind, uint8_t *dst, const uint8_t *src, int n) {
    if (n < 1) return;
    const int blocks = (n + 15) / 16;
    if (kind == 0) {
        // C (bit 1) also allows T (bit 3)
        const __m128i c = _mm_set1_epi8(2);
        for (int i = 0; i < blocks; i++) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16 * i));
            x = _mm_or_si128(x, _mm_slli_epi16(_mm_and_si128(x, c), 2));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16 * i), x);
        }
    } else {
        // G (bit 2) also allows A (bit 0)
        const __m128i g = _mm_set1_epi8(4);
        for (int i = 0; i < blocks; i++) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16 * i));
            x = _mm_or_si128(x, _mm_srli_epi16(_mm_and_si128(x, g), 2));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16 * i), x);
        }
    }
}

namespace {

// The four blocks of a pass, in the order they run. A block enumerates the
// side's read (or its reverse complement), looks its k-mers up in one index
// kind, and with bothStrands also looks up their reverse complements in the
// other kind. Running a block clears the bits of the blocks it covers.
struct bsblock {
    int bit;
    int kind;
    bool rcread;  // side 0 enumerates its reverse complement (side 1 the read)
    int bothbit;  // bit that turns on the reverse-complement lookups (0: never)
    int clears;
};
constexpr bsblock BLOCKS[4] = {
    {1, 0, false, 8, 1 | 8},
    {4, 1, false, 2, 2 | 4},
    {2, 0, true, 0, 0},
    {8, 1, true, 0, 0},
};

}  // namespace

void wmsearch::searchbisulphite(int side, int64_t reach) {
    const int k = idx->getk(), s = idx->getstep();
    int mask = param->bisulphiteMask;
    for (const bsblock &b : BLOCKS) {
        if (!(mask & b.bit)) continue;
        const bool both = b.bothbit != 0 && (mask & b.bothbit) != 0;
        mask &= ~b.clears;
        // the enumerated read is also the strand of the block's direct hits
        const int strand = b.rcread ? (side == 0) : (side != 0);
        const readview &rv = views[side][strand];
        en.setup(param->gapOpen, param->gapExtend, k, s, &rv.seed, true, b.kind);
        seedtable table{idx->khash[b.kind], idx->hdr().nhash[b.kind], true, idx->kmerbytes(b.kind)};
        seedplan &pl = strand ? revplan[side] : plan[side];
        // the read's unconverted cytosines cost their penalty whatever the alignment
        const int n = pl.plan(window + rv.bsoffset[b.kind], k, s, b.kind, en, table, weights);
        if (n <= 0) continue;
        countedset.clear();
        for (int i = 0; i < n; i++) {
            seedsegment &sg = pl.segment(i);
            int64_t b2 = i + 1 < n ? sg.budget + pl.segment(i + 1).budget : sg.budget - 30;
            int32_t got = seedextend(side, strand, both, sg.start, sg.end + 1, (int)sg.budget,
                                     (int)std::max<int64_t>(b2, INT32_MIN / 2), reach, b.kind);
            sg.examined = got;
            seedsexamined[side] += got;
        }
    }
}
