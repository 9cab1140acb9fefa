/*
 * Builds alignment records from search hits, soft-clips them and supplies the orderings for hit
 * and record lists. A new record takes only the fields it shares with its hit; the transcript and
 * end position start empty and must be filled before clipping or measuring. A clip moves a column
 * bound and its reference count together, and tlen, rptorder_start and rptorder_end read the
 * clipped span, so a later clip can change their results. In each comparator the line order is the
 * priority of the keys.
 */
#include "align/alignmentrpt.h"

#include <algorithm>

alignmentrpt::alignmentrpt(const wmhit &h) {
    static_cast<pairtail &>(ad) = h.ad;
    for (int p = 0; p < 2; p++) {
        // Copies just the hitcore slice; the detailed score starts as the hit's score, so sorting
        // by hitscore works before any detailing.
        static_cast<hitcore &>(part[p]) = h.part[p];
        part[p].hitscore = part[p].score;
    }
    ad.linked = ad.splitdone = ad.flag3 = false;
}

int32_t alignmentrpt::tlen() const {
    uint64_t s0 = (uint64_t)part[0].clippedstart(), s1 = (uint64_t)part[1].clippedstart();
    uint64_t e0 = (uint64_t)part[0].clippedend(), e1 = (uint64_t)part[1].clippedend();
    uint64_t e = std::max(e0, e1), s = std::min(s0, s1);
    int32_t len = (int32_t)(e + 1 - s);
    bool negative = s1 < s0 || (s1 == s0 && part[0].strand != 0);
    return negative ? -len : len;
}

// Walks the transcript from column 0, counting reference positions; a '+' column uses up none.
// With pos 100, refpos 103 and transcript |+||| it stops at column 4 with clip5 3, so the reported
// span starts at 103.
void alignpart::clipstart(int64_t refpos) {
    int16_t before = clip5;
    clip5 = 0;
    size_t c = 0;
    if (pos < refpos && !trans.empty()) {
        while (c < trans.size()) {
            if (trans[c] != '+') clip5++;
            c++;
            if (pos + clip5 >= refpos) break;
        }
    }
    // Stopping at or past endcol would leave no column, and stopping before startcol would undo a
    // wider earlier clip; both restore clip5 so that it still matches the untouched startcol.
    if ((int64_t)c >= endcol || (int64_t)c < startcol) clip5 = before;
    else startcol = (int16_t)c;
}

void alignpart::clipend(int64_t refpos) {
    int16_t before = clip3;
    clip3 = 0;
    int64_t c = (int64_t)trans.size();
    // Drops columns from the right until refpos is the last position kept: endpos 109 and refpos
    // 107 give clip3 2.
    while (refpos < endpos - clip3 && c > 0) {
        c--;
        if (trans[c] != '+') clip3++;
    }
    if (startcol >= c || endcol < c) clip3 = before;
    else endcol = (int16_t)c;
}

// Key comparisons: decide on the first key that differs.
#define KEY_ASC(x, y)                     \
    do {                                  \
        auto kx_ = (x), ky_ = (y);        \
        if (kx_ != ky_) return kx_ < ky_; \
    } while (0)
// Swapping the arguments puts the larger value first.
#define KEY_DESC(x, y) KEY_ASC(y, x)
// Compared as unsigned, a negative position sorts after all non-negative ones.
#define POS(v) ((uint64_t)(v))

// Reportable hits come first, then ordinary pairs before structural-variant ones; hits with the
// same index kind, position and strand end up adjacent, non-rescued ones leading and higher scores
// next.
static bool side_order(const wmhit &a, const wmhit &b, int p) {
    KEY_ASC(a.ad.shadow, b.ad.shadow);
    KEY_ASC(a.ad.svpair, b.ad.svpair);
    KEY_ASC(a.ad.idxkind, b.ad.idxkind);
    KEY_ASC(POS(a.part[p].pos), POS(b.part[p].pos));
    KEY_ASC(a.part[p].strand, b.part[p].strand);
    KEY_ASC(a.part[p].rescued, b.part[p].rescued);
    KEY_DESC(a.part[p].score, b.part[p].score);
    KEY_ASC(a.ad.tiebreak, b.ad.tiebreak);
    // Hits equal on every key must compare false both ways, as std::sort requires of a strict
    // order.
    return false;
}

bool pairorder_side0(const wmhit &a, const wmhit &b) { return side_order(a, b, 0); }
bool pairorder_side1(const wmhit &a, const wmhit &b) { return side_order(a, b, 1); }

bool hitorder_score(const wmhit &a, const wmhit &b) {
    KEY_DESC(a.part[0].score, b.part[0].score);
    KEY_ASC(a.ad.tiebreak, b.ad.tiebreak);
    KEY_ASC(a.part[0].strand, b.part[0].strand);
    KEY_ASC(a.ad.idxkind, b.ad.idxkind);
    KEY_ASC(POS(a.part[0].pos), POS(b.part[0].pos));
    return false;
}

bool pairorder_score(const wmhit &a, const wmhit &b) {
    KEY_ASC(a.ad.shadow, b.ad.shadow);
    KEY_DESC(a.pairscore(), b.pairscore());
    // Placed before the tie-break key, this lets the primary assembly (altid 0) win among equal
    // pair scores.
    KEY_ASC(a.part[0].altid, b.part[0].altid);
    KEY_ASC(a.ad.tiebreak, b.ad.tiebreak);
    return false;
}

bool pairorder_mate(const wmhit &a, const wmhit &b) {
    KEY_ASC(POS(a.part[1].pos), POS(b.part[1].pos));
    KEY_ASC(a.part[1].strand, b.part[1].strand);
    KEY_ASC(a.part[0].strand, b.part[0].strand);
    KEY_DESC(a.pairscore(), b.pairscore());
    KEY_ASC(a.ad.tiebreak, b.ad.tiebreak);
    KEY_ASC(a.ad.idxkind, b.ad.idxkind);
    return false;
}

bool pairorder_class(const wmhit &a, const wmhit &b) {
    KEY_ASC(a.ad.pairmode, b.ad.pairmode);
    KEY_ASC(a.part[0].strand, b.part[0].strand);
    KEY_ASC(POS(a.part[0].pos), POS(b.part[0].pos));
    KEY_DESC(a.pairscore(), b.pairscore());
    KEY_ASC(a.ad.tiebreak, b.ad.tiebreak);
    KEY_ASC(a.ad.idxkind, b.ad.idxkind);
    return false;
}

bool pairorder_strands(const wmhit &a, const wmhit &b) {
    KEY_ASC(a.part[0].strand, b.part[0].strand);
    KEY_ASC(a.part[1].strand, b.part[1].strand);
    KEY_ASC(POS(a.part[0].pos), POS(b.part[0].pos));
    KEY_DESC(a.pairscore(), b.pairscore());
    KEY_ASC(a.ad.tiebreak, b.ad.tiebreak);
    KEY_ASC(a.ad.idxkind, b.ad.idxkind);
    return false;
}

bool hitorder_kept(const wmhit &a, const wmhit &b) {
    KEY_ASC(a.ad.shadow, b.ad.shadow);
    KEY_DESC(a.part[0].score, b.part[0].score);
    KEY_ASC(a.part[0].altid, b.part[0].altid);
    KEY_ASC(a.ad.tiebreak, b.ad.tiebreak);
    return false;
}

bool hitorder_strand(const wmhit &a, const wmhit &b) {
    KEY_ASC(a.part[0].strand, b.part[0].strand);
    KEY_ASC(POS(a.part[0].pos), POS(b.part[0].pos));
    KEY_DESC(a.part[0].score, b.part[0].score);
    KEY_ASC(a.ad.tiebreak, b.ad.tiebreak);
    KEY_ASC(a.ad.idxkind, b.ad.idxkind);
    return false;
}

bool rptorder_start(const alignmentrpt &a, const alignmentrpt &b) {
    KEY_ASC(POS(a.part[0].clippedstart()), POS(b.part[0].clippedstart()));
    KEY_ASC(a.part[0].strand, b.part[0].strand);
    KEY_ASC(a.part[1].strand, b.part[1].strand);
    KEY_DESC(a.pairscore(), b.pairscore());
    KEY_ASC(a.ad.tiebreak, b.ad.tiebreak);
    KEY_ASC(a.ad.idxkind, b.ad.idxkind);
    return false;
}

bool rptorder_end(const alignmentrpt &a, const alignmentrpt &b) {
    KEY_ASC(a.ad.shadow, b.ad.shadow);
    KEY_ASC(POS(a.part[0].clippedend()), POS(b.part[0].clippedend()));
    KEY_ASC(a.part[0].strand, b.part[0].strand);
    KEY_ASC(a.part[1].strand, b.part[1].strand);
    KEY_DESC(a.pairscore(), b.pairscore());
    KEY_ASC(a.ad.tiebreak, b.ad.tiebreak);
    KEY_ASC(a.ad.idxkind, b.ad.idxkind);
    return false;
}

// Ranks by hitscore and fragbyte, not by the copied score and fragpen that pairscore uses, so the
// result can differ from pairorder_score.
bool rptorder_pair(const alignmentrpt &a, const alignmentrpt &b) {
    KEY_ASC(a.ad.shadow, b.ad.shadow);
    KEY_DESC(a.detailpairscore(), b.detailpairscore());
    KEY_ASC(a.ad.tiebreak, b.ad.tiebreak);
    return false;
}

bool rptorder_pairalt(const alignmentrpt &a, const alignmentrpt &b) {
    KEY_ASC(a.ad.shadow, b.ad.shadow);
    KEY_DESC(a.detailpairscore(), b.detailpairscore());
    KEY_ASC(a.part[0].altid, b.part[0].altid);
    KEY_ASC(a.ad.tiebreak, b.ad.tiebreak);
    return false;
}

bool rptorder_single(const alignmentrpt &a, const alignmentrpt &b) {
    KEY_ASC(a.ad.shadow, b.ad.shadow);
    KEY_DESC(a.part[0].hitscore, b.part[0].hitscore);
    KEY_ASC(a.part[0].altid, b.part[0].altid);
    KEY_ASC(a.ad.tiebreak, b.ad.tiebreak);
    return false;
}

// Has no score or tie-break key: an ordered set using it treats two hits with the same placement
// as one, whatever their scores.
bool hitsetorder::operator()(const wmhit &a, const wmhit &b) const {
    KEY_ASC(POS(a.part[0].pos), POS(b.part[0].pos));
    KEY_ASC(a.part[0].strand, b.part[0].strand);
    KEY_ASC(a.ad.idxkind, b.ad.idxkind);
    KEY_ASC(POS(a.part[1].pos), POS(b.part[1].pos));
    return false;
}

void sorthits(std::vector<wmhit> &list, hitorder cmp) { std::sort(list.begin(), list.end(), cmp); }
void sortrpt(std::vector<alignmentrpt> &list, rptorder cmp) { std::sort(list.begin(), list.end(), cmp); }
// Equal pair scores fall straight to the tie-break key here; altid plays no part, unlike in
// rptorder_pairalt.
void sortpairrpt(std::vector<alignmentrpt> &list) { sortrpt(list, rptorder_pair); }
