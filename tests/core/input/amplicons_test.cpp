// The amplicon table (BED parsing, lookups, counts, BED output) and the
// engine's amplicon assignment with primer clipping, on a small fixture index.
#include "core/input/amplicons.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "align/searchfixture.h"
#include "align/wmsearch.h"
#include "core/input/teskparam.h"

namespace {

// seq1 (3000 bases) and seq2 (1500 bases, holding a copy of seq1[1000, 1100)
// at 700); index names "seq1" and "seq2".
struct ampEnv {
    std::string dir;
    std::vector<std::string> seqs;
    fragdist *fd[2] = {nullptr, nullptr};
    std::unique_ptr<teskparam> param;
    ampEnv() {
        char tmpl[] = "/tmp/teskampXXXXXX";
        dir = mkdtemp(tmpl);
        seqs.push_back(randomBases(3000, 17));
        seqs.push_back(randomBases(1500, 99));
        seqs[1].replace(700, 100, seqs[0].substr(1000, 100));
        std::string path = writeFixtureIndex(dir, seqs, 10, 2);
        param = std::make_unique<teskparam>(fd);
        param->index.load("teskalign", path.c_str(), {.validate = true});
        std::remove(path.c_str());
    }
    ~ampEnv() { rmdir(dir.c_str()); }
    const ksindex &index() const { return param->index; }
    uint64_t gpos(int i, int64_t j) const { return param->index.seq(i).start + static_cast<uint64_t>(j); }
    std::string file(const std::string &name, const std::string &text) const {
        std::string p = dir + "/" + name;
        std::ofstream(p) << text;
        return p;
    }
};

ampEnv &env() {
    static ampEnv e;
    return e;
}

// A table of the BED lines.
std::unique_ptr<amplicons> table(const std::string &bed, int delta) {
    auto t = std::make_unique<amplicons>();
    std::string p = env().file("panel.bed", bed);
    t->load(p.c_str(), env().index(), delta);
    std::remove(p.c_str());
    return t;
}

// seq1: amp1 [100, 300) primers to 120 and from 280; amp2 [1000, 1250),
// primers 22 bases; seq2: amp3 [500, 720) on the minus strand.
const char *PANEL =
    "# a panel\n"
    "seq1\t100\t300\tamp1\t7\t+\t120\t280\n"
    "seq1\t1000\t1250\tamp2\t0\t+\t1022\t1228\n"
    "# between records\n"
    "seq2\t500\t720\tamp3\t0\t-\t520\t700\n";

}  // namespace

TEST(AmpliconsDeathTest, BedErrorsNameTheAmpliconNumber) {
    const std::string good = "seq1\t100\t300\tamp1\t0\t+\t120\t280\n";
    struct errcase {
        const char *what;
        std::string line;
        int delta;
        const char *message;
    };
    const errcase cases[] = {
        {"seven fields", "seq1\t100\t300\tx\t0\t+\t120", 0, "Format Error on line 2 of Amplicon Bed file: seq1\t100"},
        {"non-numeric end", "seq1\t100\t3o0\tx\t0\t+\t120\t280", 0, "Format Error on line 2 of Amplicon Bed file"},
        {"non-numeric thick end", "seq1\t100\t300\tx\t0\t+\t120\t-280", 0, "Format Error on line 2"},
        {"empty line", "", 0, "Format Error on line 2 of Amplicon Bed file: \n"},
        {"unknown chromosome", "chr9\t100\t300\tx\t0\t+\t120\t280", 0,
         "Error on line 2 of Amplicon Bed file: chr9\t100\t300\tx\t0\t\\+\t120\t280\nChromosome not found in "
         "reference index.\n"},
        {"thick start at start - delta", "seq1\t100\t300\tx\t0\t+\t97\t280", 3,
         "Error on line 2 of Amplicon Bed file: .*\nCoordinates are inconsistent.\n"},
        {"thick end past end", "seq1\t100\t300\tx\t0\t+\t120\t301", 0, "Coordinates are inconsistent"},
        {"thick interval empty", "seq1\t100\t300\tx\t0\t+\t200\t200", 0, "Coordinates are inconsistent"},
    };
    for (const errcase &c : cases)
        EXPECT_EXIT(table("#head\n" + good + "# c\n" + c.line + "\n", c.delta), testing::ExitedWithCode(255), c.message)
            << c.what;
    EXPECT_EXIT(amplicons().load("/nonexistent/p.bed", env().index(), 0), testing::ExitedWithCode(255),
                "Error opening Amplicon BED file '/nonexistent/p.bed'\n");
}

TEST(Amplicons, LoadSkipsCommentsAndSorts) {
    // Records out of order, comments anywhere, carriage returns at line ends.
    auto t = table(
        "#x\r\nseq2\t500\t720\tamp3\t0\t-\t520\t700\r\n#y\nseq1\t100\t300\tamp1\t7\t+\t120\t280\n"
        "seq1\t90\t310\tamp0\t0\t+\t110\t290\n",
        0);
    ASSERT_EQ(t->entries.size(), 3u);
    EXPECT_EQ(t->lines, 3);
    EXPECT_EQ(t->entries[0].name, "amp3");
    EXPECT_EQ(t->entries[0].strand, '-');
    EXPECT_EQ(t->entries[1].last, 299);
    EXPECT_EQ(t->entries[1].innerLast, 279);
    EXPECT_EQ(t->entries[1].count, 7);  // the BED score until merged
    // fwd by lo, rev by hi; lookup records in index-wide coordinates
    std::vector<int> fwdOrder, revOrder;
    for (auto &r : t->fwd) fwdOrder.push_back(r.index);
    for (auto &r : t->rev) revOrder.push_back(r.index);
    EXPECT_EQ(fwdOrder, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(revOrder, (std::vector<int>{1, 2, 0}));
    const amplicons::lookuprec &a1 = t->fwd[1];
    EXPECT_EQ(a1.lo, env().gpos(0, 100));
    EXPECT_EQ(a1.ilo, env().gpos(0, 120));
    EXPECT_EQ(a1.ihi, env().gpos(0, 279));
    EXPECT_EQ(a1.hi, env().gpos(0, 299));
}

TEST(Amplicons, FindAndLookupBoundaries) {
    for (int delta : {0, 3}) {
        auto t = table(PANEL, delta);
        const int nf = static_cast<int>(t->fwd.size());
        auto g = [](int64_t j) { return env().gpos(0, j); };
        struct findcase {
            int64_t pos;
            int strand;
            int want;  // amplicon index, -1 none
        };
        const findcase cases[] = {
            {100 - delta, 0, 0},                // first base of the widened forward primer zone
            {99 - delta, 0, -1},                // one before it
            {120, 0, 0},                        // inner start still counts
            {121, 0, -1},                       // inside the insert
            {299 + delta, 1, 0},                // last base of the widened reverse primer zone
            {300 + delta, 1, -1}, {279, 1, 0},  // inner last
            {278, 1, -1},         {1249, 1, 1},
        };
        for (const findcase &c : cases) {
            int i = t->find(g(c.pos), c.strand);
            int got = i < 0 ? -1 : t->record(i).index;
            EXPECT_EQ(got, c.want) << "delta " << delta << " pos " << c.pos << " strand " << c.strand;
            if (i >= 0) {
                EXPECT_EQ(i >= nf, c.strand == 1) << "list of the strand";
            }
        }
        // Both ends on one amplicon: the mate index is the returned one.
        int32_t mate = -2;
        int d = t->lookup(g(101), 0, g(290), &mate);
        EXPECT_EQ(mate, d);
        EXPECT_EQ(t->record(d).index, 0);
        d = t->lookup(g(1240), 1, g(1010), &mate);
        EXPECT_EQ(mate, d);
        EXPECT_EQ(t->record(d).index, 1);
        EXPECT_GE(d, nf);
        // A read starting exactly at the inner start is still on the amplicon with its mate.
        d = t->lookup(g(120), 0, g(285), &mate);
        EXPECT_EQ(mate, d);
        // 3' end outside every amplicon, and a 5' end outside: mate from the other list.
        d = t->lookup(g(110), 0, g(700), &mate);
        EXPECT_EQ(t->record(d).index, 0);
        EXPECT_EQ(mate, -1);
        d = t->lookup(g(500), 0, g(1245), &mate);
        EXPECT_EQ(d, -1);
        ASSERT_GE(mate, nf);
        EXPECT_EQ(t->record(mate).index, 1);
    }
}

TEST(Amplicons, PrimerZonesStayOnTheirSequence) {
    // seq1 ends at 3000 and seq2 follows two bases later: delta 3 would reach across.
    auto t = table("seq1\t2900\t3000\tend1\t0\t+\t2910\t2990\nseq2\t0\t100\tstart2\t0\t+\t10\t90\n", 3);
    ASSERT_EQ(t->fwd.size(), 2u);
    EXPECT_EQ(t->fwd[0].hi, env().gpos(0, 2999));
    EXPECT_EQ(t->fwd[1].lo, env().gpos(1, 0));
    int32_t mate;
    EXPECT_EQ(t->lookup(env().gpos(1, 0), 1, env().gpos(1, 0) - 50, &mate), -1);        // seq2's first base, reverse
    EXPECT_EQ(t->lookup(env().gpos(0, 2999), 0, env().gpos(0, 2999) + 50, &mate), -1);  // seq1's last, forward
    EXPECT_EQ(t->record(t->find(env().gpos(0, 2999), 1)).index, 0);
    EXPECT_EQ(t->record(t->find(env().gpos(1, 0), 0)).index, 1);
}

TEST(Amplicons, MergeCountsAndBedOutput) {
    auto t = table(PANEL, 0);
    const int nf = static_cast<int>(t->fwd.size());
    // forward list: two reads on amp1 and a lone pair read on amp1; reverse
    // list: a read on amp1, a lone pair read on amp3
    t->addcount(0);
    t->addcount(0);
    t->addsecond(0);
    t->addcount(nf + 0);
    t->addsecond(nf + 2);
    EXPECT_EQ(t->counttext(),
              "#\n#\tAmplicon\tCount\tSE5\tSE3\n#\tamp1\t3\t1\t0\n#\tamp2\t0\t0\t0\n#\tamp3\t0\t0\t1\n");
    EXPECT_TRUE(t->merged);
    EXPECT_EQ(t->entries[0].count, 3);  // the BED score 7 is replaced
    // merging once only: the table does not double
    EXPECT_EQ(t->counttext(),
              "#\n#\tAmplicon\tCount\tSE5\tSE3\n#\tamp1\t3\t1\t0\n#\tamp2\t0\t0\t0\n#\tamp3\t0\t0\t1\n");

    const std::string out = env().dir + "/out.bed";
    ASSERT_TRUE(t->writebed(out));
    std::ifstream in(out);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(),
              "seq1\t100\t300\tamp1\t3\t+\t120\t280\nseq1\t1000\t1250\tamp2\t0\t+\t1022\t1228\n"
              "seq2\t500\t720\tamp3\t0\t-\t520\t700\n");
    std::remove(out.c_str());
    EXPECT_TRUE(t->writebed(""));  // no file named: nothing to do

    // An output that cannot be created: message without newline, no file.
    const std::string bad = env().dir + "/no/such/out.bed";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t->writebed(bad));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to open '" + bad + "' for write. Error: 'No such file or directory'");
    struct stat st;
    EXPECT_NE(stat(bad.c_str(), &st), 0);
}

namespace {

// A hand-built, fully aligned part of len bases at [start, start + len) on the
// strand, with `lead` read bases already soft-clipped at its start.
alignpart part(uint64_t start, int len, int strand, int lead = 0) {
    alignpart p;
    p.pos = static_cast<int64_t>(start);
    p.endpos = p.pos + len - 1;
    p.strand = strand;
    p.trans.assign(static_cast<size_t>(len), '|');
    p.startcol = static_cast<int16_t>(lead);
    p.clip5 = static_cast<int16_t>(lead);
    p.endcol = static_cast<int16_t>(len);
    return p;
}

}  // namespace

TEST(Amplicons, SetAmpliconClipsPrimers) {
    auto t = table(PANEL, 0);
    auto g = [](int64_t j) { return env().gpos(0, j); };
    struct clipcase {
        const char *what;
        int64_t start;
        int len, strand, lead;
        int amplicon;  // amplicon index, -1 none
        int startcol, endcol;
        int clip5, clip3;
    };
    const clipcase cases[] = {
        // primer to primer: both primers clipped
        {"forward full", 100, 200, 0, 0, 0, 20, 180, 20, 20},
        {"reverse full", 1000, 250, 1, 0, 1, 22, 228, 22, 22},
        // 3' end inside the insert: only the 5' primer
        {"forward partial", 105, 100, 0, 0, 0, 15, 100, 15, 0},
        {"reverse partial", 1100, 150, 1, 0, 1, 0, 128, 0, 22},
        // a 5' end at the inner start: nothing to clip there
        {"forward at inner start", 120, 170, 0, 0, 0, 0, 160, 0, 10},
        // an earlier soft clip inside the primer is extended to its end
        {"forward soft-clipped", 100, 200, 0, 5, 0, 20, 180, 20, 20},
        // 5' end in the insert or outside: no amplicon, untouched
        {"forward in insert", 150, 100, 0, 0, -1, 0, 100, 0, 0},
        {"reverse 5' end outside", 1100, 160, 1, 0, -1, 0, 160, 0, 0},
    };
    for (const clipcase &c : cases) {
        alignpart p = part(g(c.start), c.len, c.strand, c.lead);
        wmsearch::setamplicon(p, t.get());
        int got = p.amplicon < 0 ? -1 : t->record(p.amplicon).index;
        EXPECT_EQ(got, c.amplicon) << c.what;
        EXPECT_EQ(p.startcol, c.startcol) << c.what;
        EXPECT_EQ(p.endcol, c.endcol) << c.what;
        EXPECT_EQ(p.clip5, c.clip5) << c.what;
        EXPECT_EQ(p.clip3, c.clip3) << c.what;
    }
    // forward full, partial, inner start, soft-clipped on amp1's forward record;
    // the two reverse reads on amp2's reverse record
    const int nf = static_cast<int>(t->fwd.size());
    EXPECT_EQ(t->fwd[0].count, 4);
    EXPECT_EQ(t->rev[0].count, 0);
    EXPECT_EQ(t->rev[1].count, 2);
    EXPECT_EQ(t->record(nf + 1).index, 1);

    // Without counting: the same clips, no count.
    alignpart p = part(g(100), 200, 0);
    wmsearch::setamplicon(p, t.get(), false);
    EXPECT_EQ(p.clip5, 20);
    EXPECT_EQ(t->fwd[0].count, 4);

    // A deletion in the primer: the clip follows reference positions, an
    // insertion column uses none.
    alignpart q = part(g(100), 200, 0);
    q.trans[5] = '-';
    q.trans[10] = '+';
    q.endpos = q.pos + 198;  // 199 columns use a reference base
    wmsearch::setamplicon(q, t.get(), false);
    EXPECT_EQ(q.clip5, 20);
    EXPECT_EQ(q.startcol, 21);
}

TEST(Amplicons, SetPairAmplicon) {
    auto t = table(PANEL, 0);
    auto g = [](int64_t j) { return env().gpos(0, j); };
    // Both reads of a pair on amp1: every primer goes, both get the amplicon.
    alignmentrpt r;
    r.part[0] = part(g(100), 150, 0);
    r.part[1] = part(g(150), 150, 1);
    wmsearch::setpairamplicon(r, t.get());
    EXPECT_EQ(r.part[0].amplicon, r.part[1].amplicon);
    ASSERT_GE(r.part[0].amplicon, 0);
    EXPECT_EQ(t->record(r.part[0].amplicon).index, 0);
    EXPECT_EQ(r.part[0].clip5, 20);
    EXPECT_EQ(r.part[0].clip3, 0);  // its 3' end lies before the reverse primer
    EXPECT_EQ(r.part[1].clip3, 20);
    EXPECT_EQ(r.part[1].clip5, 0);
    EXPECT_EQ(t->fwd[0].count, 1);

    // Mate on another amplicon: each end counted alone, only its own 5' primer
    // clipped, no amplicon on either part.
    alignmentrpt s;
    s.part[0] = part(g(100), 150, 0);
    s.part[1] = part(g(1100), 150, 1);
    wmsearch::setpairamplicon(s, t.get());
    EXPECT_EQ(s.part[0].amplicon, -1);
    EXPECT_EQ(s.part[1].amplicon, -1);
    EXPECT_EQ(s.part[0].clip5, 20);
    EXPECT_EQ(s.part[1].clip3, 22);
    EXPECT_EQ(t->fwd[0].seCount, 1);
    EXPECT_EQ(t->rev[1].seCount, 1);
    EXPECT_EQ(t->fwd[0].count, 1);
}

// The engine assigns amplicons to the reported alignments and counts each once.
TEST(Amplicons, SearchCountsEachReportedAlignmentOnce) {
    teskparam &p = *env().param;
    p.minInformation = 20;
    p.thresholdMode = 1;
    p.threshold = -100;
    p.repeatDifference = 20;
    p.alignLimit = 0;
    // amp1 around seq1[1000, 1100), amp2 around its copy at seq2[700, 800)
    // and amp3 around the unique seq1[200, 300)
    p.amplicons = table(
        "seq1\t1000\t1100\tamp1\t0\t+\t1010\t1090\nseq2\t700\t800\tamp2\t0\t+\t710\t790\n"
        "seq1\t200\t300\tamp3\t0\t+\t210\t290\n",
        0);
    amplicons *t = p.amplicons.get();
    struct modecase {
        int mode, limit;
        size_t results;
    };
    const modecase cases[] = {{REPEAT_ALL, 3, 2}, {REPEAT_ALL, 1, 1}};
    for (const modecase &m : cases) {
        p.repeatMode = m.mode;
        p.reportLimit = m.limit;
        for (auto &r : t->fwd) r.count = 0;
        fixtureSide read(env().seqs[0].substr(1000, 100));
        wmsearch s(&p, env().fd);
        read.bind(s, 0);
        s.alignprepared(0);
        ASSERT_EQ(s.results[0].size(), m.results) << m.limit;
        int counted = 0;
        for (const alignmentrpt &r : s.results[0]) {
            ASSERT_GE(r.part[0].amplicon, 0);
            EXPECT_EQ(r.part[0].clip5, 10);
            EXPECT_EQ(r.part[0].clip3, 10);
            EXPECT_EQ(r.part[0].endcol - r.part[0].startcol, 80);
            counted += t->record(r.part[0].amplicon).count;
            EXPECT_EQ(t->record(r.part[0].amplicon).count, 1) << t->name(r.part[0].amplicon);
        }
        EXPECT_EQ(counted, static_cast<int>(m.results));
    }
    // A single hit counts too.
    for (auto &r : t->fwd) r.count = 0;
    fixtureSide read(env().seqs[0].substr(205, 90));
    wmsearch s(&p, env().fd);
    read.bind(s, 0);
    s.alignprepared(0);
    ASSERT_EQ(s.results[0].size(), 1u);
    const alignpart &a = s.results[0][0].part[0];
    ASSERT_GE(a.amplicon, 0);
    EXPECT_EQ(t->name(a.amplicon), "amp3");
    EXPECT_EQ(a.clip5, 5);
    EXPECT_EQ(a.clip3, 5);
    EXPECT_EQ(t->record(a.amplicon).count, 1);
    p.amplicons = nullptr;
}
