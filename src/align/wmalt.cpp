// Alternate scaffolds in the finishing of a side or a pair: linking of
// equivalent records and the hit scoring and result finishing that treat a
// primary region and its alternate scaffolds as one placement.
//
// A record is linked to an earlier record of the same list (its leader) when
// both lie in one merged alternate interval and one stands for the other: a
// primary-assembly record whose read midpoint lies in the range of the
// leader's scaffold (or the other way round), or two different scaffolds whose
// ranges overlap. Linked records keep their leader's list index (altlink) and
// score (linkval); linked results are reported as supplementary alignments.
#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include "align/wmsearch.h"
#include "core/base/ksindex.h"
#include "core/input/teskparam.h"

namespace {

// The bounds of the primary assembly (c) and of the scaffolds (e): the first
// record of each sets its bound R below itself (the scaffolds' no lower than
// the primary bound; both start at start when that is set), and a record below
// its bound is dropped (shadow 1), its weight going to total, or to linked for
// a linked record. True when anything was dropped.
template <class Score, class Weight> bool dropbelowbounds(std::vector<wmhit> &h, int64_t R, int64_t start, Score score,
                                                          Weight weight, double &total, double &linked) {
    int64_t c = start, e = start;
    bool any = false;
    for (wmhit &x : h) {
        const int64_t s = score(x);
        bool drop;
        if (x.part[0].altid == 0) {
            drop = c != NO_ALIGNMENT && s < c;
            if (c == NO_ALIGNMENT) c = s - R;
        } else {
            if (e == NO_ALIGNMENT) e = std::max(s - R, c);
            drop = s < e;
        }
        if (!drop) continue;
        x.ad.shadow = 1;
        any = true;
        (x.part[0].linkval == NOT_LINKED ? total : linked) += weight(x);
    }
    return any;
}

// The walk of a result list with alternate-scaffold links, with k the number
// of unlinked placements counted so far: the first result on the primary
// assembly and every unlinked result while k is below the limit is aligned in
// detail and tested for duplicates (kept ones go to kept); a linked result
// shares its leader's fate; an unlinked result beyond the limit is kept apart
// (shadow 2), and while k is below twice the limit it is aligned and tested
// when a kept result near it (near) may be the same. Returns k.
template <class Detail, class Dup, class Near, class Kept>
int64_t walkplacements(std::vector<alignmentrpt> &res, int64_t limit, int32_t &nreported, Detail detail, Dup dup,
                       Near near, Kept kept) {
    int64_t k = 0;
    bool primaryseen = false;
    for (size_t i = 0; i < res.size(); i++) {
        alignmentrpt &r = res[i];
        const bool linked = r.part[0].linkval != NOT_LINKED;
        const bool firstprimary = !primaryseen && r.part[0].altid == 0;
        if (firstprimary) primaryseen = true;
        if (firstprimary || (!linked && k < limit)) {
            detail(r);
            if (dup(r, i)) {
                r.ad.shadow = 1;
                nreported--;
            } else {
                if (!linked) k++;
                kept(r);
            }
        } else if (linked) {
            // an equivalent shares its leader's fate; one that is reported needs its own alignment
            r.ad.shadow = res[(size_t)r.part[0].altlink].ad.shadow;
            if (r.ad.shadow == 0) detail(r);
        } else {
            r.ad.shadow = 2;
            if (k < 2 * limit) {
                // beyond the limit: only a repeat of a kept result close by is looked at in detail
                const int64_t at = r.part[0].pos;  // the hit's position is the read's 5' end
                for (size_t j = 0; j < i; j++) {
                    const alignmentrpt &q = res[j];
                    if (q.ad.shadow != 0 || q.part[0].strand != r.part[0].strand) continue;
                    if (std::llabs(q.part[0].alignedstart() - at) > 99 || !near(q, r)) continue;
                    detail(r);
                    if (dup(r, i)) {
                        r.ad.shadow = 1;
                        nreported--;
                    }
                    break;
                }
            }
            // a further distinct placement still counts: with -r None it makes the read a repeat
            if (r.ad.shadow != 1) k++;
        }
    }
    return k;
}

}  // namespace

template <class R> void wmsearch::linkrecords(std::vector<R> &list, int side, bool pair) {
    constexpr bool results = std::is_same_v<R, alignmentrpt>;
    for (R &r : list) {
        r.part[0].linkval = NOT_LINKED;
        r.part[1].linkval = NOT_LINKED;
        r.part[0].altlink = -1;
    }
    if (list.empty()) return;
    if constexpr (results) {
        list[0].ad.primary = true;
        if (pair || !param->paired) {
            for (size_t i = 1; i < list.size(); i++)
                if (list[i].part[0].altid == 0) {
                    if (list[0].part[0].altid != 0) list[i].ad.linked = list[i].ad.primary = true;
                    break;
                }
        }
    }
    const std::vector<altscaffold> &alts = idx->alts();
    const std::vector<altscaffold> &merged = idx->mergedalts();
    if (merged.empty()) return;

    // entries: the records that lie in a merged interval, in list order
    altentries.clear();
    for (size_t i = 0; i < list.size(); i++) {
        const hitcore &p = list[i].part[0];
        int32_t m = -1;
        if (p.altid != 0) {
            if (p.refseq >= 0 && (size_t)p.refseq < alts.size()) m = alts[(size_t)p.refseq].merged;
        } else if (p.pos >= 0 && idx->altblock((uint64_t)p.pos)) {
            const uint64_t pos = (uint64_t)p.pos;
            size_t lo = 0, hi = merged.size() - 1;
            for (size_t mid = (lo + hi) / 2; mid != hi; mid = (lo + hi) / 2) {
                if (merged[mid].end < pos) lo = mid + 1;
                else hi = mid;
            }
            if (merged[lo].begin <= pos && pos <= merged[lo].end) m = (int32_t)lo;
        }
        if (m >= 0) altentries.emplace_back(m, (int32_t)i);
    }

    const int64_t L = views[pair ? 0 : side][FWD].length;
    // Midpoint of the read on the reference: a result's pos is its first
    // aligned base; a reverse-strand hit's pos is the last base of its window.
    auto midpoint = [&](const hitcore &p) { return (!results && p.strand != 0 ? p.pos - (L - 1) : p.pos) + L / 2; };
    auto range = [&](const hitcore &p) { return alts[(size_t)p.refseq]; };
    auto inside = [](int64_t x, const altscaffold &a) { return x >= (int64_t)a.begin && x < (int64_t)a.end; };
    for (size_t e = 0; e < altentries.size(); e++) {
        const int32_t qi = altentries[e].second;
        R &q = list[(size_t)qi];
        if (q.part[0].linkval != NOT_LINKED) continue;  // linked records never lead
        altlinked.reset(altentries.size());
        for (size_t f = e + 1; f < altentries.size() && altentries[f].first == altentries[e].first; f++) {
            R &c = list[(size_t)altentries[f].second];
            const hitcore &qp = q.part[0], &cp = c.part[0];
            if (cp.linkval != NOT_LINKED || altlinked.contains(cp.altid)) continue;
            bool link;
            if (qp.altid == 0 && cp.altid != 0) link = inside(midpoint(qp), range(cp));
            else if (qp.altid != 0 && cp.altid == 0) link = inside(midpoint(cp), range(qp));
            else if (qp.altid != 0 && cp.altid != qp.altid) {
                const altscaffold a = range(qp), b = range(cp);
                link = a.begin < b.end && b.begin < a.end;
            } else {
                link = false;  // two primary records, or one scaffold twice
            }
            if (!link) continue;
            c.part[0].linkval = qp.score;
            c.part[1].linkval = q.part[1].score;
            c.part[0].altlink = qi;
            altlinked.insert(cp.altid);
            if constexpr (results) {
                c.ad.linked = true;
                if (qi == 0) c.ad.primary = true;
            } else {
                c.ad.shadow = 0;
            }
        }
    }
}

void wmsearch::linkpairalts(int side, bool pair) { linkrecords(hits[pair ? 0 : side], side, pair); }

void wmsearch::linkalts(int side, bool pair) { linkrecords(results[pair ? 0 : side], side, pair); }

void wmsearch::scorealts(int side) {
    std::vector<wmhit> &h = hits[side];
    linkpairalts(side, false);
    double total = 0.0, linked = 0.0;
    dropbelowbounds(
        h, param->repeatDifference, exhaustive() ? window : NO_ALIGNMENT,
        [](const wmhit &x) { return x.part[0].score; },
        [&](const wmhit &x) { return hitweight(side, x.part[0].score); }, total, linked);
    cutdropped(h);
    for (wmhit &x : h) {
        x.part[0].pmapq += total;
        x.part[0].pza += total + linked;
    }
}

void wmsearch::scorepairalts() {
    std::vector<wmhit> &h = hits[0];
    linkpairalts(0, true);
    double unlinked = 0.0, linked = 0.0;
    const bool any = dropbelowbounds(
        h, param->repeatDifference, exhaustive() ? pairbound : NO_ALIGNMENT,
        [](const wmhit &x) { return x.pairscore(); },
        [&](const wmhit &x) {
            probsumrec rec;
            rec.total = 0.0;
            addprob(rec, x.pairscore() + offset[0] + offset[1], 0);
            return rec.total;
        },
        unlinked, linked);
    altcount[1] = altcount[0];
    if (!any) return;
    // every pair left carries the weight of the placements dropped beside it
    cutdropped(h);
    for (wmhit &x : h) {
        x.ad.pairpmapq += unlinked;
        x.ad.pairpza += unlinked + linked;
    }
}

void wmsearch::cutdropped(std::vector<wmhit> &h) {
    // Cut the dropped hits, keeping the order of the rest and moving the links
    // with them; a hit whose leader was dropped is no longer linked.
    altremap.assign(h.size(), -1);
    size_t kept = 0;
    for (size_t i = 0; i < h.size(); i++) {
        if (h[i].ad.shadow) continue;
        altremap[i] = (int32_t)kept;
        if (kept != i) h[kept] = std::move(h[i]);
        kept++;
    }
    h.resize(kept);
    for (wmhit &x : h) {
        if (x.part[0].linkval == NOT_LINKED) continue;
        const int32_t to = altremap[(size_t)x.part[0].altlink];
        if (to < 0) {
            x.part[0].linkval = x.part[1].linkval = NOT_LINKED;
            x.part[0].altlink = -1;
        } else {
            x.part[0].altlink = to;
        }
    }
}

void wmsearch::finishalts(int side) {
    std::vector<wmhit> &h = hits[side];
    std::vector<alignmentrpt> &res = results[side];
    const size_t n = h.size();
    for (size_t i = 0; i < n; i++) buildresult(side, i);
    const int64_t k = walkplacements(
        res, std::max(1, param->reportLimit), nreported[side], [&](alignmentrpt &r) { detailalign(r, 0); },
        [&](const alignmentrpt &r, size_t i) { return isduplicate(r, i, true); },
        [](const alignmentrpt &q, const alignmentrpt &r) {
            return q.ad.idxkind == r.ad.idxkind || std::llabs(q.part[0].hitscore - r.part[0].hitscore) <= 19;
        },
        [&](alignmentrpt &r) {
            // primers are clipped before later results are compared with this one
            if (counting && param->amplicons) setamplicon(r.part[0], param->amplicons.get(), false);
        });
    // Weights: unlinked placements compete for the mapping quality; the
    // linked equivalents count only in the alternate-scaffold-aware one. A
    // linked result stands in for its leader.
    double total = 0.0, linkedw = 0.0;
    for (const alignmentrpt &r : res) {
        if (r.ad.shadow == 1) continue;
        (r.part[0].linkval == NOT_LINKED ? total : linkedw) += hitweight(side, r.part[0].score);
    }
    for (alignmentrpt &r : res) {
        if (r.ad.shadow != 0) continue;
        r.part[0].pmapq += total;
        r.part[0].pza += total + linkedw;
        if (r.part[0].linkval != NOT_LINKED)
            r.part[0].pmapq += hitweight(side, r.part[0].score) - hitweight(side, r.part[0].linkval);
    }
    h.resize((size_t)k);
    if (param->repeatMode == REPEAT_NONE && k > 1) {
        dropresults(side, 0);  // the records' strings go back to the spare list
        status[side] = readStatus::REPEAT;
        return;
    }
    sortrpt(res, rptorder_single);
    size_t kept = res.size();
    while (kept > 0 && res[kept - 1].ad.shadow != 0) kept--;
    dropresults(side, kept);
    linkalts(side, false);
    if (counting && param->amplicons)
        for (alignmentrpt &r : res) setamplicon(r.part[0], param->amplicons.get());
}

bool wmsearch::pairduplicate(const alignmentrpt &r, size_t upto) const {
    const std::vector<alignmentrpt> &res = results[0];
    auto sameplace = [](const alignpart &a, const alignpart &b) {
        return a.strand == b.strand && (a.alignedstart() == b.alignedstart() || a.alignedend() == b.alignedend());
    };
    for (size_t j = 0; j < upto; j++) {
        const alignmentrpt &q = res[j];
        if (q.ad.shadow != 0 || !sameplace(q.part[0], r.part[0]) || !sameplace(q.part[1], r.part[1])) continue;
        if (q.ad.idxkind == r.ad.idxkind ||
            (!param->wcBoth && std::llabs(q.detailpairscore() - r.detailpairscore()) <= 19))
            return true;
    }
    return false;
}

// The pair results when pairs lie on alternate scaffolds: a pair and its
// linked equivalents are one placement. The first pair on the primary
// assembly and the unlinked pairs within the report limit are aligned in
// detail and tested for duplicates; a linked pair shares its leader's fate;
// unlinked pairs beyond the limit are kept apart (shadow 2) but still count.
// False when the pair is a repeat reported without alignments.
bool wmsearch::finishpairalts() {
    std::vector<wmhit> &h = hits[0];
    std::vector<alignmentrpt> &res = results[0];
    const size_t n = h.size();
    for (size_t i = 0; i < n; i++) res.emplace_back(h[i]);
    const int64_t k = walkplacements(
        res, std::max(1, param->reportLimit), nreported[0], [&](alignmentrpt &r) { detailpair(r); },
        [&](const alignmentrpt &r, size_t i) { return pairduplicate(r, i); },
        [](const alignmentrpt &, const alignmentrpt &) { return true; }, [](alignmentrpt &) {});
    // unlinked placements compete for the pair quality, linked equivalents
    // only for the alternate-scaffold-aware one; a linked pair stands in for its leader
    double total = 0.0, linkedw = 0.0;
    for (const alignmentrpt &r : res)
        if (r.ad.shadow != 1) (r.part[0].linkval == NOT_LINKED ? total : linkedw) += pairweight(r.pairscore());
    for (alignmentrpt &r : res) {
        if (r.ad.shadow != 0) continue;
        r.ad.pairpmapq += total;
        r.ad.pairpza += total + linkedw;
        if (r.part[0].linkval != NOT_LINKED) {
            const int64_t leader = r.part[0].linkval + r.part[1].linkval - r.ad.svpen - r.ad.fragpen;
            r.ad.pairpmapq += pairweight(r.pairscore()) - pairweight(leader);
        }
    }
    h.resize((size_t)k);
    if (param->repeatMode == REPEAT_NONE && k > 1) {
        dropresults(0, 0);
        status[0] = readStatus::REPEAT;
        return false;
    }
    sortrpt(res, rptorder_pairalt);
    size_t kept = res.size();
    while (kept > 0 && res[kept - 1].ad.shadow != 0) kept--;
    dropresults(0, kept);
    linkalts(0, true);
    if (param->collectCalibration) {
        addPairQCal(res[0], 0);
        addPairQCal(res[0], 1);
    }
    return true;
}
