// miRNA mode: a mature miRNA comes from one arm of a hairpin precursor whose
// other arm is close to its reverse complement. For every new hit the search
// looks for that partner within the -m distance downstream and upstream of the
// hit and stores the best one (score and position) as the hit's second part.
// G-U pairs are common in hairpin stems, so the partner windows are compared
// on purine/pyrimidine codes only.

#include <algorithm>
#include <cmath>

#include "align/fragdist.h"
#include "align/wmsearch.h"
#include "core/base/ksindex.h"
#include "core/input/teskparam.h"

namespace {

constexpr int PURINE = 1 | 4;      // A|G
constexpr int PYRIMIDINE = 2 | 8;  // C|T
constexpr int PARTNER_BUDGET = 512;

// Reduces 4-bit codes to purine/pyrimidine codes; 0 (outside the sequence) stays 0.
// (A bisulphite conversion changes nothing on these codes: C->T stays within
// the pyrimidines, G->A within the purines.)
void reducepurines(uint8_t *w, int n) {
    for (int i = 0; i < n; i++) {
        const int c = w[i];
        w[i] = (uint8_t)(((c & PURINE) ? PURINE : 0) | ((c & PYRIMIDINE) ? PYRIMIDINE : 0));
    }
}

}  // namespace

void wmsearch::partnersearch(int side, int64_t s, int64_t rp, int64_t &v, int64_t winstart) {
    wmhit &hit = scratchhit;
    const int S = hit.part[0].strand;
    const int64_t P = hit.part[0].pos;
    const readview &own = views[side][S ? REV : FWD];
    const readview &opp = views[side][S ? FWD : REV];
    const int L = views[side][FWD].length;
    const int64_t glen = idx->seqlength();

    int64_t M = (int64_t)param->mirnaDistance + L;
    const int64_t dstart = S == 0 ? P + L : P + 1;
    if (dstart + M > glen) M = glen - dstart;  // cut at the genome end
    if (M <= L) {
        // Too little reference left for a partner: the hit is kept without one
        // when it is good enough, else it only counts toward the probability sum.
        if (s >= besthit[side] - rp || (exhaustive() && s >= window - rp))
            addhit(hit, 1 - S, NO_ALIGNMENT, std::max<int64_t>(0, S == 0 ? P : P - L + 1), false);
        else if (countedset.add((uint64_t)winstart)) v = (int64_t)std::trunc(addprob(probsum[side], s, window));
        return;
    }

    // start costs of the partner's columns: the flat miRNA table at the read's scale
    const fragtables *ft = frag[0] ? frag[0]->penalties() : nullptr;
    const int w = std::clamp(views[side][FWD].nw.scale, 1, 6);
    const uint8_t *table = nullptr;
    if (ft && ft->table(0, w) && M <= (int64_t)ft->length + fragdist::MAX_READ) table = ft->table(0, w);

    findamate &fm = *mate[0];
    fm.ensure((int)M);
    uint8_t *buf = fm.windowbuffer();

    // downstream: the reverse complement of the read against the window as it stands
    const bool bisulphite = param->bisulphiteMask != 0;
    const int kind = hit.ad.idxkind;
    int lead = fetchwindow(dstart, (int)M, buf, P, false);
    reducepurines(buf + lead, (int)M);
    if (bisulphite) biseqconvert(kind, buf, buf, lead + (int)M);
    int pen = fm.align2(false, opp.nw, buf + lead, (int)M, table, PARTNER_BUDGET);
    int64_t score = -pen;
    // a partner that fits nowhere is placed on the hit's own first reference base
    int64_t position = pen >= findamate::NOFIT2 ? (S == 0 ? P : P - L + 1) : dstart + fm.endoffset() - L + 1;

    // upstream: the read against the window's reverse complement
    int64_t ustart = dstart - M - L;
    int64_t Mu = M;
    if (ustart < 0) {
        Mu += ustart;
        ustart = 0;
    }
    if (Mu > L) {
        lead = fetchwindow(ustart, (int)Mu, buf, P, false);
        reducepurines(buf + lead, (int)Mu);
        if (bisulphite) biseqconvert(kind, buf, buf, lead + (int)Mu);
        const int pen2 = fm.align2(true, own.nw, buf + lead, (int)Mu, table, PARTNER_BUDGET);
        if (-pen2 > score) {
            score = -pen2;
            position = ustart + Mu - 1 - fm.endoffset();
        }
    }
    if (position < 0) position = 0;
    bestscore[side] = std::max(bestscore[side], score + s);
    addhit(hit, 1 - S, score, position, false);
}
