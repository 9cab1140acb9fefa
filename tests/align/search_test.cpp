#include "align/wmsearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/input/alignstats.h"
#include "core/input/teskparam.h"
#include "searchfixture.h"
#include "seedtestread.h"

namespace {

constexpr int K = 10, STEP = 2;

// seq1 and seq2 are random; seq2 carries a copy of seq1[1000, 1100) at 700
// (a planted two-copy repeat).
struct searchEnv {
    std::vector<std::string> seqs;
    fragdist *fd[2] = {nullptr, nullptr};
    std::unique_ptr<teskparam> param;
    searchEnv() {
        seqs.push_back(randomBases(3000, 17));
        seqs.push_back(randomBases(1500, 99));
        seqs[1].replace(700, 100, seqs[0].substr(1000, 100));
        param = std::make_unique<teskparam>(fd);
        loadFixtureIndex(*param, seqs, K, STEP);
        setFixtureSearch(*param);
    }
    // genome position of base j of sequence i (sequences start on multiples of the step)
    int64_t gpos(int i, int64_t j) const { return param->index.seq(i).start + j; }
};

searchEnv &env() {
    static searchEnv e;
    return e;
}

struct aligned {
    std::unique_ptr<fixtureSide> side;
    std::unique_ptr<wmsearch> srch;
};

aligned align(const std::string &read, wmsearch *reuse = nullptr) {
    aligned a;
    a.side = std::make_unique<fixtureSide>(read);
    if (!reuse) a.srch = std::make_unique<wmsearch>(env().param.get(), env().fd);
    wmsearch &s = reuse ? *reuse : *a.srch;
    a.side->bind(s, 0);
    s.alignprepared(0);
    return a;
}

struct editcase {
    const char *name;
    std::string read;
    int strand;
    int64_t pos, endpos;
    int64_t score;
    std::string trans;
};

TEST(Search, ReadsAlignToTheirOrigin) {
    const std::string &s1 = env().seqs[0];
    std::string exact = s1.substr(200, 100);
    std::string mism = exact;
    mism[40] = mism[40] == 'A' ? 'C' : 'A';
    // an indel at a base that differs from both neighbours has one place only
    size_t j = 250;
    while (s1[j] == s1[j - 1] || s1[j] == s1[j + 1]) j++;
    const int64_t at = (int64_t)j - 200;
    char extra = 'A';
    while (extra == s1[j - 1] || extra == s1[j]) extra = extra == 'A' ? 'C' : extra == 'C' ? 'G' : 'T';
    std::string ins = s1.substr(200, j - 200) + extra + s1.substr(j, 300 - j);
    std::string del = s1.substr(200, j - 200) + s1.substr(j + 1, 301 - j - 1);
    const editcase cases[] = {
        {"exact", exact, 0, env().gpos(0, 200), env().gpos(0, 299), 0, std::string(100, '|')},
        {"reverse", reverseComplement(exact), 1, env().gpos(0, 200), env().gpos(0, 299), 0, std::string(100, '|')},
        {"mismatch", mism, 0, env().gpos(0, 200), env().gpos(0, 299), -30,
         std::string(40, '|') + " " + std::string(59, '|')},
        {"insertion", ins, 0, env().gpos(0, 200), env().gpos(0, 299), -46,
         std::string(at, '|') + "+" + std::string(100 - at, '|')},
        {"deletion", del, 0, env().gpos(0, 200), env().gpos(0, 300), -46,
         std::string(at, '|') + "-" + std::string(100 - at, '|')},
    };
    for (const editcase &c : cases) {
        aligned a = align(c.read);
        wmsearch &s = *a.srch;
        ASSERT_EQ(s.status[0], readStatus::SEARCHED) << c.name;
        ASSERT_EQ(s.results[0].size(), 1u) << c.name;
        const alignmentrpt &r = s.results[0][0];
        EXPECT_EQ(r.part[0].strand, c.strand) << c.name;
        EXPECT_EQ(r.part[0].pos, c.pos) << c.name;
        EXPECT_EQ(r.part[0].endpos, c.endpos) << c.name;
        EXPECT_EQ(r.part[0].hitscore, c.score) << c.name;
        EXPECT_EQ(r.part[0].trans, c.strand ? std::string(c.trans.rbegin(), c.trans.rend()) : c.trans) << c.name;
        EXPECT_EQ(r.part[0].refseq, 0) << c.name;
        EXPECT_TRUE(r.ad.primary) << c.name;
        EXPECT_EQ(r.part[0].reftext, s1.substr(200, (size_t)(c.endpos - c.pos + 1))) << c.name;
        EXPECT_DOUBLE_EQ(r.quality(s, 0, *env().param, 0), 70.0) << c.name;
    }
}

TEST(Search, RepeatModes) {
    const std::string read = env().seqs[0].substr(1000, 100);
    teskparam &p = *env().param;
    struct modecase {
        int mode, limit;
        size_t results;
        readStatus status;
    };
    const modecase cases[] = {{REPEAT_NONE, 1, 0, readStatus::REPEAT},
                              {REPEAT_ALL, 1, 1, readStatus::SEARCHED},
                              {REPEAT_ALL, 3, 2, readStatus::SEARCHED}};
    for (const modecase &m : cases) {
        p.repeatMode = m.mode;
        p.reportLimit = m.limit;
        aligned a = align(read);
        wmsearch &s = *a.srch;
        EXPECT_EQ(s.status[0], m.status) << m.mode << "/" << m.limit;
        EXPECT_EQ(s.nreported[0], 2) << m.mode;
        ASSERT_EQ(s.results[0].size(), m.results) << m.mode << "/" << m.limit;
        for (const alignmentrpt &r : s.results[0]) {
            EXPECT_EQ(r.part[0].hitscore, 0);
            EXPECT_NEAR(r.quality(s, 0, p, 0), 3.0103, 1e-3);  // a two-way tie
        }
        if (m.results == 2) {
            EXPECT_TRUE(s.results[0][0].ad.primary);
            EXPECT_FALSE(s.results[0][1].ad.primary);
            EXPECT_NE(s.results[0][0].part[0].refseq, s.results[0][1].part[0].refseq);
        }
    }
    // Exhaustive: both copies, their quality capped by the distance from the window
    p.repeatMode = REPEAT_EXHAUSTIVE;
    p.reportLimit = 5;
    aligned a = align(read);
    ASSERT_EQ(a.srch->results[0].size(), 2u);
    double q = a.srch->results[0][0].quality(*a.srch, 0, p, 0);
    EXPECT_NEAR(q, 3.0103, 1e-3);
    p.repeatMode = REPEAT_ALL;
    p.reportLimit = 3;
}

TEST(Search, ResultsDoNotDependOnReadOrder) {
    // equal hits are ordered by keys drawn from the read's own text
    std::vector<std::string> reads;
    for (int i = 0; i < 6; i++) reads.push_back(env().seqs[i % 2].substr(100 + 150 * i, 100));
    reads.push_back(env().seqs[0].substr(1000, 100));
    auto run = [&](const std::vector<int> &order) {
        wmsearch s(env().param.get(), env().fd);
        std::vector<std::string> out(reads.size());
        for (int i : order) {
            aligned a = align(reads[(size_t)i], &s);
            for (const alignmentrpt &r : s.results[0])
                out[(size_t)i] += std::to_string(r.part[0].pos) + ":" + std::to_string(r.ad.tiebreak) + ";";
        }
        return out;
    };
    EXPECT_EQ(run({0, 1, 2, 3, 4, 5, 6}), run({6, 5, 4, 3, 2, 1, 0}));
}

// A read whose k-mers have short position lists on both strands: with the
// AVX2 build the windows of one list and the next share a batch, with the
// plain one they go through the kernel one at a time. The hits, the
// probability sums and the work counted must not tell them apart, also when
// the alignment limit (-e) stops the search inside a batch.
TEST(Search, BatchesRunningAcrossListsChangeNothing) {
    const std::string motif = randomBases(100, 5);
    std::string genome = randomBases(6000, 6);
    for (int c = 0; c < 10; c++) {
        std::string copy = c % 2 ? reverseComplement(motif) : motif;
        const size_t m = (size_t)(11 + 8 * c);  // a mismatch apart from the others'
        copy[m] = copy[m] == 'A' ? 'G' : 'A';
        genome.replace((size_t)(300 + 550 * c), 100, copy);
    }
    fragdist *fd[2] = {nullptr, nullptr};
    teskparam p(fd);
    loadFixtureIndex(p, {genome}, K, STEP);
    setFixtureSearch(p);
    p.reportLimit = 20;
    for (int limit : {0, 3}) {
        p.alignLimit = limit;
        std::string found[2];
        for (nwvariant v : {NW_AVX2, NW_PLAIN}) {
            wmsearch s(&p, fd);
            if (s.kernels().setvariant(v) != v) GTEST_SKIP() << "no AVX2 on this processor";
            fixtureSide side(motif);
            side.bind(s, 0);
            s.alignprepared(0);
            std::string &out = found[v == NW_PLAIN];
            for (const alignmentrpt &r : s.results[0])
                out += std::to_string(r.part[0].pos) + (r.part[0].strand ? "-" : "+") +
                       std::to_string(r.part[0].score) + ";";
            out += " sum " + std::to_string(s.probsum[0].total) + " seeds " + std::to_string(s.seedtotal) +
                   " candidates " + std::to_string(s.candidates);
        }
        EXPECT_EQ(found[0], found[1]) << "-e " << limit;
        EXPECT_NE(found[0].find(';'), std::string::npos) << "-e " << limit << ": nothing found";
    }
}

// Every seed plan adds its index positions to the run statistics' seed
// counter; searches on several threads sharing one statistics object lose
// nothing (the additions are atomic).
TEST(Search, SeedPlansCountIntoTheRunStatistics) {
    std::vector<std::string> reads;
    for (int i = 0; i < 8; i++) reads.push_back(env().seqs[i % 2].substr(50 + 120 * i, 100));
    teskparam &p = *env().param;
    alignstats stats;
    p.stats = &stats;
    auto alignAll = [&](int64_t &planned) {
        wmsearch s(env().param.get(), env().fd);
        for (int round = 0; round < 20; round++)
            for (const std::string &r : reads) align(r, &s);
        planned = s.plancounted;
    };
    int64_t single = 0;
    alignAll(single);
    EXPECT_GT(single, 0);
    EXPECT_EQ(stats.seeds, single);
    stats.seeds = 0;
    int64_t planned[4] = {0, 0, 0, 0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) threads.emplace_back(alignAll, std::ref(planned[t]));
    for (std::thread &t : threads) t.join();
    p.stats = nullptr;
    for (int t = 0; t < 4; t++) EXPECT_EQ(planned[t], single);
    EXPECT_EQ(stats.seeds, 4 * single);
}

TEST(Search, WindowsAtTheGenomeEnds) {
    const std::string &s1 = env().seqs[0], &s2 = env().seqs[1];
    aligned first = align(s1.substr(0, 100));
    ASSERT_EQ(first.srch->results[0].size(), 1u);
    EXPECT_EQ(first.srch->results[0][0].part[0].pos, env().gpos(0, 0));
    aligned last = align(reverseComplement(s2.substr(s2.size() - 100)));
    ASSERT_EQ(last.srch->results[0].size(), 1u);
    EXPECT_EQ(last.srch->results[0][0].part[0].endpos, env().gpos(1, (int64_t)s2.size() - 1));

    // a window reaching past either end of the genome reads zeros there
    wmsearch s(env().param.get(), env().fd);
    alignas(64) uint8_t buf[256];
    int lead = s.fetchwindow(-20, 60, buf, 2, false);
    for (int i = 0; i < 22; i++) EXPECT_EQ(buf[lead + i], 0) << i;
    EXPECT_EQ(buf[lead + 22], fixtureCode(s1[0]));
    int64_t glen = env().param->index.seqlength();
    lead = s.fetchwindow(glen - 10, 40, buf, glen - 300, true);
    for (int i = 0; i < 40; i++) EXPECT_EQ(buf[lead + i], 0) << i;
}

TEST(Search, UnalignableReads) {
    aligned a = align(randomBases(100, 4242));  // not from the reference
    EXPECT_EQ(a.srch->status[0], readStatus::SEARCHED);
    EXPECT_TRUE(a.srch->results[0].empty());
    aligned b = align(env().seqs[0].substr(0, 15));  // too short for -l 20
    EXPECT_EQ(b.srch->status[0], readStatus::LOW_QUALITY);
}

TEST(Search, ProbabilitySums) {
    wmsearch::probsumrec r;
    wmsearch::initprobsum(r, 1, 1000, 0, -1, 1.9, 0);  // one base: no stepping
    EXPECT_DOUBLE_EQ(r.random, 1000 * 2.0 / std::pow(2.0, 1.9));
    wmsearch::probsumrec t;
    double before = t.total;
    wmsearch::addprob(t, 30, 60);
    EXPECT_NEAR(t.total - before, 1e-3, 1e-12);
    before = t.total;
    wmsearch::addprob(t, -90, 60);
    EXPECT_NEAR(t.total - before, 1.5e-9, 1e-15);
    before = t.total;
    wmsearch::addprob(t, 4000, 60);
    EXPECT_EQ(t.total, before);
}

// The k-mer the search asks the cache for ahead of a segment is the one the
// walk yields first at no penalty: the read's bases, the first free base
// where several are (an N reads as A), and none where no base is free.
TEST(Search, ExactKmerIsTheWalksFirst) {
    std::string bases = randomBases(60, 3);
    bases[25] = 'N';
    seedtestread rd(bases);
    for (int c : {1, 2, 4, 8}) rd.pen[c][40 + seedtestread::MARGIN] = 20;  // no base free at 40
    seedenum e;
    const struct {
        int k, start;
    } cases[] = {{4, 0}, {10, 3}, {10, 20}, {16, 9}, {17, 15}, {19, 14}, {19, 41}, {10, 31}, {12, 33}};
    for (auto cs : cases) {
        e.setup(40, 6, cs.k, 1, &rd.view, false, 0);
        const wmsearch::seedguess g = wmsearch::exactkmer(rd.view, cs.start, cs.k);
        if (!e.start(cs.start, cs.start + cs.k, 0, 0)) {
            EXPECT_EQ(g.code, -1) << cs.k << " at " << cs.start;
            EXPECT_EQ(g.rccode, -1) << cs.k << " at " << cs.start;
            continue;
        }
        EXPECT_EQ(g.code, e.kmerat(0)) << cs.k << " at " << cs.start;
        EXPECT_EQ((uint64_t)g.rccode, seedenum::revcomp((uint64_t)g.code, cs.k)) << cs.k << " at " << cs.start;
    }
    EXPECT_EQ(wmsearch::exactkmer(rd.view, 31, 10).code, -1);  // 40 inside
}

// An index whose step is beyond what the engine handles, as if loaded without checks.
void searchOnBadIndex() {
    fragdist *fd[2] = {nullptr, nullptr};
    teskparam p(fd);
    loadFixtureIndex(p, {randomBases(500, 5)}, K, 9, false, false);  // without the usual checks
    wmsearch s(&p, fd);
}

TEST(Search, IndexPreconditionsAreChecked) { EXPECT_EXIT(searchOnBadIndex(), ::testing::ExitedWithCode(255), "step"); }

}  // namespace
