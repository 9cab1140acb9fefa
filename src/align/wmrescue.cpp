// Mate rescue in seed extension (-i modes 0 to 2): for every new hit of a
// read, its mate is aligned without seeds against the stretch of reference
// where the fragment-length distribution says it should lie, and the hit is
// stored with the mate found (and with a distinct second-best mate when it is
// nearly as good), or without one. The split-end rescue of two-distribution
// mate pairs (-i MP with a second distribution) and --pechimera clipping are
// not built here; the pair driver does not run them.

#include <algorithm>
#include <cmath>

#include "align/fragdist.h"
#include "align/wmsearch.h"
#include "core/base/ksindex.h"
#include "core/input/teskparam.h"

void wmsearch::nomate(int side, int64_t s, int64_t rp, int64_t &v, int64_t winstart, bool exhaustiveclause) {
    if (s >= besthit[side] - rp || (exhaustiveclause && exhaustive() && s >= window - rp))
        addhit(scratchhit, 0, NO_ALIGNMENT, 0, false);
    else if (countedset.insert((uint64_t)winstart).second) v = (int64_t)std::trunc(addprob(probsum[side], s, window));
}

void wmsearch::materescue(int side, int64_t s, int64_t rp, int64_t &v, int64_t winstart) {
    wmhit &hit = scratchhit;
    const int other = 1 - side;
    const int S = hit.part[0].strand;
    const int64_t P = hit.part[0].pos;
    const int L = views[side][FWD].length;
    const readview &mv = views[other][REV];  // the mate's reverse complement
    const int Lm = views[other][FWD].length;
    const int64_t Leffm = views[other][FWD].efflen();
    const int w = std::clamp(mv.nw.scale, 1, 6);
    const int g = param->gapOpen, x = std::max(1, (int)param->gapExtend);

    extendwork[side]++;
    hit.part[1].readfrom = hit.part[1].readto = -1;
    hit.ad.pairmode = param->pairMode;

    // budget: what the pair may still cost, and what a mate of this read can cost at all
    const int64_t ref = exhaustive() ? pairbound : std::max(bestscore[0], bestscore[1]);
    const int64_t pb = s + pairreach - ref;
    int64_t m = (Leffm - (Lm / 10 + param->splitMinLength)) * ((x + param->matchReward + w / 2) / w) + (g + w / 2) / w;
    m = std::min<int64_t>(m, 254);
    const int64_t budget = std::min(m * w, pb);
    if (budget <= 0) return nomate(side, s, rp, v, winstart, false);

    const fragtables *ft = frag[0] ? frag[0]->penalties() : nullptr;
    if (!ft || !ft->table(0, w)) return nomate(side, s, rp, v, winstart, true);
    int64_t F = frag[0]->windowLength.load(std::memory_order_relaxed);
    if (overlapfrag != 0)
        F = std::min<int64_t>(F, overlapfrag + 20 + std::max<int64_t>(0, (-hit.part[0].score - g) / x));

    // where the mate lies for each orientation of the pair and of this read
    int64_t start = 0;
    bool rc = false, reversed = false;
    switch (param->pairMode) {
    case pairOrientation::MATE_PAIR:
        start = S == 0 ? P - F + L : P - (L - 1);
        rc = S != 0;
        reversed = true;
        break;
    case pairOrientation::SAME_STRAND:
        if (side == 0) start = S == 0 ? P - F + L : P - (L - 1);
        else start = S == 0 ? P : P - F;
        rc = S == 0;
        reversed = side != 0;
        break;
    default:
        start = S == 0 ? P : P - (F - 1);
        rc = S != 0;
        break;
    }
    if (start < 0) {
        F += start;
        start = 0;
    }
    F = std::min<int64_t>(F, idx->seqlength() - start);
    if (F <= 0) return nomate(side, s, rp, v, winstart, true);

    findamate &fm = *mate[0];
    fm.ensure((int)F);
    uint8_t *buf = fm.windowbuffer();
    const int n = (int)F;
    const int lead = fetchwindow(start, n, buf, P, rc);
    if (param->bisulphiteMask != 0) biseqconvert(rc ? 1 - curkind : curkind, buf, buf, lead + n);
    const uint8_t *sc, *gc;
    if (reversed) {
        sc = ft->table(1, w) + (ft->length - n);
        gc = ft->table(3, w) + (ft->length - n);
    } else {
        sc = ft->table(0, w) + Lm;
        gc = ft->table(2, w) + Lm;
    }
    const int pen = fm.align(false, mv.nw, buf + lead, n, sc, gc, (int)budget);
    const int end = fm.endoffset();
    if (pen == findamate::NOFIT || end >= n - 1) return nomate(side, s, rp, v, winstart, true);

    const int64_t ms = -pen;
    bestscore[side] = std::max(bestscore[side], ms + s);
    auto position = [&](int offset) { return rc ? start + n - 1 - offset : start + offset; };
    const int matestrand = rc ? 0 : 1;
    addhit(hit, matestrand, ms, position(end), false);

    // a distinct second end nearly as good is kept as well
    const int b = fm.secondbest();
    if (b == findamate::NOFIT) return;
    if (b + ms < std::max<int64_t>(70, param->repeatDifference) || (exhaustive() && s - b >= pairbound - rp))
        addhit(hit, matestrand, -b, position(fm.secondoffset()), true);
}
