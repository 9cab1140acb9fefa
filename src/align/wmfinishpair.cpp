// Finishing of a pair: the pair hits that pairhits left become reported
// pair alignments (both parts detail-aligned), alignments found twice are
// removed, the best pair feeds the fragment-length distribution and the
// calibration counts.

#include <algorithm>
#include <cstdlib>

#include "align/fragdist.h"
#include "align/wmsearch.h"
#include "core/input/amplicons.h"
#include "core/input/teskparam.h"

namespace {

// Two pair alignments at one end are the same alignment when their mates
// share the strand and an end, and the index kind or (without --WCBoth) the
// pair score within 19.
bool samepair(const alignmentrpt &p, const alignmentrpt &q, bool wcBoth) {
    if (q.part[1].strand != p.part[1].strand) return false;
    // Scores of 240 and 221 still match across index kinds, 240 and 220 do not; with wcBoth a
    // difference of kind alone keeps both.
    if (q.ad.idxkind != p.ad.idxkind && (wcBoth || std::llabs(q.pairscore() - p.pairscore()) > 19)) return false;
    return q.part[1].clippedstart() == p.part[1].clippedstart() || q.part[1].clippedend() == p.part[1].clippedend();
}

}  // namespace

// The weight of one pair by itself: addprob adds to a fresh record whose total starts at zero, so
// the caller decides which sum it joins.
double wmsearch::pairweight(int64_t pairscore) const {
    const int32_t p = std::abs((int32_t)(offset[0] + offset[1] + pairscore));
    const int32_t r = std::abs((int32_t)pairbound);
    wmsearch::probsumrec rec;
    rec.total = 0.0;
    addprob(rec, p, r);
    return rec.total;
}

// The second distribution serves only pairs recorded as paired-end in a MATE_PAIR_PE run; the
// result can be null, so callers test it.
fragdist *wmsearch::pairdist(pairOrientation recordmode) const {
    const bool secondary =
        param->pairMode == pairOrientation::MATE_PAIR_PE && recordmode == pairOrientation::PAIRED_END;
    return frag[secondary ? 1 : 0];
}

// Parts on different references give length 0. The fragment byte stays 0 for an svpair record,
// without a penalty table, or when the length lies past its end: with a table of 1000 entries,
// -350 reads entry 350 and 1000 reads none.
void wmsearch::settemplate(alignmentrpt &rec) const {
    rec.ad.templen = rec.part[0].refseq == rec.part[1].refseq ? rec.tlen() : 0;
    rec.ad.fragbyte = 0;
    if (rec.ad.svpair) return;
    const fragdist *d = pairdist(rec.ad.pairmode);
    const fragtables *ft = d ? d->penalties() : nullptr;
    const int32_t f = std::abs(rec.ad.templen);
    if (ft && ft->t[0] && f < ft->length) rec.ad.fragbyte = ft->t[0][f];
}

void wmsearch::detailpair(alignmentrpt &rec) {
    detailalign(rec, 0);
    detailalign(rec, 1);
    settemplate(rec);
    // a split partner knows the other read of its pair
    for (int p = 0; p < 2; p++) {
        if (!rec.part[p].split.linked()) continue;
        alignmentrpt &partner = *rec.part[p].split.link;
        partner.part[1] = rec.part[1 - p];
        // The copied mate may carry a split link of its own, which must not remain in the
        // partner's record.
        partner.part[1].split.reset();
        partner.ad.templen = partner.part[0].refseq == partner.part[1].refseq ? partner.tlen() : 0;
    }
}

void wmsearch::finishpair() {
    std::vector<wmhit> &h = hits[0];
    std::vector<alignmentrpt> &res = results[0];
    const size_t n = h.size();
    nreported[0] = nreported[1] = (int32_t)n;
    dropresults(0, 0);
    if (n == 0) return;
    const int32_t L = param->reportLimit;
    if (param->altMode != 0 && altcount[0] > 0 && n > 1) {
        // On false the results are already dropped and the status is set, so res[0] below must not
        // be read.
        if (!finishpairalts()) return;
    } else {
        // Spare hits are aligned because duplicates will be removed: with a limit of 5 and 30
        // hits, 20 are aligned and 10 only add their weight to the total.
        const size_t count = L < 1 ? n : std::min(n, (size_t)4 * (size_t)L);
        for (size_t i = count; i < n; i++) probsum[2].total += pairweight(h[i].pairscore());
        for (size_t i = 0; i < count; i++) {
            res.emplace_back(h[i]);
            detailpair(res.back());
        }
        rankpairs();
        res[0].ad.primary = true;
        // nreported began at n and lost only the duplicates, so hits that were never aligned still
        // make the pair a repeat.
        if (param->repeatMode == REPEAT_NONE && nreported[0] >= 2) {
            dropresults(0, 0);
            status[0] = readStatus::REPEAT;
            return;
        }
        if (L >= 1 && res.size() > (size_t)L) dropresults(0, (size_t)L);
    }
    // the best pair teaches the fragment-length distribution
    const alignmentrpt &best = res[0];
    // This comes before primer clipping, so the distribution learns the length that the detailed
    // alignment gave.
    if (!best.ad.svpair && best.pairquality(*this, *param) >= 70.0) {
        if (fragdist *d = pairdist(best.ad.pairmode)) d->add(best.ad.templen);
    }
    if (param->amplicons)
        for (alignmentrpt &r : res) {
            setpairamplicon(r, param->amplicons.get());
            // Clipping has changed the parts, so the length and its fragment byte are set anew.
            settemplate(r);
        }
}

// Needs at least one result. Each sort puts possible duplicates side by side, so the inner loops
// can stop at the first different end or strand. The last sort decides which pair becomes res[0],
// the one reported as primary.
void wmsearch::rankpairs() {
    std::vector<alignmentrpt> &res = results[0];
    if (res.size() < 2) {
        probsum[2].total += pairweight(res[0].pairscore());
    } else {
        // the same pair alignment reached from two pair hits: by start, then by end
        sortrpt(res, rptorder_start);
        for (size_t i = 0; i < res.size(); i++) {
            const alignmentrpt &p = res[i];
            if (p.ad.shadow) continue;
            for (size_t j = i + 1; j < res.size(); j++) {
                alignmentrpt &q = res[j];
                if (q.part[0].clippedstart() != p.part[0].clippedstart() || q.part[0].strand != p.part[0].strand) break;
                if (!q.ad.shadow && samepair(p, q, param->wcBoth)) q.ad.shadow = 1;
            }
        }
        sortrpt(res, rptorder_end);
        cutremoved();
        for (size_t i = 0; i < res.size(); i++) {
            const alignmentrpt &p = res[i];
            if (p.ad.shadow) continue;
            // Start duplicates are already cut and end duplicates are marked before the loop
            // reaches them, so each distinct pair is weighed once.
            probsum[2].total += pairweight(p.pairscore());
            for (size_t j = i + 1; j < res.size(); j++) {
                alignmentrpt &q = res[j];
                if (q.part[0].clippedend() != p.part[0].clippedend() || q.part[0].strand != p.part[0].strand) break;
                if (!q.ad.shadow && samepair(p, q, param->wcBoth)) q.ad.shadow = 1;
            }
        }
        sortrpt(res, rptorder_pair);
        cutremoved();
    }
    if (param->collectCalibration) {
        addPairQCal(res[0], 0);
        addPairQCal(res[0], 1);
    }
}

// Cuts everything from the first shadowed record on, so the list must be sorted with shadowed
// records last. With 20 records and the first shadowed at index 17, nreported falls by 3.
void wmsearch::cutremoved() {
    std::vector<alignmentrpt> &res = results[0];
    size_t keep = 0;
    while (keep < res.size() && !res[keep].ad.shadow) keep++;
    nreported[0] -= (int32_t)(res.size() - keep);
    dropresults(0, keep);
}
