// Structural-variant pairs (-v with two or three values): two reads that
// align well on their own but not as a pair of the library's orientation and
// distance may come from a chimeric fragment. Side 0's hits are combined with
// side 1's into pair records scoring both reads less the -v penalty of where
// they lie (one sequence, one group of sequences); those beating the pairs
// mate rescue found join the pair list.

#include <algorithm>

#include "align/wmsearch.h"
#include "core/base/seqgroups.h"
#include "core/input/teskparam.h"

namespace {

// Scores of the walk: the stored part-0 score, as 32 bits.
int32_t score32(const wmhit &h) { return (int32_t)h.part[0].score; }

// Structural score of a pair record: both reads less the -v penalty.
int64_t structural(const wmhit &h) { return h.part[0].score + h.part[1].score - h.ad.svpen; }

}  // namespace

void wmsearch::takegroup(wmhit &h) {
    if (param->svForm != 2 || h.part[0].seqgroup != -1 || !param->groups) return;
    const int32_t r = h.part[0].refseq;
    if (r >= 0 && (size_t)r < param->groups->size()) h.part[0].seqgroup = param->groups->group(r);
}

bool wmsearch::addsvpair(const wmhit &a, const wmhit &b, int32_t &best, int32_t &count) {
    if (a.ad.idxkind != b.ad.idxkind || a.ad.secondmate || b.ad.secondmate) return true;
    int32_t p;
    if (a.part[0].refseq == b.part[0].refseq) {
        p = param->svPenaltySequence;
        if (p == param->svPenaltyOther) return true;
    } else {
        if (param->svForm != 2 || a.part[0].seqgroup < 0 || a.part[0].seqgroup != b.part[0].seqgroup) return true;
        p = param->svPenaltyGroup;
    }
    const int64_t s = a.part[0].score - p + b.part[0].score;
    // both reads' own pairs must be worse (a read without a mate has none)
    if (a.part[0].score - a.ad.svpen + a.part[1].score >= s || b.part[0].score - b.ad.svpen + b.part[1].score >= s)
        return true;
    if (s < (int64_t)best - param->svScoreWindow) return true;
    if (s > best) {
        count = 0;
        best = (int32_t)s;
    }
    if (param->reportLimit > 0 && count > 5 * param->reportLimit) return false;
    hits[2].push_back(a);
    wmhit &r = hits[2].back();
    r.part[1] = b.part[0];
    r.ad.svpen = p;
    r.ad.svpair = 1;
    r.ad.tiebreak = drawtiebreak();
    count++;
    return true;
}

int32_t wmsearch::svpairs(int64_t bound) {
    std::vector<wmhit> &L0 = hits[0], &L1 = hits[1];
    const size_t N0 = L0.size(), N1 = L1.size();
    if (N0 == 0 || N1 == 0) return (int32_t)bound;
    const int64_t M = param->svScoreWindow, least = param->svPenaltyMin;
    const size_t cap = param->alignLimit > 0 ? (size_t)param->alignLimit : 1000;
    int32_t best = (int32_t)bound, count = 0;
    takegroup(L0[0]);
    takegroup(L1[0]);
    bool go = addsvpair(L0[0], L1[0], best, count);
    const int64_t s0 = score32(L0[0]), s1 = score32(L1[0]);
    size_t i = 0, j = 0;
    // The two score-sorted lists are merged best first; each hit taken is
    // paired with the hits already taken from the other list, until no
    // combination left can come within M of the best.
    for (;;) {
        const int64_t d0 = score32(L0[i]) - s0, d1 = score32(L1[j]) - s1;
        if (i + 1 < N0 && (j + 1 == N1 || d0 > d1 || (d0 == d1 && i < j))) {
            takegroup(L0[++i]);
            if (go && score32(L0[i]) - least + score32(L1[0]) > best - M)
                for (size_t k = 0; k <= j; k++) {
                    if (!addsvpair(L0[i], L1[k], best, count)) {
                        go = false;
                        break;
                    }
                    if (k < j && score32(L0[i]) - least + score32(L1[k + 1]) <= best - M) break;
                }
        } else if (j + 1 < N1) {
            takegroup(L1[++j]);
            if (go && score32(L0[0]) - least + score32(L1[j]) > best - M)
                for (size_t k = 0; k <= i; k++) {
                    if (!addsvpair(L0[k], L1[j], best, count)) {
                        go = false;
                        break;
                    }
                    if (k < i && score32(L0[k + 1]) - least + score32(L1[j]) <= best - M) break;
                }
        } else {
            return best;
        }
        if (hits[2].size() > cap || !go) return best;
    }
}

void wmsearch::trimsv_results() {
    std::vector<wmhit> &list = hits[2];
    size_t n = list.size();
    if (n == 0) return;
    sorthits(list, pairorder_score);
    if (n > 1) {
        const int64_t bound = structural(list[0]) - param->repeatDifference;
        while (n > 1 && structural(list[n - 1]) < bound) n--;
    }
    list.resize(n);
}
