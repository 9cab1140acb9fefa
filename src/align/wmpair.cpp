// Pairing of hits: the pair score threshold, and the pair list built from
// both sides' hit sets (every hit whose mate was found by rescue), cleaned of
// pairs found twice, with the rescued mates' fragment penalties moved into the
// pair and the probability sums fed, sorted best first and trimmed to the
// reporting window (with --alt, pairs on alternate scaffolds and their
// primary equivalents are bounded as one placement: scorepairalts).
#include <algorithm>
#include <cstdlib>

#include "align/fragdist.h"
#include "align/wmsearch.h"
#include "core/base/ksindex.h"
#include "core/input/teskparam.h"

namespace {

// Reference span of a part of a pair: a forward part covers [pos, pos + L),
// a reverse one [pos - L, pos). A piece of a divided mate covers its own
// length, and in an outward pair it is anchored at its other end (reverse
// [pos, pos + n), forward [pos - n, pos)).
bool mirrored(const wmhit &h, const hitpart &p) {
    return p.readfrom >= 0 && h.ad.pairmode == pairOrientation::MATE_PAIR;
}
int64_t spanstart(const wmhit &h, const hitpart &p, int L) {
    const int64_t n = p.readfrom >= 0 ? p.readto - p.readfrom : L;
    return (p.strand == 0) != mirrored(h, p) ? p.pos : p.pos - n;
}
int64_t spanend(const wmhit &h, const hitpart &p, int L) {
    const int64_t n = p.readfrom >= 0 ? p.readto - p.readfrom : L;
    return (p.strand == 0) != mirrored(h, p) ? p.pos + n : p.pos;
}

int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// Compares every kept record q with the kept records r after it while they
// are in q's group; compare returns true to end q's scan.
template <class Group, class Compare> void scankept(std::vector<wmhit> &list, Group group, Compare compare) {
    for (size_t qi = 0; qi < list.size(); qi++) {
        wmhit &q = list[qi];
        if (q.ad.shadow) continue;
        for (size_t ri = qi + 1; ri < list.size() && group(q, list[ri]); ri++)
            if (!list[ri].ad.shadow && compare(q, list[ri])) break;
    }
}

}  // namespace

int64_t wmsearch::setpairthreshold() {
    const int64_t I = views[0][FWD].efflen() + views[1][FWD].efflen();
    const int64_t A = I - param->fragLog4;
    const int64_t logNg = idx->getlogNg();
    int64_t T;
    if (param->thresholdMode == 2) T = (int64_t)((float)(I - param->thresholdOffset) * (-param->thresholdSlope));
    else T = offset[0] + param->threshold + offset[1];
    const int64_t K = -5 * std::max(A / 2, A - logNg);
    const int64_t D = std::max<int64_t>(A - logNg - 10, 0);
    const int64_t F = -2 * (int64_t)param->gapOpen - D * ((int64_t)param->gapExtend + param->matchReward);
    pairautofloor = (int32_t)std::max(F, K);
    int64_t result = std::max<int64_t>(pairautofloor, T);
    if (param->hlimit) result = std::max(result, views[0][FWD].hlimitscore + views[1][FWD].hlimitscore);
    return result;
}

void wmsearch::takehits(int side) {
    std::vector<wmhit> &list = hits[0];
    for (const wmhit &h : hitset[side]) {
        if (h.part[1].score < NO_ALIGNMENT + 1) {
            // no mate: the hit counts for its side alone
            addprob(probsum[side], offset[side] + h.part[0].score, sidewindow[side]);
            continue;
        }
        list.push_back(h);
        wmhit &c = list.back();
        // a split mate is placed where its clipped alignment lies
        if (c.part[1].split.linked()) c.part[1].pos = c.part[1].split.value;
        if (side == 1) {
            std::swap(c.part[0], c.part[1]);
            c.ad.side = 1 - c.ad.side;
        }
    }
}

bool wmsearch::dropworse(wmhit &q, wmhit &r) {
    wmhit &worse = q.pairscore() <= r.pairscore() ? q : r;
    worse.ad.shadow = 1;
    addprob(probsum[2], worse.pairscore() + offset[0] + offset[1], pairbound);
    return &worse == &q;
}

int wmsearch::removepairduplicates() {
    std::vector<wmhit> &list = hits[0];
    sorthits(list, pairorder_strands);
    int removed = 0;
    scankept(
        list,
        [](const wmhit &q, const wmhit &r) {
            return r.part[0].strand == q.part[0].strand && r.part[1].strand == q.part[1].strand;
        },
        [&](wmhit &q, wmhit &r) {
            const int64_t U = distance(r.part[0].pos, q.part[0].pos);
            if (U > 10) return true;
            const int64_t V = r.pairscore(), W = q.pairscore(), X = V - W;
            if (U >= 6 && X == 0) return false;
            const bool dup = (r.ad.idxkind == q.ad.idxkind || (!param->wcBoth && std::llabs(X) <= 19)) &&
                             U + distance(r.part[1].pos, q.part[1].pos) <= 10;
            if (dup) {
                removed++;
                (X > 0 ? q : r).ad.shadow = 1;
                return X > 0;
            }
            if (!param->qufMode) return false;
            // a distinct pair close by: the worse one goes, but counts
            removed++;
            return dropworse(q, r);
        });
    altcount[0] = 0;
    for (wmhit &q : list) {
        if (q.ad.shadow) continue;
        if (q.part[0].altid != 0) altcount[0]++;
        q.part[0].linkval = NOT_LINKED;
    }
    return removed;
}

int wmsearch::removeclassduplicates() {
    std::vector<wmhit> &list = hits[0];
    sorthits(list, pairorder_class);
    const int L[2] = {views[0][FWD].length, views[1][FWD].length};
    // Keys bring the pieces of divided mates back to the read's own anchor.
    auto to = [](const hitpart &p) -> int64_t { return p.readto == -1 ? 0 : p.readto; };
    auto span = [](const hitpart &p) -> int64_t { return p.readto == -1 ? 0 : p.readto - p.readfrom; };
    auto key0 = [&](const wmhit &h) {
        if (h.ad.pairmode == pairOrientation::PAIRED_END) return h.part[0].pos;
        return h.part[0].strand == 0 ? h.part[0].pos - to(h.part[0]) : h.part[0].pos + span(h.part[0]);
    };
    auto key1 = [&](const wmhit &h) {
        if (h.ad.pairmode == pairOrientation::PAIRED_END) return h.part[1].pos;
        return h.part[0].strand == 0 ? h.part[1].pos + span(h.part[1]) : h.part[1].pos - to(h.part[1]);
    };
    auto examined = [](const wmhit &h) {
        return h.ad.pairmode == pairOrientation::PAIRED_END || h.ad.pairmode == pairOrientation::MATE_PAIR;
    };
    int removed = 0;
    scankept(
        list,
        [&](const wmhit &q, const wmhit &r) {
            return examined(q) && r.ad.pairmode == q.ad.pairmode && r.part[0].strand == q.part[0].strand;
        },
        [&](wmhit &q, wmhit &r) {
            const bool inward = q.ad.pairmode == pairOrientation::PAIRED_END;
            const int64_t q0 = key0(q), q1 = key1(q), r0 = key0(r), r1 = key1(r);
            if (inward && q.part[0].strand == 0 && r.part[0].pos > q.part[1].pos) return true;
            if (inward && q.part[0].strand == 1 && q.part[0].pos < q.part[1].pos) return true;
            if (!inward && q.part[0].strand == 0 && r0 > q0 + L[q.ad.side & 1]) return true;
            if (!inward && q.part[0].strand == 1 && r.part[0].pos > q1) return true;
            if (distance(r0, q0) > L[r.ad.side & 1] / 3 || distance(r1, q1) > L[1 - (r.ad.side & 1)] / 3) return false;
            removed++;
            wmhit &worse = q.pairscore() < r.pairscore() ? q : r;
            worse.ad.shadow = 1;
            // Pairs further apart than the near-duplicate window of the other
            // modes are distinct placements (a tandem repeat's shifts): the one
            // dropped still counts against the kept one's pair MAPQ.
            if (distance(r0, q0) + distance(r1, q1) > 10)
                addprob(probsum[2], worse.pairscore() + offset[0] + offset[1], pairbound);
            return &worse == &q;
        });
    return removed;
}

int wmsearch::removesharedmates() {
    std::vector<wmhit> &list = hits[0];
    sorthits(list, pairorder_mate);
    int removed = 0;
    scankept(
        list,
        [](const wmhit &q, const wmhit &r) {
            return r.part[1].pos == q.part[1].pos && r.part[1].strand == q.part[1].strand;
        },
        [&](wmhit &q, wmhit &r) {
            removed++;
            return dropworse(q, r);
        });
    altcount[0] = 0;
    for (const wmhit &h : list)
        if (!h.ad.shadow && h.part[0].altid != 0) altcount[0]++;
    return removed;
}

void wmsearch::pairprobs() {
    std::vector<wmhit> &list = hits[0];
    sorthits(list, pairorder_side0);
    if (list.empty()) {
        sorthits(list, pairorder_side1);
        return;
    }
    const int L[2] = {views[0][FWD].length, views[1][FWD].length};
    for (int p = 0; p < 2; p++) {
        if (p == 1) sorthits(list, pairorder_side1);
        size_t last = 0;
        for (size_t i = 0; i < list.size(); i++) {
            wmhit &h = list[i];
            if (h.ad.shadow || h.ad.svpair) break;
            hitpart &part = h.part[p];
            if (part.rescued) {
                // the rescue's score holds the fragment penalty: it moves to the pair
                const int64_t f = std::max(spanend(h, h.part[0], L[0]), spanend(h, h.part[1], L[1])) -
                                  std::min(spanstart(h, h.part[0], L[0]), spanstart(h, h.part[1], L[1]));
                const bool secondary =
                    param->pairMode == pairOrientation::MATE_PAIR_PE && h.ad.pairmode != pairOrientation::MATE_PAIR;
                const fragdist *dist = frag[secondary ? 1 : 0];
                const fragtables *ft = dist ? dist->penalties() : nullptr;
                const int32_t v = (ft && ft->t[0] && f >= 0 && f < ft->length) ? ft->t[0][f] : 0;
                part.score += v;
                h.ad.fragpen = v;
                const int64_t excess = offset[p] + part.score;
                if (excess > 0) {
                    part.score = -offset[p];
                    h.ad.fragpen -= (int32_t)excess;
                }
            }
            const wmhit &prev = list[i == 0 ? 0 : i - 1];
            if (i > 0 && distance(part.pos, prev.part[p].pos) <= 10 && part.strand == prev.part[p].strand &&
                h.ad.idxkind == prev.ad.idxkind) {
                // the same alignment found again: it counts once
                part.score = list[last].part[p].score;
                continue;
            }
            if (part.score > 0) {
                h.ad.fragpen -= (int32_t)part.score;
                part.score = 0;
            }
            addprob(probsum[p], offset[p] + part.score, sidewindow[p]);
            last = i;
        }
    }
}

void wmsearch::pairhits() {
    const int64_t G = idx->seqlength();
    const int64_t Ndef = std::max<int64_t>(0, G - (int64_t)idx->getstep() * idx->hdr().noffsets[0]);
    initprobsum(probsum[2], views[0][FWD].efflen() + views[1][FWD].efflen() - 3, G, Ndef, param->unrepresentedBases,
                param->bitsPerBase, 0);
    std::vector<wmhit> &list = hits[0];
    list.clear();
    // room for the hits with mates only: both sides within their own room
    // fit the list's room without allocating
    size_t n = hits[2].size();
    for (const auto &set : hitset)
        for (const wmhit &h : set) n += h.part[1].score >= NO_ALIGNMENT + 1;
    list.reserve(n);
    takehits(0);
    takehits(1);
    for (const wmhit &h : hits[2]) list.push_back(h);

    int removed = 0;
    if (param->pairMode != pairOrientation::MATE_PAIR_PE) removed += removepairduplicates();
    else removed += removeclassduplicates();
    if (param->qufMode) removed += removesharedmates();
    pairprobs();
    sorthits(list, pairorder_score);
    list.resize(list.size() - (size_t)removed);
    if (list.empty()) {
        singles = true;
        return;
    }

    altcount[0] = 0;
    for (const wmhit &h : list)
        if (h.part[0].altid != 0) altcount[0]++;
    if (param->altMode != 0 && altcount[0] > 0) return scorepairalts();

    // Trimming: pairs more than -R below the best (the window in Exhaustive
    // mode) are dropped; they still count in the pair sum.
    const int64_t bound = std::min(2 * param->exhaustiveThreshold, list[0].pairscore()) - param->repeatDifference;
    size_t keep = list.size();
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].pairscore() < bound) {
            keep = i;
            break;
        }
    for (size_t i = keep; i < list.size(); i++)
        addprob(probsum[2], list[i].pairscore() + offset[0] + offset[1], pairbound);
    list.resize(keep);
    altcount[1] = 0;
}
