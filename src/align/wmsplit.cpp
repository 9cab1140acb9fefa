// Split-read search (--pechimera): a mate that rescue could only align in part
// (clipped at a row of its reverse complement) may have its rest elsewhere in
// the genome. The rest is aligned as a read of its own in a secondary search
// object; when the clipped mate and the rest together beat the best pair so
// far, the rest's alignment becomes the mate's split partner (reported as a
// supplementary alignment) and the pair's score is raised to match.

#include <algorithm>
#include <cmath>

#include "align/splitcache.h"
#include "align/texthash.h"
#include "align/wmsearch.h"
#include "core/base/ksindex.h"
#include "core/input/nawm.h"
#include "core/input/teskparam.h"

splitcache::splitcache() = default;
splitcache::~splitcache() = default;

int32_t splitcache::count(int side, int clip) const {
    const entry &e = entries[side][clip];
    return e.generation == generation ? e.count : -1;
}

void splitcache::set(int side, int clip, int32_t n) {
    entry &e = entries[side][clip];
    e.generation = generation;
    e.count = n;
}

int32_t splitcache::search(wmsearch &primary, int side, int clip, int64_t budget) {
    lastside = side;
    lastclip = clip;
    const int32_t known = count(side, clip);
    if (known >= 0) return known;
    if (!secondary) {
        secondary = std::make_unique<wmsearch>(primary.param, primary.frag);
        secondary->counting = false;
        secondary->stats = primary.stats;  // counts where the primary search counts
    }
    wmsearch &sec = *secondary;
    // Rescue aligned the mate's reverse complement from its first row down to
    // the clip row: the rest is the forward read's first L - 1 - clip bases.
    const nawm &whole = *primary.getwm(side, wmsearch::FWD);
    sec.getwm(side, wmsearch::FWD)->setsubread(whole, 0, whole.length - 1 - clip);
    sec.alignclip(side, budget);
    sec.finishside(side);
    const int32_t n = (int32_t)sec.results[side].size();
    set(side, clip, n);
    if (n == 0) {
        // a longer rest that found nothing settles the next shorter ones too
        for (int j = clip - 1; j >= std::max(0, clip - 4) && count(side, j) == -1; j--) set(side, j, 0);
        return 0;
    }
    entry &e = entries[side][clip];
    e.align = &keep(sec.results[side][0]);
    e.quality = (float)e.align->quality(sec, side, *sec.param, 0);
    return n;
}

alignmentrpt &splitcache::keep(const alignmentrpt &r) {
    if (used == store.size()) store.push_back(std::make_unique<alignmentrpt>());
    alignmentrpt &k = *store[used++];
    k = r;  // into the strings' capacity
    return k;
}

void wmsearch::splitsearch(int side) {
    if (bestscore[side] == NO_ALIGNMENT) return;
    const int m = 1 - side;
    const int Lm = views[m][FWD].length;
    const int need = Lm / 10 + param->splitMinLength;
    const int32_t v = param->svPenaltyOther;
    if (!scache) scache = std::make_unique<splitcache>();
    // Scores and links change in place; the set's order does not depend on them.
    for (const wmhit &ch : hitset[side]) {
        wmhit &h = const_cast<wmhit &>(ch);
        hitpart &mate = h.part[1];
        if (mate.score == NO_ALIGNMENT) continue;
        const int k = mate.split.cliprow;
        if (k < need || Lm - k < need || k >= splitcache::CLIPS) continue;
        // the clipped bases must cost at least what a split across sequences does
        if (mate.split.total - mate.split.aligned < v) continue;
        const int64_t base = h.part[0].score - mate.split.aligned - v;
        if (base < pairbound || base < bestscore[side]) continue;
        const int64_t budget = std::max(bestscore[side], pairbound) - base;
        if (scache->search(*this, m, k, budget) == 0) continue;
        const splitcache::entry &e = scache->at(m, k);
        const int64_t s = base + e.align->part[0].score;
        if (s < bestscore[side]) continue;
        bestscore[side] = s;
        mate.score = s - h.part[0].score;
        mate.split.link = &scache->keep(*e.align);
        mate.split.qual = std::trunc(e.quality);
    }
}

void wmsearch::alignclip(int side, int64_t budget) {
    nawm &f = *wm[side][FWD];
    // The rest has no raw quality text: its Phred text seeds the tie-breaks.
    seed = texthash::of(f.seq) ^ texthash::of(f.phredQual);
    wm[side][REV]->setreverse(f);
    bindviews(side);
    status[side] = readStatus::SEARCHED;
    singles = true;
    paired = false;
    besthit[side] = bestscore[side] = NO_ALIGNMENT;
    nbest[side] = 0;
    nreported[side] = 0;
    seedtotal = 0;
    int64_t r = param->altMode ? 90 : 60;
    clearside(side);

    if (!startsingle(side)) return;
    int64_t T = std::max(setthreshold(side), budget);
    if (T > 0) {
        window = 0;
        return;
    }
    r = std::max<int64_t>(r, param->repeatDifference);
    const bool exh = exhaustive();
    int64_t B;
    if (exh) {
        B = T;
        r = std::min<int64_t>(r, T - autofloor);
    } else {
        B = T + 14 >= -32 ? T : -32;
    }
    window = B;
    // deepen the bound until the threshold is reached or the best hit is clear
    while (T <= B) {
        searchbest[side] = (int32_t)NO_ALIGNMENT;
        search(side, r);
        if (B == T || exh || seedsexamined[side] >= param->seedLimit) break;
        const int64_t b = searchbest[side];
        if (b != NO_ALIGNMENT) {
            const int64_t d = std::max<int64_t>(0, (int64_t)std::trunc(((double)b / 240.0 + 1.0) * (double)r));
            T = std::max(T, b - d);
            if (B - d / 2 < T && B <= b) break;
        }
        if (T >= 5 * B / 2) B = T;
        else if (T < 4 * B) B = 2 * B;
        else B = T / 2;
        window = B;
    }
    const int64_t x = exh ? r : 0;
    sidewindow[side] = (int32_t)B;
    if (T - x > searchbest[side]) {
        hitset[side].clear();
        return;
    }
    if (hitset[side].empty()) return;
    hits[side].assign(hitset[side].begin(), hitset[side].end());
    window -= offset[side];
    if (exh) window -= r;
    scorehits(side);
}
