// The per-pair driver: prepares both reads, trims overlapping mates, then
// widens the two sides' search windows jointly (each pass rescuing the mates
// of its hits) until the pair threshold is met, and reports the pair or, when
// no pair beats the reads on their own, both reads as single ends.

#include <algorithm>
#include <cmath>

#include "align/splitcache.h"
#include "align/wmsearch.h"
#include "core/base/ksindex.h"
#include "core/input/nawm.h"
#include "core/input/teskparam.h"

namespace {

// Quality control of a side as the pair driver applies it: 0 passed, else the status.
readStatus pairqc(const readview &v, const teskparam &p) {
    // The qcfail flag counts only when ilqMode is set, while too little information fails the read
    // in every mode. The order matters: a read that is both low quality and a homopolymer is
    // reported as LOW_QUALITY.
    if ((v.qcfail && p.ilqMode != 0) || v.efflen() < p.minInformation) return readStatus::LOW_QUALITY;
    if (v.homopolymer) return readStatus::HOMOPOLYMER;
    if (v.polyclonal) return readStatus::POLYCLONAL;
    return readStatus::SEARCHED;
}

}  // namespace

// The reverse matrix is derived from the forward one, and the views are bound last so that they
// describe the finished matrices. Any later change to the forward matrix has to repeat the last
// two steps, as the overlap clipping in alignpair does.
void wmsearch::prepareside(int side, bool pairedprep) {
    wm[side][FWD]->setwm(pairedprep);
    wm[side][REV]->setreverse(*wm[side][FWD]);
    bindviews(side);
}

// Copies a side's good hits from its hit set, which stays intact, into its result list. besthit
// includes the side's offset and a stored hit score does not, so the offset is taken off the
// limit. A hit left out still adds its weight to the probability sum, which keeps the mapping
// quality honest about it.
void wmsearch::keephits(int side, int64_t margin) {
    hits[side].clear();
    for (const wmhit &h : hitset[side]) {
        if (exhaustive() || h.part[0].score >= besthit[side] - margin - offset[side]) hits[side].push_back(h);
        else probsum[side].total += hitweight(side, h.part[0].score);
    }
}

void wmsearch::finishsingles(int64_t margin) {
    for (int side = 0; side < 2; side++) keephits(side, margin);
    finishkept();
}

// Works on the lists keephits has filled. A side whose best hit misses its own threshold loses its
// list but still goes through scoring and finishing, so both reads get a result. The shared window
// is converted to the offset-free scale of stored hit scores before each side is scored.
void wmsearch::finishkept() {
    for (int side = 0; side < 2; side++) {
        if (param->collectCalibration && nbest[side] == 0) addunaligned(side);
        if (besthit[side] < sidethresh[side]) hits[side].clear();
        window = sidewindow[side] - offset[side];
        scorehits(side);
        finishside(side);
    }
}

// Result protocol: singles starts true, so an early return reports no pair, and it turns false
// only once a pair is to be built. Scores and thresholds are at most about zero, with better
// alignments nearer zero, so widening a window means making it more negative.
void wmsearch::alignpair() {
    bool failed[2];
    for (int side = 0; side < 2; side++) {
        views[side][FWD].seqtext = &wm[side][FWD]->seq;
        views[side][FWD].qualtext = &wm[side][FWD]->qualText;
    }
    if (scache) scache->clear();
    // Rescue memos are keyed by positions, lengths and table addresses, not by the read's bases. A
    // memo left from the previous pair could therefore match this one and return the wrong mate.
    nrescued = 0;
    seedfromread(views[0][FWD]);
    for (int side = 0; side < 2; side++) {
        nreported[side] = sidewindow[side] = searchwork[side] = extendwork[side] = altcount[side] = 0;
        status[side] = readStatus::SEARCHED;
    }
    overlapfrag = overlaplen = 0;
    singles = true;
    candidates = 0;

    for (int side = 0; side < 2; side++) {
        searchbest[side] = (int32_t)NO_ALIGNMENT;
        prepareside(side, true);
        status[side] = pairqc(views[side][FWD], *param);
        failed[side] = status[side] != readStatus::SEARCHED;
    }

    // Mates that overlap: their ends past the fragment are adapter
    const bool stripping = param->adapterCount >= 1;
    if (!failed[0] && !failed[1] && param->pairMode != pairOrientation::SAME_STRAND) {
        const int L[2] = {views[0][FWD].length, views[1][FWD].length};
        overlapfrag = mateoverlap();
        // Two reads of 100 on a fragment of 150 share 50 bases. This length is kept even when
        // nothing is clipped, because the side floors below depend on it.
        if (overlapfrag > 0) overlaplen = L[0] + L[1] - overlapfrag;
        if (!stripping) {
            overlapfrag = 0;
        } else if (overlapfrag > 0) {
            const int F = overlapfrag;
            const bool twodist = param->pairMode == pairOrientation::MATE_PAIR_PE;
            int H = 0;
            for (int i = 0; i < 2; i++) {
                // With one distribution each read is cut to the fragment: 100 bases on a fragment
                // of 80 lose 20. With two, the reads are cut until they meet without sharing
                // bases: 100 and 100 on 151 become 75 and 76, the added i giving the odd base to
                // side 1. L holds the lengths from before any clipping, so the second cut does not
                // depend on the first.
                const int t = twodist ? L[i] - std::max(F - L[1 - i], (F + i) / 2) : L[i] - F;
                if (t <= 0) continue;
                H = std::max(H, t);
                wm[i][FWD]->clip3(t);
                wm[i][REV]->setreverse(*wm[i][FWD]);
                bindviews(i);
                const readview &v = views[i][FWD];
                // Clipping can leave too little sequence, so the read is checked again.
                if (v.homopolymer || v.repeatfail || v.efflen() < param->minInformation) {
                    failed[i] = true;
                    if (status[i] == readStatus::SEARCHED) status[i] = readStatus::LOW_QUALITY;
                }
            }
            // A nonzero overlapfrag narrows the rescue window, so it is kept only for a single
            // distribution and when at least one read lost 4 bases or more.
            if (twodist || H < 4) overlapfrag = 0;
        }
    }

    paired = true;
    // Taken after clipping, since the thresholds computed below use these offsets.
    for (int side = 0; side < 2; side++) offset[side] = views[side][FWD].offset();
    kmerset.clear();
    clearside(0);
    clearside(1);
    hits[2].clear();

    // When one mate has failed, the other is prepared anew without the paired setting and its
    // information is checked again, unless the failed mate is polyclonal.
    if (stripping && failed[0] != failed[1]) {
        const int ok = failed[0] ? 1 : 0;
        if (status[1 - ok] != readStatus::POLYCLONAL) {
            prepareside(ok, false);
            if (views[ok][FWD].efflen() < param->minInformation) {
                failed[ok] = true;
                status[ok] = readStatus::LOW_QUALITY;
            }
        }
    }
    if (failed[0] && failed[1]) {
        if (param->collectCalibration) addunaligned(0), addunaligned(1);
        singles = true;
        return;
    }
    // A failed mate can still take part through rescue if it has half the required information.
    // With a minimum of 16, a mate of 8 to 15 stays in the pair; below 8 the other read is aligned
    // alone.
    const int64_t Hmin = param->minInformation / 2;
    for (int side = 0; side < 2; side++)
        if (views[side][FWD].efflen() < Hmin) {
            singles = true;
            if (param->collectCalibration) addunaligned(side);
            alignsingle(1 - side);
            paired = true;
            return;
        }

    const int64_t logNg = idx->getlogNg();
    for (int i = 0; i < 2; i++) {
        const readview &v = views[i][FWD];
        sidethresh[i] = setthreshold(i);
        // The floor is the lowest window a side may be widened to. With 100 of information, logNg
        // 16, gap open 40 and extend plus reward 6, it is (100 - 16 - 8) * 6 + 40 = 496, so -496,
        // or -254 when the read's scale is 1. A result of zero or less gives floor 0.
        const int64_t Gf = (v.efflen() - logNg - std::max<int64_t>(logNg / 2, 5)) *
                               std::min<int64_t>((int64_t)param->gapExtend + param->matchReward, 6) +
                           param->gapOpen;
        floor[i] = Gf > 0 ? -std::min<int64_t>(Gf, (int64_t)v.nw.scale * 254) : 0;
        if (param->hlimit) floor[i] = std::max(floor[i], v.hlimitscore);
        if (param->bisulphiteMask != 0) floor[i] = autofloor;
    }
    int64_t P = setpairthreshold();
    if (P > 0) {
        // No pair can pass the threshold, but a side may still align on its
        // own: a mate of many Ns raises the pair threshold by its offset.
        singles = true;
        for (int side = 0; side < 2; side++) {
            if (!failed[side]) alignsingle(side);
            else if (param->collectCalibration) addunaligned(side);
        }
        paired = true;
        return;
    }
    for (int i = 0; i < 2; i++) {
        besthit[i] = bestscore[i] = NO_ALIGNMENT;
        nbest[i] = 0;
    }
    const float Le0 = (float)views[0][FWD].efflen(), Le1 = (float)views[1][FWD].efflen();
    // Side 0's share of the information: 150 against 50 gives 0.75.
    const float f = Le0 / (Le0 + Le1);

    // the side that leads: the one with more information per base
    int lead = 0;
    if (failed[1]) {
        lead = 0;
    } else if (failed[0]) {
        lead = 1;
    } else {
        int64_t V[2];
        for (int i = 0; i < 2; i++) {
            const nawm &r = *wm[i][FWD];
            const posstat &last = r.stat(std::max(0, r.length - 1));
            V[i] = (int64_t)std::trunc((double)last.ctxpenSum[nawm::IDX_NORMAL] / 48.0) +
                   (int64_t)std::trunc((double)last.uncSum / 48.0);
        }
        // Cross-multiplied comparison of V[1] and V[0] per unit of information; the smaller
        // quotient leads and a tie stays with side 0.
        if ((float)V[1] * f < (float)V[0] * (1.0f - f)) lead = 1;
    }
    const int other = 1 - lead;
    if (overlaplen > 0)
        for (int i = 0; i < 2; i++) {
            // Raises the floor toward the side's threshold in proportion to the shared bases:
            // floor -200, threshold -100 and half the read shared give -150. The lower limit of 1
            // avoids dividing by zero.
            const int64_t Li = std::max(1, views[i][FWD].length);
            if (floor[i] < sidethresh[i])
                floor[i] -= std::min<int64_t>(overlaplen, Li) * (floor[i] - sidethresh[i]) / Li;
        }
    sidewindow[other] = 0;
    sidewindow[lead] = (int32_t)std::max<int64_t>(sidethresh[lead], -16);
    if (failed[0]) sidewindow[0] = (int32_t)std::trunc((double)P * f);
    if (failed[1]) sidewindow[1] = (int32_t)std::trunc((double)P * (1.0f - f));

    const int64_t R = param->repeatDifference, reach = std::max<int64_t>(R, 20);
    const int64_t G = idx->seqlength();
    const int64_t Ndef = std::max<int64_t>(0, G - (int64_t)idx->getstep() * idx->hdr().noffsets[0]);
    auto startsum = [&](int i) {
        initprobsum(probsum[i], views[i][FWD].efflen(), G, Ndef, param->unrepresentedBases, param->bitsPerBase, 0);
    };
    if (exhaustive()) {
        const int64_t Rx = std::min<int64_t>(P - pairautofloor, R);
        const int64_t two = (int64_t)std::trunc((double)P * 0.02);
        pairbound = P;
        // The threshold is divided by information, the second part by subtraction so that both add
        // up to P exactly. A pair scoring at least P cannot have both mates below their parts, so
        // one of the two searches can reach it. For P = -200 each window is raised by 4 and the
        // reach extended by 4 in return.
        sidewindow[0] = (int32_t)std::trunc((double)P * f);
        sidewindow[1] = (int32_t)(P - sidewindow[0]);
        for (int i = 0; i < 2; i++) {
            if (failed[i]) {
                startsum(i);
                continue;
            }
            window = sidewindow[i] - two;
            search(i, Rx - two);
        }
        pairbound = P - R;
    } else if (!failed[other]) {
        jointsearch(lead, P, f, reach);
    } else {
        // The failed mate is not searched, so its sum is started here; only rescue from the
        // leading side can place it.
        sidewindow[other] /= 2;
        startsum(other);
        if (sidethresh[lead] > 0) {
            singles = true;
            return;
        }
        for (;;) {
            window = sidewindow[lead];
            pairbound = std::max<int64_t>(sidewindow[lead], besthit[lead]) + sidewindow[other];
            search(lead, reach);
            if (window < bestscore[lead]) break;
            sidethresh[lead] = std::max(sidethresh[lead], besthit[lead] - std::min(param->svPenaltyOther, 60));
            if (window <= sidethresh[lead]) break;
            int64_t wider = 2 * (int64_t)sidewindow[lead];
            // Doubling stops short of a small last step: with threshold -100, a window of -45
            // would become -90, past 80 percent of the way, and goes straight to -100.
            if ((double)wider < 0.8 * (double)sidethresh[lead]) wider = sidethresh[lead];
            sidewindow[lead] = (int32_t)wider;
        }
    }

    // mates rescue kept clipped may have their rest elsewhere
    if (param->peChimera && paired) {
        splitsearch(0);
        splitsearch(1);
    }

    // kept hits all below the floor are no hits
    for (int i = 0; i < 2; i++)
        if (nbest[i] > 0 && besthit[i] < floor[i]) {
            // nbest keeps its value, so it is the besthit test in the next loop that sends such a
            // side to catchup.
            hitset[i].clear();
            besthit[i] = bestscore[i] = NO_ALIGNMENT;
        }
    for (int i = 0; i < 2; i++)
        if (!failed[i] && (nbest[i] == 0 || besthit[i] < sidewindow[i])) catchup(i, reach);

    // Q is what the two best separate hits are worth once charged for not being a proper pair.
    // Hits of -10 and -20 with a penalty of 80 give -110, so a pair of -90 wins and one of -120
    // loses.
    const int64_t Q = besthit[0] + besthit[1] - param->svPenaltyOther;
    const int64_t Bp = std::max(bestscore[0], bestscore[1]);
    bool single;
    int64_t margin;
    if (nbest[0] == 0 || nbest[1] == 0) {
        single = Bp < pairbound;
        margin = R;
    } else {
        single = Q > Bp || Bp < pairbound;
        margin = std::max<int64_t>(param->svPenaltyMax - param->svPenaltyMin, R);
    }
    margin = std::max<int64_t>(margin, 60);
    if (!single) {
        pairorsingles(margin);
        return;
    }
    for (int side = 0; side < 2; side++) keephits(side, margin);
    // Reads that align well on their own may be a structural-variant pair.
    if (param->svForm != 0 && !exhaustive() && overlapfrag == 0 && nbest[0] > 0 && nbest[1] > 0 && !hits[0].empty() &&
        !hits[1].empty()) {
        sorthits(hits[0], hitorder_score);
        sorthits(hits[1], hitorder_score);
        const int64_t Y = std::max(Bp, Q);
        // svpairs works without offsets, so they are removed here and added back when its result
        // is compared with Y.
        const int32_t k = svpairs(Y - offset[0] - offset[1]);
        if (Y < offset[0] + offset[1] + k) {
            trimsv_results();
            single = false;
        } else {
            hits[2].clear();  // (single stays as it was: both sides have best-score hits)
        }
    }
    if (single) {
        singles = true;
        finishkept();
        return;
    }
    singles = false;
    pairhits();
    if (!singles) {
        finishpair();
        return;
    }
    // (not expected: duplicate removal always leaves one structural-variant
    // pair) side 0's hits, which the pair list replaced, are taken again
    keephits(0, margin);
    finishkept();
}

// pairhits sets singles again when its list ends up empty, so the flag has to be cleared before
// the call and tested after it.
void wmsearch::pairorsingles(int64_t margin) {
    singles = false;
    pairhits();
    if (!singles) {
        finishpair();
        return;
    }
    // no pair hit after all: both reads are reported on their own (side 0's
    // hits too, although the pair list was built in its hit list)
    finishsingles(margin);
}

// Widens one side at a time until both windows together reach P. P is the caller's variable and
// only rises, as hits and pairs found make worse pairs uninteresting.
void wmsearch::jointsearch(int lead, int64_t &P, float f, int64_t reach) {
    int cur = lead;
    // A mate rescue is charged as 40 units of search work.
    auto work = [&](int i) { return (float)((uint32_t)searchwork[i] + 40u * (uint32_t)extendwork[i]); };
    for (;;) {
        const int o = 1 - cur;
        window = sidewindow[cur];
        const int64_t both = (int64_t)sidewindow[0] + sidewindow[1];
        pairbound = (int64_t)std::trunc((double)both * 1.03);
        if (P < pairbound && sidewindow[0] == floor[0] && sidewindow[1] == floor[1]) pairbound = P;
        search(cur, reach);
        const int64_t Bp = std::max(bestscore[0], bestscore[1]);
        const int64_t sure = std::max(besthit[0], floor[0]) + std::max(besthit[1], floor[1]) - param->svPenaltyOther;
        // Limit set by the best pair so far. With a score window of 50, a pair of -40 gives (-40 -
        // 40) * 0.9804 - 1, cut to -79; at -240 the allowance is zero and the limit is -236.
        const int64_t near = (int64_t)std::trunc(
            (double)(Bp + std::min<int64_t>(0, -(int64_t)param->svScoreWindow - Bp / 4)) * 0.9804 - 1.0);
        P = std::max({P, sure, near});
        if ((int64_t)sidewindow[0] + sidewindow[1] <= P) return;
        // While both sides can be widened, work done so far, weighted by f, decides which is next.
        // Once one is at its floor, the search ends if that side's best hit lies inside its window
        // and the other has gone 30 below its own best.
        if (sidewindow[cur] > floor[cur]) {
            if (sidewindow[o] > floor[o]) {
                if (work(o) / (1.0f - f) < work(cur) / f) cur = o;
            } else if (besthit[o] >= sidewindow[o] && sidewindow[cur] <= std::max(besthit[cur] - 30, floor[cur])) {
                return;
            }
        } else {
            if (sidewindow[cur] >= besthit[cur] && sidewindow[o] <= std::max(besthit[o] - 30, floor[o])) return;
            if (sidewindow[o] > floor[o]) cur = o;
            else return;
        }
        const int c = cur;
        // Zero cannot be doubled, hence the first step to -16. If the sum passes 80 percent of P,
        // the step is set to meet P exactly: P = -200 with both windows at -64 gives -136 instead
        // of -128.
        int64_t wider = sidewindow[c] == 0 ? -16 : 2 * (int64_t)sidewindow[c];
        if ((double)(wider + sidewindow[1 - c]) < 0.8 * (double)P) wider = P - sidewindow[1 - c];
        sidewindow[c] = (int32_t)std::max(wider, floor[c]);
    }
}

// Searches a side further for hits of its own, which the decision between pair and singles needs
// when its mates came from rescue.
void wmsearch::catchup(int i, int64_t reach) {
    const int o = 1 - i;
    int64_t X = sidethresh[i];
    // A hit below this cannot beat the pair even at the smallest penalty: with a pair of -60, the
    // other side's best hit at -10 and a penalty of 20, it must exceed -30.
    if (bestscore[o] > NO_ALIGNMENT) X = std::max<int64_t>(X, param->svPenaltyMin + bestscore[o] - besthit[o]);
    X = std::min<int64_t>(std::max(X, besthit[i] - 30), 0);
    while (sidewindow[i] > X) {
        if (nbest[i] > 0 && sidewindow[i] <= besthit[i]) break;
        if (pairbound <= bestscore[i] || pairbound <= bestscore[o]) break;
        // The target rises with the best score seen in the search, so a good find shortens the
        // remaining passes.
        X = std::max<int64_t>(X, (int64_t)searchbest[i] - 30);
        int64_t wider = sidewindow[i] == 0 ? -16 : 2 * (int64_t)sidewindow[i];
        if (0.8 * (double)X > (double)wider) wider = X;
        sidewindow[i] = (int32_t)wider;
        window = wider;
        pairbound = (int64_t)std::trunc(((double)sidewindow[0] + sidewindow[1]) * 1.03);
        search(i, reach);
        if (window <= X) break;
    }
}
