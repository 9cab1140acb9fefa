/*
 * Hand-filled hits and records go through the record operations directly, with no index or search,
 * so each expected number can be worked out on paper. The tests follow a hit's path: it is copied
 * and turned into a record with its split link, then measured for template length, clipped at
 * either end and sorted. The last two tests pin the comparators that order hits before they become
 * records. Fields a test leaves unset keep their defaults, and several expectations rely on that.
 */
#include "align/alignmentrpt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Builds a part whose end agrees with its column string, as the clipping tests need: "|++||-||||"
// at 1000 has ten columns, two of them '+', so it ends at 1007.
alignpart spanned(int64_t pos, const std::string &trans) {
    alignpart p;
    p.pos = pos;
    p.trans = trans;
    int64_t refcols = std::count_if(trans.begin(), trans.end(), [](char c) { return c != '+'; });
    // The end is inclusive, hence the minus one, while endcol below is one past the last column.
    p.endpos = pos + refcols - 1;
    p.startcol = 0;
    p.endcol = (int16_t)trans.size();
    return p;
}

// A split link points at a record its owner keeps: copies of hits and the
// records made from them share it, with what rescue recorded of the clip.
TEST(AlignmentRecords, SplitLinksAreSharedByCopies) {
    alignmentrpt partner;
    partner.part[0].pos = 555;
    wmhit h;
    h.part[1].pos = 100;
    h.part[1].split.link = &partner;
    h.part[1].split.cliprow = 17;
    // 70000 exceeds 16 bits, so a copy through a narrower field would show up.
    h.part[1].split.total = 70000;
    h.part[1].split.aligned = -40;
    h.part[1].split.value = 321;
    wmhit copy = h;
    alignmentrpt rec(copy);
    for (const alignmentref *r : {&copy.part[1].split, &rec.part[1].split}) {
        EXPECT_EQ(r->link, &partner);
        EXPECT_EQ(r->splitpos(), 17);
        EXPECT_EQ(r->total, 70000);
        EXPECT_EQ(r->aligned, -40);
        EXPECT_EQ(r->value, 321);
    }
    EXPECT_FALSE(rec.part[0].split.linked());
    rec.part[1].split.reset();  // clears this link only
    EXPECT_FALSE(rec.part[1].split.linked());
    EXPECT_TRUE(h.part[1].split.linked());
    // Resetting a link must leave the record it pointed at untouched.
    EXPECT_EQ(partner.part[0].pos, 555);
}

TEST(AlignmentRecords, RecordFromHitCopiesScoresAndDefaults) {
    wmhit h;
    h.part[0].pos = 42;
    h.part[0].score = -37;
    h.part[0].strand = 1;
    h.part[1].score = NO_ALIGNMENT;
    h.ad.tiebreak = 99;
    h.ad.side = 1;
    alignmentrpt r(h);
    // The hit's score arrives in the record as hitscore, and NO_ALIGNMENT passes through
    // unchanged.
    EXPECT_EQ(r.part[0].hitscore, -37);
    EXPECT_EQ(r.part[1].hitscore, NO_ALIGNMENT);
    EXPECT_EQ(r.part[0].linkval, NOT_LINKED);
    EXPECT_EQ(r.part[1].refseq, -1);
    EXPECT_EQ(r.part[0].amplicon, -1);
    EXPECT_EQ(r.ad.tiebreak, 99);
    EXPECT_EQ(r.ad.side, 1);
    EXPECT_FALSE(r.ad.linked || r.ad.splitdone || r.ad.flag3);
}

TEST(AlignmentRecords, TemplateLength) {
    struct Case {
        int64_t pos0, end0, pos1, end1;
        int strand0;
        int32_t want;
    };
    const Case cases[] = {
        {100, 149, 300, 349, 0, 250},   // mate downstream
        {300, 349, 100, 149, 1, -250},  // mate upstream
        {100, 149, 100, 149, 0, 50},    // same start, part 0 forward
        {100, 149, 100, 149, 1, -50},   // same start, part 0 reverse
        {100, 149, 120, 139, 0, 50},    // mate contained
    };
    for (const Case &c : cases) {
        alignmentrpt r;
        r.part[0].pos = c.pos0;
        r.part[0].endpos = c.end0;
        r.part[0].strand = c.strand0;
        r.part[1].pos = c.pos1;
        r.part[1].endpos = c.end1;
        EXPECT_EQ(r.tlen(), c.want) << c.pos0 << " " << c.pos1 << " " << c.strand0;
    }
    alignmentrpt r;  // soft clips move the outer ends
    r.part[0].pos = 100;
    r.part[0].endpos = 149;
    r.part[0].clip5 = 5;
    r.part[1].pos = 300;
    r.part[1].endpos = 349;
    r.part[1].clip3 = 4;
    // The clips pull both ends inward: 345 - 105 + 1 = 241 instead of 250.
    EXPECT_EQ(r.tlen(), 349 - 4 - 105 + 1);
}

TEST(AlignmentRecords, ClipStart) {
    alignpart p = spanned(1000, "||||||||||");
    p.clipstart(1000);  // at the start: nothing to clip
    EXPECT_EQ(p.clip5, 0);
    EXPECT_EQ(p.startcol, 0);
    p.clipstart(1003);
    EXPECT_EQ(p.clip5, 3);
    EXPECT_EQ(p.startcol, 3);
    p.clipstart(2000);  // beyond the span: the previous clip stays
    EXPECT_EQ(p.clip5, 3);
    EXPECT_EQ(p.startcol, 3);

    alignpart q = spanned(1000, "|++||-||||");  // insertions use no reference base
    q.clipstart(1002);
    EXPECT_EQ(q.startcol, 4);
    // clip5 counts reference bases, not read bases: four columns are cut, but only 1000 and 1001
    // lie on the reference.
    EXPECT_EQ(q.clip5, 2);
}

TEST(AlignmentRecords, ClipEnd) {
    alignpart p = spanned(1000, "||||||||||");  // span 1000..1009
    p.clipend(1009);
    EXPECT_EQ(p.clip3, 0);
    EXPECT_EQ(p.endcol, 10);
    p.clipend(1006);
    EXPECT_EQ(p.clip3, 3);
    EXPECT_EQ(p.endcol, 7);
    p.clipend(900);  // would clip everything: unchanged
    EXPECT_EQ(p.clip3, 3);
    EXPECT_EQ(p.endcol, 7);

    alignpart q = spanned(1000, "||||||-|++");  // span 1000..1007
    q.clipend(1006);
    EXPECT_EQ(q.clip3, 1);
    // Column 7 holds base 1007, so cutting there also drops the two trailing insertions, which add
    // nothing to clip3.
    EXPECT_EQ(q.endcol, 7);
}

TEST(AlignmentRecords, SingleResultOrder) {
    std::vector<alignmentrpt> v(4);
    v[0].part[0].hitscore = -10;
    v[0].ad.tiebreak = 5;
    v[1].part[0].hitscore = -3;
    v[1].ad.shadow = 1;  // removed records sort last
    v[2].part[0].hitscore = -10;
    v[2].ad.tiebreak = 2;
    v[3].part[0].hitscore = -10;
    v[3].ad.tiebreak = 1;
    v[3].part[0].altid = 4;
    // Shadow outranks score, so the -3 record ends up last. Among the three at -10, altid is
    // compared before tiebreak: the record with altid 4 follows the others despite having the
    // lowest tiebreak.
    sortrpt(v, rptorder_single);
    EXPECT_EQ(v[0].ad.tiebreak, 2);
    EXPECT_EQ(v[1].ad.tiebreak, 5);
    EXPECT_EQ(v[2].part[0].altid, 4);
    EXPECT_EQ(v[3].ad.shadow, 1);
}

TEST(AlignmentRecords, HitOrders) {
    wmhit a, b;
    a.part[0].score = -5;
    b.part[0].score = -9;
    EXPECT_TRUE(hitorder_kept(a, b));
    b.ad.shadow = 0;
    a.ad.shadow = 1;
    EXPECT_FALSE(hitorder_kept(a, b));
    // Sorting needs a strict order, so a hit may not precede itself.
    EXPECT_FALSE(hitorder_kept(a, a));
    // positions compare unsigned, so the strand order puts a "negative" position last
    wmhit c, d;
    c.part[0].pos = -1;
    d.part[0].pos = 5;
    EXPECT_TRUE(hitorder_strand(d, c));
    c.part[0].strand = 0;
    d.part[0].strand = 1;
    // Strand is compared before position: c still holds -1, the largest unsigned value, yet comes
    // first.
    EXPECT_TRUE(hitorder_strand(c, d));
    // pair score counts both penalties
    wmhit p, q;
    p.part[0].score = -10;
    p.part[1].score = -10;
    p.ad.fragpen = 5;
    q.part[0].score = -12;
    q.part[1].score = -10;
    // Without the fragment penalty p would win with -20 against -22; with it p falls to -25.
    EXPECT_TRUE(pairorder_score(q, p));
}

TEST(AlignmentRecords, HitSetKeyIgnoresTieBreak) {
    hitsetorder less;
    wmhit a, b;
    a.part[0].pos = b.part[0].pos = 77;
    a.ad.tiebreak = 1;
    b.ad.tiebreak = 2;
    a.part[0].score = -1;
    b.part[0].score = -50;
    // Neither hit precedes the other, so a set with this order treats them as duplicates although
    // score and tiebreak differ.
    EXPECT_FALSE(less(a, b));
    EXPECT_FALSE(less(b, a));
    b.ad.idxkind = 1;
    EXPECT_TRUE(less(a, b));
    b.ad.idxkind = 0;
    b.part[1].pos = 3;
    EXPECT_TRUE(less(a, b));
}

}  // namespace
