// Alternate scaffolds in the finishing of single reads: the int32 set, the
// linking of equivalent records, the hit scoring that drops hits per assembly,
// and whole searches on a reference with alternate scaffolds of chr1.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "align/altset.h"
#include "align/wmsearch.h"
#include "core/base/ksindex.h"
#include "core/input/teskparam.h"
#include "searchfixture.h"
#include "seedtestread.h"

namespace {

constexpr int K = 10, STEP = 2;
enum { CHR1, ALT1, ALT2, ALT3, CHRU };

char otherBase(char c) { return c == 'A' ? 'C' : 'A'; }

// chr1 and chrU are random. alt1 stands for chr1:1001-1400 with a SNP at
// chr1 base 1200 (0-based), alt2 for chr1:1201-1600 (overlapping alt1: one
// merged interval), alt3 for chr1:2001-2300 (a second merged interval) with
// three SNPs at 2120, 2150 and 2180.
struct altEnv {
    std::vector<std::string> seqs;
    fragdist *fd[2] = {nullptr, nullptr};
    std::unique_ptr<teskparam> alt, plain;  // the same index with and without its scaffolds loaded
    altEnv() {
        std::string chr1 = randomBases(3000, 31);
        std::string a1 = chr1.substr(1000, 400), a2 = chr1.substr(1200, 400), a3 = chr1.substr(2000, 300);
        a1[200] = otherBase(a1[200]);
        for (int j : {120, 150, 180}) a3[j] = otherBase(a3[j]);
        seqs = {chr1, a1, a2, a3, randomBases(1000, 77)};
        std::vector<std::string> titles = {"chr1 primary", "alt1 rl:alt-scaffold rg:chr1:1001-1400",
                                           "alt2 rg:chr1:1201-1600 rl:alt-scaffold",
                                           "alt3 rl:alt-scaffold rg:chr1:2001-2300", "chrU"};
        for (std::unique_ptr<teskparam> *p : {&alt, &plain}) {
            *p = std::make_unique<teskparam>(fd);
            loadFixtureIndex(**p, seqs, K, STEP, false, true, titles);
            setFixtureSearch(**p);
        }
        alt->altMode = alt->index.loadAlts() ? 1 : 0;
    }
    int64_t gpos(int i, int64_t j) const { return (int64_t)alt->index.seq(i).start + j; }
};

altEnv &env() {
    static altEnv e;
    return e;
}

TEST(AltSet, MembershipAsAnOrderedSet) {
    altset s;
    std::set<int32_t> ref;
    std::mt19937 rnd(3);
    for (int round = 0; round < 3; round++) {
        s.reset(round == 0 ? 0 : 5);  // reuse after clearing
        ref.clear();
        EXPECT_GE(s.buckets(), 4u);
        for (int i = 0; i < 300; i++) {
            int32_t k = (int32_t)(rnd() % 200) - 100;  // negative keys too; many repeats
            EXPECT_EQ(s.insert(k), ref.insert(k).second) << k;
        }
        for (int32_t k = -120; k < 120; k++) EXPECT_EQ(s.contains(k), ref.count(k) == 1) << k;
        EXPECT_EQ(s.size(), ref.size());
        EXPECT_LT((double)s.size(), 0.77 * (double)s.buckets());
    }
}

// ---------------------------------------------------------------- linking

struct recdesc {
    int seq;
    int64_t at;  // base of that sequence
    int64_t score;
};
struct linkexpect {
    int link;  // index of the leader, -1 = not linked
    bool linked, used;
};
struct linkcase {
    const char *name;
    std::vector<recdesc> recs;
    std::vector<linkexpect> expect;
};

alignmentrpt makerecord(const teskparam &p, const recdesc &r) {
    alignmentrpt a;
    a.part[0].pos = env().gpos(r.seq, r.at);
    a.part[0].refseq = r.seq;
    const auto &alts = p.index.alts();
    a.part[0].altid = (size_t)r.seq < alts.size() ? alts[(size_t)r.seq].altnum : 0;
    a.part[0].score = a.part[0].hitscore = r.score;
    a.part[1].score = NO_ALIGNMENT;
    return a;
}

TEST(AltLinks, ResultLists) {
    ASSERT_EQ(env().alt->altMode, 1);
    ASSERT_EQ(env().alt->index.mergedalts().size(), 2u);
    const linkexpect no{-1, false, false}, used{-1, false, true}, to0{0, true, true};
    const linkcase cases[] = {
        // chr1 base 1100 (midpoint 1150) lies in alt1's range
        {"alternate listed first", {{ALT1, 100, 0}, {CHR1, 1100, 0}}, {used, to0}},
        {"two on one scaffold", {{CHR1, 1100, 0}, {ALT1, 100, -5}, {ALT1, 250, -10}}, {used, to0, no}},
        {"other merged interval", {{CHR1, 1100, 0}, {ALT3, 50, 0}}, {used, no}},
        {"a primary outside every interval keeps the run",
         {{CHR1, 1100, 0}, {CHRU, 10, -5}, {CHR1, 500, -6}, {ALT1, 100, -10}},
         {used, no, no, to0}},
        {"an entry of another interval ends the run",
         {{CHR1, 1100, 0}, {ALT3, 50, -5}, {ALT1, 100, -10}},
         {used, no, no}},
        {"two primaries in one interval", {{CHR1, 1100, 0}, {CHR1, 1150, -5}}, {used, no}},
        {"overlapping scaffolds", {{ALT1, 250, 0}, {ALT2, 60, -5}}, {used, to0}},
        // chr1 base 1380 (midpoint 1430) is outside alt1 [1000, 1400) but inside alt2: it is not
        // linked to alt1 and alt2 is taken already; as the first primary record after an
        // alternate r0 it is still reported as linked and used
        {"midpoint outside the leader's scaffold",
         {{ALT1, 100, 0}, {CHR1, 1380, -5}, {ALT2, 60, -10}},
         {used, {-1, true, true}, to0}},
        // a leader that is not r0 makes its equivalents linked but not used
        {"leader after r0", {{CHRU, 10, 0}, {CHR1, 1100, -5}, {ALT1, 100, -5}}, {used, no, {1, true, false}}},
    };
    wmsearch s(env().alt.get(), env().fd);
    s.views[0][wmsearch::FWD].length = 100;
    for (const linkcase &c : cases) {
        std::vector<alignmentrpt> &res = s.results[0];
        res.clear();
        for (const recdesc &r : c.recs) res.push_back(makerecord(*env().alt, r));
        s.linkalts(0, false);
        ASSERT_EQ(res.size(), c.expect.size()) << c.name;
        for (size_t i = 0; i < res.size(); i++) {
            const linkexpect &e = c.expect[i];
            const alignpart &p = res[i].part[0];
            if (e.link < 0) {
                EXPECT_EQ(p.linkval, NOT_LINKED) << c.name << " #" << i;
            } else {
                EXPECT_EQ(p.altlink, e.link) << c.name << " #" << i;
                EXPECT_EQ(p.linkval, res[(size_t)e.link].part[0].score) << c.name << " #" << i;
                EXPECT_EQ(res[i].part[1].linkval, NO_ALIGNMENT) << c.name << " #" << i;
            }
            EXPECT_EQ(res[i].ad.linked, e.linked) << c.name << " #" << i;
            EXPECT_EQ(res[i].ad.primary, e.used) << c.name << " #" << i;
        }
    }
}

TEST(AltLinks, WithoutScaffoldsNothingIsLinked) {
    wmsearch s(env().plain.get(), env().fd);
    s.views[0][wmsearch::FWD].length = 100;
    EXPECT_FALSE(env().plain->index.altblock((uint64_t)env().gpos(CHR1, 1100)));
    for (const recdesc &r : std::vector<recdesc>{{CHR1, 1100, 0}, {ALT1, 100, 0}, {ALT2, 60, 0}}) {
        s.results[0].push_back(makerecord(*env().plain, r));
        s.results[0].back().part[0].linkval = -7;  // stale value from an earlier use
    }
    s.linkalts(0, false);
    for (const alignmentrpt &r : s.results[0]) {
        EXPECT_EQ(r.part[0].linkval, NOT_LINKED);
        EXPECT_FALSE(r.ad.linked);
    }
}

wmhit makehit(const recdesc &r, int32_t tiebreak) {
    wmhit h;
    alignmentrpt a = makerecord(*env().alt, r);
    static_cast<hitcore &>(h.part[0]) = static_cast<const hitcore &>(a.part[0]);
    h.part[1].score = NO_ALIGNMENT;
    h.ad.tiebreak = tiebreak;
    return h;
}

TEST(AltLinks, HitListsBecomeReportable) {
    wmsearch s(env().alt.get(), env().fd);
    s.views[0][wmsearch::FWD].length = 100;
    // A reverse-strand hit's position is the last base of its window: chr1 base 1370 stands for
    // the read at 1271-1370, whose midpoint lies inside alt1 [1000, 1400).
    for (int strand : {0, 1}) {
        s.hits[0].clear();
        for (const recdesc &r : std::vector<recdesc>{{CHR1, strand ? 1370 : 1100, 0}, {ALT1, 100, -5}}) {
            wmhit h = makehit(r, 0);
            h.part[0].strand = strand;
            h.ad.shadow = 2;
            s.hits[0].push_back(h);
        }
        s.linkpairalts(0, false);
        EXPECT_EQ(s.hits[0][0].part[0].linkval, NOT_LINKED) << strand;
        EXPECT_EQ(s.hits[0][0].ad.shadow, 2) << strand;  // the leader is not changed
        EXPECT_EQ(s.hits[0][1].part[0].linkval, 0) << strand;
        EXPECT_EQ(s.hits[0][1].part[0].altlink, 0) << strand;
        EXPECT_EQ(s.hits[0][1].ad.shadow, 0) << strand;
    }
}

// ---------------------------------------------------------------- hit scoring

TEST(AltScoring, DroppedHitsGoIntoTheirTerms) {
    wmsearch s(env().alt.get(), env().fd);
    s.views[0][wmsearch::FWD].length = 100;
    // chr1 base 1250 (midpoint 1300) lies in both alt1 and alt2: both are linked to it. The
    // primary bound is 0 - 20, the scaffold bound max(-5 - 20, -20).
    for (const recdesc &r :
         std::vector<recdesc>{{CHR1, 1250, 0}, {ALT1, 250, -5}, {CHR1, 2600, -25}, {ALT2, 50, -30}, {CHRU, 500, -19}})
        s.hits[0].push_back(makehit(r, (int32_t)s.hits[0].size()));
    s.scorehits(0);
    const std::vector<wmhit> &h = s.hits[0];
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].part[0].refseq, CHR1);
    EXPECT_EQ(h[1].part[0].refseq, ALT1);
    EXPECT_EQ(h[1].part[0].altlink, 0);
    EXPECT_EQ(h[2].part[0].refseq, CHRU);
    const double unlinked = s.hitweight(0, -25), linked = s.hitweight(0, -30);
    for (const wmhit &x : h) {
        EXPECT_DOUBLE_EQ(x.part[0].pmapq, unlinked);
        EXPECT_DOUBLE_EQ(x.part[0].pza, unlinked + linked);
    }
}

TEST(AltScoring, HitWhoseLeaderIsDroppedIsUnlinked) {
    wmsearch s(env().alt.get(), env().fd);
    s.views[0][wmsearch::FWD].length = 100;
    // alt3 sets the scaffold bound to -20: alt1 at -25 is dropped; chr1 at -26 is the first
    // primary hit and stays, but its leader (alt1) is gone
    for (const recdesc &r : std::vector<recdesc>{{ALT3, 50, 0}, {ALT1, 100, -25}, {CHR1, 1100, -26}})
        s.hits[0].push_back(makehit(r, (int32_t)s.hits[0].size()));
    s.scorehits(0);
    const std::vector<wmhit> &h = s.hits[0];
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[1].part[0].refseq, CHR1);
    EXPECT_EQ(h[1].part[0].linkval, NOT_LINKED);
    EXPECT_EQ(h[1].part[0].altlink, -1);
}

// ---------------------------------------------------------------- whole searches

struct aligned {
    std::unique_ptr<fixtureSide> side;
    std::unique_ptr<wmsearch> srch;
};

aligned align(teskparam &p, const std::string &read) {
    aligned a;
    a.side = std::make_unique<fixtureSide>(read);
    a.srch = std::make_unique<wmsearch>(&p, env().fd);
    a.side->bind(*a.srch, 0);
    a.srch->alignprepared(0);
    return a;
}

struct qualities {
    double mapq, za;
};

qualities quals(const aligned &a, size_t i) {
    const alignmentrpt &r = a.srch->results[0][i];
    return {r.quality(*a.srch, 0, *a.srch->param, 0), r.ZAquality(*a.srch, 0, *a.srch->param, 0)};
}

TEST(AltSearch, SharedReadIsOnePlacement) {
    teskparam &p = *env().alt;
    const std::string read = env().seqs[CHR1].substr(1050, 100);
    for (int mode : {REPEAT_ALL, REPEAT_NONE}) {
        p.repeatMode = mode;
        p.reportLimit = mode == REPEAT_NONE ? 1 : 3;
        aligned a = align(p, read);
        wmsearch &s = *a.srch;
        EXPECT_EQ(s.status[0], readStatus::SEARCHED) << mode;  // not a repeat, even with -r None
        ASSERT_EQ(s.results[0].size(), 2u) << mode;
        const alignmentrpt &r0 = s.results[0][0], &r1 = s.results[0][1];
        EXPECT_EQ(r0.part[0].refseq, CHR1);
        EXPECT_EQ(r0.part[0].pos, env().gpos(CHR1, 1050));
        EXPECT_TRUE(r0.ad.primary);
        EXPECT_FALSE(r0.ad.linked);
        EXPECT_EQ(r1.part[0].refseq, ALT1);
        EXPECT_EQ(r1.part[0].pos, env().gpos(ALT1, 50));
        EXPECT_EQ(r1.part[0].trans, std::string(100, '|'));  // the equivalent is aligned in detail too
        EXPECT_TRUE(r1.ad.primary);
        EXPECT_TRUE(r1.ad.linked);
        EXPECT_EQ(r1.part[0].altlink, 0);
        EXPECT_EQ(r1.part[0].linkval, 0);
        EXPECT_EQ(s.hits[0].size(), 1u);
        EXPECT_EQ(s.nreported[0], 2);
        for (size_t i = 0; i < 2; i++) {
            qualities q = quals(a, i);
            EXPECT_DOUBLE_EQ(q.mapq, 70.0) << i;
            EXPECT_NEAR(q.za, 3.0103, 1e-3) << i;  // two equal copies for the alt-aware quality
        }
    }
    p.repeatMode = REPEAT_ALL;
    p.reportLimit = 3;
    // the same index without its scaffolds: two copies are a repeat
    env().plain->repeatMode = REPEAT_NONE;
    env().plain->reportLimit = 1;
    aligned b = align(*env().plain, read);
    EXPECT_EQ(b.srch->status[0], readStatus::REPEAT);
    env().plain->repeatMode = REPEAT_ALL;
    env().plain->reportLimit = 3;
}

TEST(AltSearch, ReadAcrossTheScaffoldSnp) {
    // the read carries alt1's base: exact on alt1, one mismatch on chr1
    std::string read = env().seqs[CHR1].substr(1150, 100);
    read[50] = otherBase(read[50]);
    aligned a = align(*env().alt, read);
    wmsearch &s = *a.srch;
    ASSERT_EQ(s.results[0].size(), 2u);
    const alignmentrpt &r0 = s.results[0][0], &r1 = s.results[0][1];
    EXPECT_EQ(r0.part[0].refseq, ALT1);
    EXPECT_EQ(r0.part[0].hitscore, 0);
    EXPECT_FALSE(r0.ad.linked);
    EXPECT_EQ(r1.part[0].refseq, CHR1);
    EXPECT_EQ(r1.part[0].hitscore, -30);
    EXPECT_TRUE(r1.ad.linked);
    EXPECT_TRUE(r1.ad.primary);
    EXPECT_EQ(r1.part[0].linkval, 0);
    qualities q0 = quals(a, 0), q1 = quals(a, 1);
    EXPECT_DOUBLE_EQ(q0.mapq, 70.0);
    EXPECT_NEAR(q0.za, 30.0, 0.01);   // the linked copy 30 below competes for ZA only
    EXPECT_DOUBLE_EQ(q1.mapq, 70.0);  // the linked copy stands in for its leader
    EXPECT_LT(q1.za, 0.01);
}

TEST(AltSearch, PrimaryReadOutsideTheScaffoldsIsPlain) {
    aligned a = align(*env().alt, env().seqs[CHR1].substr(300, 100));
    ASSERT_EQ(a.srch->results[0].size(), 1u);
    EXPECT_FALSE(a.srch->results[0][0].ad.linked);
    EXPECT_DOUBLE_EQ(quals(a, 0).mapq, 70.0);
}

TEST(AltSearch, WeakCandidatesOnScaffoldsAreNotCounted) {
    // far from alt3 (a weak candidate) and farther from chr1: no hit anywhere, so the
    // probability sum holds the priors and the weak candidates only
    std::string read = env().seqs[ALT3].substr(100, 100);
    for (int j : {8, 23, 38, 53, 68, 83}) read[j] = otherBase(read[j]);
    env().plain->altMode = 1;  // the same reach and margins, but no scaffolds known
    aligned a = align(*env().alt, read), b = align(*env().plain, read);
    env().plain->altMode = 0;
    ASSERT_TRUE(a.srch->results[0].empty());
    ASSERT_TRUE(b.srch->results[0].empty());
    const double prior = a.srch->probsum[0].random + a.srch->probsum[0].unrepresented;
    // without the scaffolds known, alt3's candidate is counted
    EXPECT_GT(b.srch->probsum[0].total - prior, 1e-26);
    EXPECT_DOUBLE_EQ(a.srch->probsum[0].total, prior);
}

}  // namespace
