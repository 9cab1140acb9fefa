// Mate rescue in seed extension: for every new hit of a read, its mate is
// aligned without seeds against the stretch of reference where the
// fragment-length distribution says it should lie, and the hit is stored with
// the mate found (and with a distinct second-best mate when it is nearly as
// good), or without one. Mate-pair libraries with a second distribution (-i MP
// a,b c,d) look in two windows at once and may divide the mate between them
// (splitrescue). With --pechimera a mate may also be kept clipped, for the
// split-read search to place its rest.

#include <algorithm>
#include <cmath>

#include "align/fragdist.h"
#include "align/wmsearch.h"
#include "core/base/ksindex.h"
#include "core/input/teskparam.h"

void wmsearch::nomate(int side, int64_t s, int64_t rp, int64_t &v, int64_t winstart, bool exhaustiveclause) {
    if (s >= besthit[side] - rp || (exhaustiveclause && exhaustive() && s >= window - rp))
        addhit(scratchhit, 0, NO_ALIGNMENT, 0, false);
    else if (countedset.add((uint64_t)winstart)) v = (int64_t)std::trunc(addprob(probsum[side], s, window));
}

namespace {
// A pointer as a part of a rescue's key.
int64_t address(const void *p) { return (int64_t)(intptr_t)p; }
}  // namespace

const wmsearch::rescuememo *wmsearch::findrescue(const int64_t *key) const {
    for (int i = 0; i < std::min<int>(nrescued, RESCUEMEMOS); i++)
        if (std::equal(key, key + MEMOKEY, rescued[i].key)) return &rescued[i];
    return nullptr;
}

wmsearch::rescuememo &wmsearch::newrescue(const int64_t *key) {
    rescuememo &r = rescued[nrescued++ % RESCUEMEMOS];
    std::copy(key, key + MEMOKEY, r.key);
    return r;
}

void wmsearch::materescue(int side, int64_t s, int64_t rp, int64_t &v, int64_t winstart) {
    if (param->pairMode == pairOrientation::MATE_PAIR_PE) return splitrescue(side, s, rp, v, winstart);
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
    const int n = (int)F;
    auto position = [&](int offset) { return rc ? start + n - 1 - offset : start + offset; };
    alignmentref &link = hit.part[1].split;
    link.reset();
    link.value = 0;
    link.total = link.aligned = link.cliprow = 0;
    // the window and the mate's alignment in it, unless this rescue was done before
    const int64_t key[MEMOKEY] = {
        0, side, S, P, start, n, budget, address(ft), address(mv.nw.spen), mv.nw.length, mv.nw.scale, Lm, curkind};
    const rescuememo *memo = findrescue(key);
    if (!memo) {
        fm.ensure(n);
        uint8_t *buf = fm.windowbuffer();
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
        rescuememo &r = newrescue(key);
        if (!param->peChimera) {
            r.pen = fm.align(false, mv.nw, buf + lead, n, sc, gc, (int)budget);
            r.form = 0;
        } else {
            // The mate may be chimeric: its 3' end near this read and the rest
            // elsewhere. Keep its best clipped form; the split-read search looks
            // for the rest later.
            r.pen = fm.align_splitendz(false, mv.nw, true, buf + lead, n, sc, gc, (int)budget);
            r.form = fm.bestclip(link);
            r.clipvalue = link.value;
            r.cliptotal = link.total;
            r.clipaligned = link.aligned;
            r.cliprow = link.cliprow;
        }
        r.end = fm.endoffset();
        r.second = r.pen == findamate::NOFIT ? findamate::NOFIT : fm.secondbest();
        r.secondoff = fm.secondoffset();
        memo = &r;
    } else if (param->peChimera) {
        link.value = memo->clipvalue;
        link.total = memo->cliptotal;
        link.aligned = memo->clipaligned;
        link.cliprow = memo->cliprow;
    }
    int pen = memo->pen, end = memo->end;
    bool clipped = false;
    if (param->peChimera) {
        if (memo->form == 2) return nomate(side, s, rp, v, winstart, true);
        const int col = (int)link.value;
        if (memo->form == 1 && link.total < pen && link.cliprow + 1 >= Lm / 10 + param->splitMinLength) {
            pen = link.total;
            end = col;
            clipped = true;
        }
        link.value = position(col);
    }
    if (pen == findamate::NOFIT || end >= n - 1) return nomate(side, s, rp, v, winstart, true);

    const int64_t ms = -pen;
    bestscore[side] = std::max(bestscore[side], ms + s);
    const int matestrand = rc ? 0 : 1;
    addhit(hit, matestrand, ms, position(end), false);
    if (clipped) return;

    // a distinct second end nearly as good is kept as well
    const int b = memo->second;
    if (b == findamate::NOFIT) return;
    if (b + ms < std::max<int64_t>(70, param->repeatDifference) || (exhaustive() && s - b >= pairbound - rp))
        addhit(hit, matestrand, -b, position(memo->secondoff), true);
}

// Mate-pair libraries hold two kinds of pair: long fragments whose mates face
// outward ("-+", the primary distribution) and short ones whose mates face
// inward ("+-", the secondary distribution), and a mate may cross the junction
// of the circularised fragment, so that one piece of it lies in each window.
// For a forward hit at P the short window is [P, P + F2) and the long one
// [P - (F1 - L), P); a reverse hit mirrors both. Both windows are fetched
// forward and clipped at both genome ends. Object B (the short window) aligns
// the mate's reverse complement, object A (the long window) the mate itself,
// each running away from the hit, so that A's rows 0 .. i-1 and B's rows
// 0 .. d-1-i are the two pieces of a mate divided at i.
void wmsearch::splitrescue(int side, int64_t s, int64_t rp, int64_t &v, int64_t winstart) {
    wmhit &hit = scratchhit;
    const int other = 1 - side;
    const int S = hit.part[0].strand;
    const int64_t P = hit.part[0].pos;
    const int L = views[side][FWD].length;
    const readview &mrc = views[other][REV], &mfwd = views[other][FWD];
    const int d = mfwd.length;
    const int64_t Leffm = mfwd.efflen();
    const int w = std::clamp(mrc.nw.scale, 1, 6);
    const int g = param->gapOpen, x = std::max(1, (int)param->gapExtend);

    extendwork[side]++;
    hit.part[1].readfrom = hit.part[1].readto = -1;
    hit.ad.pairmode = param->pairMode;

    const int64_t pb = s + pairreach - std::max(bestscore[0], bestscore[1]);
    int64_t m = (Leffm - (d / 10 + param->splitMinLength)) * ((std::min(6, x) + w / 2) / w) + (g + w / 2) / w;
    m = std::min<int64_t>(m, 254);
    const int64_t budget = std::min(m * w, pb);
    if (budget <= 0) return nomate(side, s, rp, v, winstart, false);

    const fragtables *ft1 = frag[0] ? frag[0]->penalties() : nullptr;
    const fragtables *ft2 = frag[1] ? frag[1]->penalties() : nullptr;
    if (!mate[1] || !ft1 || !ft2 || !ft1->table(0, w) || !ft2->table(0, w))
        return nomate(side, s, rp, v, winstart, true);
    const int64_t F1 = frag[0]->windowLength.load(std::memory_order_relaxed);
    const int64_t F2 = frag[1]->windowLength.load(std::memory_order_relaxed);
    const int64_t G = idx->seqlength();
    // [start, end) clipped at both genome ends; its length, 0 when nothing is left
    auto clip = [G](int64_t &start, int64_t end) {
        start = std::max<int64_t>(start, 0);
        end = std::min(end, G);
        return (int)std::max<int64_t>(0, end - start);
    };
    int64_t s2 = S == 0 ? P : P - F2;
    const int n2 = clip(s2, S == 0 ? P + F2 : P);
    int64_t s1 = S == 0 ? P - (F1 - L) : P;
    const int n1 = F1 > L ? clip(s1, S == 0 ? P : P + (F1 - L)) : 0;
    if (n1 <= 0 && n2 <= 0) return nomate(side, s, rp, v, winstart, true);

    // the mate's place, unless this rescue was done before
    const int64_t key[MEMOKEY] = {1,      side, S, P, budget, address(ft1),         address(ft2),
                                  F1,     F2,   L, d, w,      address(mrc.nw.spen), address(mfwd.nw.spen),
                                  curkind};
    if (const rescuememo *memo = findrescue(key)) {
        if (memo->pen == findamate::NOFIT) return nomate(side, s, rp, v, winstart, false);
        return placesplit(side, s, memo->pen, memo->pos, memo->from, memo->to, memo->shortpair);
    }
    rescuememo &memo = newrescue(key);
    memo.pen = findamate::NOFIT;

    findamate &A = *mate[0], &B = *mate[1];
    const int ib = (int)budget;
    int penB = findamate::NOFIT;
    if (n2 > 0) {
        B.ensure(n2);
        uint8_t *buf = B.windowbuffer();
        const int lead = fetchwindow(s2, n2, buf, P, false);
        if (param->bisulphiteMask != 0) biseqconvert(curkind, buf, buf, lead + n2);
        penB = B.align_splitendz(S != 0, mrc.nw, true, buf + lead, n2, ft2->table(0, w) + d, ft2->table(2, w) + d, ib);
    } else {
        B.clearrows(d);
    }
    int split = 0, pen = penB;
    if (!(penB != findamate::NOFIT && penB < budget && penB < 80) && n1 > 0) {
        A.ensure(n1);
        uint8_t *buf = A.windowbuffer();
        const int lead = fetchwindow(s1, n1, buf, P, false);
        if (param->bisulphiteMask != 0) biseqconvert(curkind, buf, buf, lead + n1);
        A.align_splitendz(S == 0, mfwd.nw, false, buf + lead, n1, ft1->table(0, w) + L + d, ft1->table(2, w) + L + d,
                          ib);
        int16_t pieces[2];
        pen = A.bestsplit(B, pieces);
        split = A.splitpoint;
    }
    if (pen == findamate::NOFIT) return nomate(side, s, rp, v, winstart, false);

    // The mate is reported by its larger piece: B's (the short window, an
    // inward pair) when the division lies in the mate's first half, else A's
    // (an outward pair). A's piece is placed by its end nearer the junction,
    // which the detailed alignment takes as its window's anchor. Target column
    // c of a window aligned reversed is window index n - 1 - c.
    const bool shortpair = 2 * split < d;
    int64_t pos;
    int16_t from = 0, to = (int16_t)d;
    if (shortpair) {
        const int col = split == 0 ? B.endoffset() : B.rowbestcol[d - 1 - split];
        pos = S == 0 ? s2 + col : s2 + n2 - 1 - col;
        if (split == 0) from = to = -1;
        else if (S == 0) to = (int16_t)(d - split);
        else from = (int16_t)split;
    } else {
        const int col = A.rowbestcol[split - 1];
        pos = S == 0 ? s1 + n1 - 1 - col : s1 + col;
        if (S == 0) from = (int16_t)(d - split);
        else to = (int16_t)split;
    }
    pos = std::max<int64_t>(pos, 0);
    memo.pen = pen;
    memo.pos = pos;
    memo.from = from;
    memo.to = to;
    memo.shortpair = shortpair;
    placesplit(side, s, pen, pos, from, to, shortpair);
}

void wmsearch::placesplit(int side, int64_t s, int pen, int64_t pos, int16_t from, int16_t to, bool shortpair) {
    wmhit &hit = scratchhit;
    const int64_t ms = -pen;
    bestscore[side] = std::max(bestscore[side], ms + s);
    hit.ad.pairmode = shortpair ? pairOrientation::PAIRED_END : pairOrientation::MATE_PAIR;
    hit.part[1].readfrom = from;
    hit.part[1].readto = to;
    addhit(hit, 1 - hit.part[0].strand, ms, pos, false);
}
