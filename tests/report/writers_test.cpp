// Report writers on hand-built search results: single reads, pairs aligned as
// a pair and separately, split (supplementary) records, unaligned reads, in
// SAM, Native, Extended and Pairwise form.
#include <gtest/gtest.h>

// Built once the search object and the read objects are part of the tree.
#if __has_include("align/wmsearch.h") && __has_include("core/input/nawm.h")

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "align/fragdist.h"
#include "align/wmsearch.h"
#include "core/input/alignstats.h"
#include "core/base/iubcodes.h"
#include "core/input/nawm.h"
#include "core/input/teskparam.h"
#include "report/rptnative.h"
#include "report/rptsam.h"
#include "report/rptblast.h"
#include "support/alloccounter.h"

namespace {

// 144 characters, given to the second sequence, so tests that use it also show that names come out
// uncut.
const std::string kLongName = "chr_" + std::string(140, 'L');

// getline keeps empty fields in the middle but yields none after a trailing separator. An empty
// text gives an empty vector, so the .at(0) in the tests throws when a writer wrote nothing.
std::vector<std::string> split(const std::string &line, char sep = '\t') {
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, sep)) out.push_back(f);
    return out;
}

std::vector<std::string> lines(const std::string &text) { return split(text, '\n'); }

// Compares whole fields; a substring search would find NM:i:1 in NM:i:10.
bool has(const std::vector<std::string> &fields, const std::string &f) {
    for (auto &x : fields)
        if (x == f) return true;
    return false;
}

// A two-sequence reference indexed once for all tests.
class Writers : public ::testing::Test {
protected:
    static std::string dir;
    // Plain copy of the indexed sequences: cut() takes reads from it and place() the reference
    // text, so it has to agree with the FASTA file written below.
    static std::string ref[2];

    // Runs once before the first test: writes two random sequences of 3000 bases as FASTA and has
    // teskindex build the index that SetUp() then loads for each test.
    static void SetUpTestSuite() {
        // mkdtemp replaces the X's in place, which needs a writable array.
        char tmpl[] = "/tmp/writersXXXXXX";
        dir = mkdtemp(tmpl);
        // The fixed seed repeats the same sequences from run to run with the same C library.
        srand(11);
        for (auto &r : ref)
            for (int i = 0; i < 3000; i++) r += "ACGT"[rand() % 4];
        FILE *f = fopen((dir + "/ref.fa").c_str(), "w");
        // AS is given for chr1 alone, so the header test sees both an assembly name from the FASTA
        // line and the value used when there is none.
        fprintf(f, ">chr1 AS:asm1\n%s\n>%s\n%s\n", ref[0].c_str(), kLongName.c_str(), ref[1].c_str());
        fclose(f);
        // TESK_BIN names the directory of the index program; without it, bin under the working
        // directory is used.
        const char *bin = getenv("TESK_BIN");
        std::string cmd =
            std::string(bin ? bin : "bin") + "/teskindex " + dir + "/ref.kdx " + dir + "/ref.fa >/dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    static void TearDownTestSuite() {
        std::string cmd = "rm -rf " + dir;
        (void)system(cmd.c_str());
    }

    // The order matters: par is built from the fragdist objects, and the search object from par
    // once its index is loaded.
    void SetUp() override {
        dists[0] = new fragdist;
        dists[1] = new fragdist;
        par = std::make_unique<teskparam>(dists);
        par->stats = &stats;
        par->index.load("test", (dir + "/ref.kdx").c_str(), {.validate = true});
        srch = std::make_unique<wmsearch>(par.get(), par->fragDist);
        // Read objects for the search object when it does not bring its own.
        for (int s = 0; s < 2; s++)
            for (int t = 0; t < 2; t++)
                if (srch->wm[s][t] == nullptr) {
                    // The fixture owns this object; the search object gets a bare pointer, which
                    // TearDown() takes back.
                    reads[s][t] = std::make_unique<nawm>();
                    srch->wm[s][t] = reads[s][t].get();
                }
    }
    // Pointers to the fixture's own reads are cleared first, so the search object holds none of
    // them while it is destroyed. The fragdist objects go last, since par and the search object
    // were built with them.
    void TearDown() override {
        for (int s = 0; s < 2; s++)
            for (int t = 0; t < 2; t++)
                if (reads[s][t]) srch->wm[s][t] = nullptr;
        srch.reset();
        par.reset();
        delete dists[0];
        delete dists[1];
    }

    // Loads a read into both strands of a side.
    void setread(int side, const std::string &hdr, const std::string &bases) {
        // A single '5' marks the quality of the read's first base: in front on FWD, at the back on
        // REV, whose sequence is the reverse complement. bases must not be empty, because element
        // 0 is written.
        nawm *f = srch->getwm(side, wmsearch::FWD), *r = srch->getwm(side, wmsearch::REV);
        f->name = r->name = hdr;
        f->seq = bases;
        iub.revcomp(r->seq, bases);
        f->phredQual = std::string(bases.size(), 'I');
        r->phredQual = f->phredQual;
        f->phredQual[0] = '5';
        r->phredQual.back() = '5';
        f->length = r->length = static_cast<int32_t>(bases.size());
        f->side = r->side = side;
    }

    // An alignment of part p of record rec: the read (of length L) at 0-based
    // offset off of sequence s, exact unless the transcript is given.
    void place(alignmentrpt &rec, int p, int s, int64_t off, int strand, int L, std::string trans = "") {
        // pos counts from the start of the index, not of the sequence, hence sr.start + off. The
        // transcript runs in reference direction on both strands.
        alignpart &a = rec.part[p];
        const seqrec &sr = par->index.seq(s);
        a.pos = static_cast<int64_t>(sr.start) + off;
        a.strand = strand;
        a.refseq = s;
        if (trans.empty()) trans.assign(static_cast<size_t>(L), '|');
        a.trans = trans;
        // An inserted base uses no reference base, other columns use one. With 30 matches and "--"
        // that makes 32, and endpos, which is inclusive, becomes pos + 31.
        int refcols = 0;
        for (char c : trans) refcols += c != '+';
        a.reftext = ref[s].substr(static_cast<size_t>(off), static_cast<size_t>(refcols));
        a.endpos = a.pos + refcols - 1;
        a.startcol = 0;
        // Exclusive end: columns 0 to the full length are reported, so these alignments have no
        // clipped ends.
        a.endcol = static_cast<int16_t>(trans.size());
        a.score = 0;
        a.hitscore = 0;
    }

    // A read of side side taken from the reference at off (reverse complement for strand 1).
    std::string cut(int s, int64_t off, int L, int strand) {
        // off is a reference offset for both strands. For strand 1 the result is the read as
        // sequenced, so the REV object that setread() fills shows the reference text again.
        std::string b = ref[s].substr(static_cast<size_t>(off), static_cast<size_t>(L));
        if (strand == 0) return b;
        std::string rc;
        iub.revcomp(rc, b);
        return rc;
    }

    // Stands in for the search of one unpaired read. nhits and res are independent: two hits with
    // an empty res make a repeat read without a reported alignment. status is set to SEARCHED
    // here, so a test that needs another value sets it afterwards.
    void single(int nhits, std::vector<alignmentrpt> res) {
        srch->paired = false;
        srch->singles = true;
        srch->hits[0].assign(static_cast<size_t>(nhits), wmhit());
        srch->results[0] = std::move(res);
        srch->nreported[0] = nhits;
        srch->status[0] = readStatus::SEARCHED;
    }

    fragdist *dists[2] = {nullptr, nullptr};
    // Each test gets a new fixture object and with it new counters; within a test they add up.
    alignstats stats;
    std::unique_ptr<teskparam> par;
    std::unique_ptr<wmsearch> srch;
    std::unique_ptr<nawm> reads[2][2];
};

std::string Writers::dir;
std::string Writers::ref[2];

}  // namespace

TEST_F(Writers, SamSingleReadWithOneAlignment) {
    std::string bases = cut(0, 100, 40, 0);
    setread(0, "@r1 comment", bases);
    alignmentrpt r;
    place(r, 0, 0, 100, 0, 40);
    // Without this flag the record would be a secondary one with flag 256, like the second and
    // third in the next test.
    r.ad.primary = true;
    single(1, {r});
    rptSAM main(&par->index, par.get(), &stats);
    // The copy collects records in its own text, which the checks read, while the counts arrive in
    // the fixture's stats.
    rptSAM job(main);
    job.progname = "teskalign";
    job.rptsingle(srch.get(), 0);
    auto f = split(lines(job.text).at(0));
    ASSERT_GE(f.size(), 11u) << job.text;
    EXPECT_EQ(f[0], "r1");
    EXPECT_EQ(f[1], "0");
    EXPECT_EQ(f[2], "chr1");
    // SAM positions are 1-based, so offset 100 becomes 101.
    EXPECT_EQ(f[3], "101");
    EXPECT_EQ(f[5], "40M");
    EXPECT_EQ(f[6] + f[7] + f[8], "*00");
    EXPECT_EQ(f[9], bases);
    EXPECT_TRUE(has(f, "MD:Z:40"));
    EXPECT_TRUE(has(f, "NM:i:0"));
    EXPECT_TRUE(has(f, "AS:i:0"));
    for (const char *absent : {"NH:i:", "HI:i:", "IH:i:", "ZS:Z:"})
        EXPECT_EQ(job.text.find(absent), std::string::npos) << absent;
    EXPECT_EQ(stats.unique, 1);
    EXPECT_EQ(stats.aligned, 1);
}

TEST_F(Writers, SamReverseStrandMismatchAndMultipleAlignments) {
    std::string bases = cut(0, 500, 30, 1);
    bases[3] = bases[3] == 'A' ? 'C' : 'A';  // read position 3 = reference offset 500 + 26
    setread(0, "@multi", bases);
    alignmentrpt a, b, c;
    std::string t(30, '|');
    // Read base 3 of 30 on the reverse strand lies in column 29 - 3 = 26 of the transcript.
    t[26] = ' ';
    place(a, 0, 0, 500, 1, 30, t);
    a.ad.primary = true;
    // The read was not cut from these two places; their records are checked for flags, names and
    // tags, not for MD or NM.
    place(b, 0, 1, 10, 0, 30);
    place(c, 0, 0, 900, 0, 30);
    setread(0, "@multi", bases);
    single(3, {a, b, c});
    rptSAM job(rptSAM(&par->index, par.get(), &stats));
    job.rptsingle(srch.get(), 0);
    auto l = lines(job.text);
    ASSERT_EQ(l.size(), 3u) << job.text;
    auto f0 = split(l[0]), f1 = split(l[1]), f2 = split(l[2]);
    EXPECT_EQ(f0[1], "16");
    EXPECT_EQ(f1[1], "256");
    EXPECT_EQ(f2[1], "256");
    EXPECT_EQ(f1[2], kLongName);
    std::string rc;
    iub.revcomp(rc, bases);
    EXPECT_EQ(f0[9], rc);  // reverse-strand records show the reverse complement
    EXPECT_TRUE(has(f0, "NM:i:1"));
    // 26 matches, the forward-strand reference base at 526, then 3 matches make up the 30 columns.
    EXPECT_TRUE(has(f0, std::string("MD:Z:26") + ref[0][526] + "3"));
    for (auto *f : {&f0, &f1, &f2}) {
        EXPECT_TRUE(has(*f, "ZS:Z:R"));
        EXPECT_TRUE(has(*f, "NH:i:3"));
        EXPECT_TRUE(has(*f, "IH:i:3"));
    }
    EXPECT_TRUE(has(f0, "HI:i:1") && has(f1, "HI:i:2") && has(f2, "HI:i:3"));
    // CC and CP name the read's next alignment, so the records form a chain: the first points to
    // offset 10 (1-based 11) on the long-named sequence, the second to 901 on chr1, and the last
    // has no CC.
    EXPECT_TRUE(has(f0, "CC:Z:" + kLongName) && has(f0, "CP:i:11"));
    EXPECT_TRUE(has(f1, "CC:Z:chr1") && has(f1, "CP:i:901"));
    EXPECT_EQ(l[2].find("CC:Z:"), std::string::npos);
}

TEST_F(Writers, SamUnalignedRecords) {
    setread(0, "@u1", "ACGTACGTAC");
    struct {
        int nhits;
        readStatus status;
        const char *zs;
        // The counter that has to rise by one in this case; null for the repeat read, where none
        // is checked.
        int64_t alignstats::*counter;
    } cases[] = {
        {2, readStatus::SEARCHED, "ZS:Z:R", nullptr},
        {0, readStatus::SEARCHED, "ZS:Z:NM", &alignstats::nomapping},
        {0, readStatus::HOMOPOLYMER, "ZS:Z:QC", &alignstats::homopolymer},
        {0, readStatus::LOW_QUALITY, "ZS:Z:QC", &alignstats::readlength},
    };
    for (auto &c : cases) {
        single(c.nhits, {});
        // Has to follow single(), which sets SEARCHED.
        srch->status[0] = c.status;
        rptSAM job(rptSAM(&par->index, par.get(), &stats));
        // stats lives through the whole loop, so the check compares with the value before the
        // call, not with a fixed number.
        int64_t before = c.counter ? stats.*c.counter : 0;
        job.rptsingle(srch.get(), 0);
        auto f = split(lines(job.text).at(0));
        EXPECT_EQ(f[1], "4");
        EXPECT_EQ(f[2] + f[3] + f[4] + f[5], "*00*");
        EXPECT_TRUE(has(f, c.zs)) << job.text;
        EXPECT_EQ(has(f, "NH:i:2"), c.nhits == 2);
        if (c.counter) {
            EXPECT_EQ(stats.*c.counter, before + 1);
        }
    }
}

TEST_F(Writers, SamPairAlignedAsPairWithMateCigar) {
    par->samTags[TAG_MC] = true;
    std::string b0 = cut(0, 200, 30, 0), b1 = cut(0, 400, 30, 1);
    setread(0, "@frag_7/1", b0);
    setread(1, "@frag_7/2", b1);
    alignmentrpt r;
    place(r, 0, 0, 200, 0, 30);
    std::string t1(30, '|');
    // Two deleted bases after ten matches: the mate covers offsets 400 to 431, and the template
    // from 200 to 431 is 232 long, the templen set below.
    t1.insert(10, "--");
    place(r, 1, 0, 400, 1, 30, t1);
    r.ad.primary = true;
    r.ad.templen = 232;
    srch->paired = true;
    // Aligned as a pair: one alignmentrpt holds the two reads as parts 0 and 1, and it is stored
    // under side 0.
    srch->singles = false;
    srch->hits[0].assign(1, wmhit());
    srch->results[0] = {r};
    srch->nreported[0] = 1;
    rptSAM job(rptSAM(&par->index, par.get(), &stats));
    job.rptpair(srch.get());
    auto l = lines(job.text);
    ASSERT_EQ(l.size(), 2u) << job.text;
    auto f0 = split(l[0]), f1 = split(l[1]);
    EXPECT_EQ(f0[0], "frag_7");
    EXPECT_EQ(f1[0], "frag_7");
    // 0x20 says that the mate is reversed; the mate's own record has 0x10 for that, and no 0x20
    // because the first read is forward.
    EXPECT_EQ(f0[1], std::to_string(0x1 | 0x2 | 0x40 | 0x20));
    EXPECT_EQ(f1[1], std::to_string(0x1 | 0x2 | 0x80 | 0x10));
    EXPECT_EQ(f0[6] + " " + f0[7] + " " + f0[8], "= 401 232");
    EXPECT_EQ(f1[6] + " " + f1[7] + " " + f1[8], "= 201 -232");
    EXPECT_EQ(f1[5], "10M2D20M");
    // The two CIGARs differ, so a record that carried its own instead of its mate's would fail
    // here.
    EXPECT_TRUE(has(f0, "MC:Z:10M2D20M")) << l[0];
    EXPECT_TRUE(has(f1, "MC:Z:30M")) << l[1];
    EXPECT_TRUE(has(f0, "PQ:i:0") || l[0].find("\tPQ:i:") != std::string::npos);
    EXPECT_NE(l[0].find("\tSM:i:"), std::string::npos);
    EXPECT_NE(l[0].find("\tAM:i:"), std::string::npos);
    // The pair counts once, its two reads one by one.
    EXPECT_EQ(stats.properpairs, 1);
    EXPECT_EQ(stats.unique, 2);
}

TEST_F(Writers, SamPairAlignedSeparatelyWithUnmappedMate) {
    par->samTags[TAG_MC] = true;
    std::string b0 = cut(0, 300, 30, 1);
    setread(0, "@p/1", b0);
    setread(1, "@p/2", "ACGTTGCAACGTTGCA");
    alignmentrpt r;
    place(r, 0, 0, 300, 1, 30);
    r.ad.primary = true;
    srch->paired = true;
    // With singles set, each side has its own hits and results. Side 1 stays empty, which makes it
    // the unmapped mate.
    srch->singles = true;
    srch->hits[0].assign(1, wmhit());
    srch->results[0] = {r};
    srch->nreported[0] = 1;
    srch->hits[1].clear();
    srch->results[1].clear();
    srch->nreported[1] = 0;
    rptSAM job(rptSAM(&par->index, par.get(), &stats));
    job.rptpair(srch.get());
    auto l = lines(job.text);
    ASSERT_EQ(l.size(), 2u) << job.text;
    auto f0 = split(l[0]), f1 = split(l[1]);
    EXPECT_EQ(f0[1], std::to_string(0x1 | 0x8 | 0x40 | 0x10));
    EXPECT_EQ(f0[6] + " " + f0[7] + " " + f0[8], "= 301 0");
    EXPECT_EQ(f1[1], std::to_string(0x1 | 0x4 | 0x80 | 0x20));
    // The unmapped read takes its mate's sequence and position, which keeps the two together when
    // records are sorted by coordinate; flag 0x4 still marks it as unaligned.
    EXPECT_EQ(f1[2] + " " + f1[3] + " " + f1[6] + " " + f1[7], "chr1 301 = 301");
    EXPECT_TRUE(has(f1, "MC:Z:30M")) << l[1];
    EXPECT_EQ(l[0].find("MC:Z:"), std::string::npos);  // its mate is unmapped
}

// Writing records allocates nothing once the writer's text has grown, also
// where reference and mate names are too long for a string's own buffer.
TEST_F(Writers, RecordsWithLongReferenceNamesAllocateNothingOnceWarm) {
    setread(0, "@m/1", cut(0, 600, 30, 0));
    setread(1, "@m/2", cut(1, 900, 30, 1));
    alignmentrpt r0, r1;
    place(r0, 0, 0, 600, 0, 30);
    place(r1, 0, 1, 900, 1, 30);
    r0.ad.primary = r1.ad.primary = true;
    // Both alignments use part 0 of their own object, so the side has to be given for the second
    // read.
    r1.ad.side = 1;
    srch->paired = true;
    srch->singles = true;
    for (int s = 0; s < 2; s++) {
        srch->hits[s].assign(1, wmhit());
        srch->nreported[s] = 1;
        srch->status[s] = readStatus::SEARCHED;
    }
    srch->results[0] = {r0};
    srch->results[1] = {r1};
    rptSAM sam(&par->index, par.get(), &stats);
    rptNative nat(&par->index, par.get(), &stats);
    // The writers are built outside and reused, and clear() leaves a string its capacity, so
    // repeated rounds can write into memory that is already there.
    auto writeBoth = [&] {
        sam.text.clear();
        nat.text.clear();
        sam.rptpair(srch.get());
        nat.rptpair(srch.get());
    };
    writeBoth();  // the texts grow here
    // Copied before the counting starts, since the copies allocate.
    const std::string samWarm = sam.text, natWarm = nat.text;
    EXPECT_EQ(allocationsDuring([&] {
                  for (int i = 0; i < 3; i++) writeBoth();
              }),
              0);
    // Shows that the counted rounds wrote the full records and did not pass by writing nothing.
    EXPECT_EQ(sam.text, samWarm);
    EXPECT_EQ(nat.text, natWarm);
    auto l = lines(sam.text);
    ASSERT_EQ(l.size(), 2u) << sam.text;
    auto f0 = split(l[0]), f1 = split(l[1]);
    // Mates on different sequences name each other in full; '=' stands where both lie on the same
    // one.
    EXPECT_EQ(f0[2] + " " + f0[6], "chr1 " + kLongName);
    EXPECT_EQ(f1[2] + " " + f1[6], kLongName + " chr1");
    EXPECT_NE(nat.text.find("\t>" + kLongName + "\t"), std::string::npos) << nat.text;
}

TEST_F(Writers, SamSupplementaryRecordCarriesCompleteSaFields) {
    std::string b0 = cut(0, 1000, 40, 0), b1 = cut(1, 2000, 40, 1);
    setread(0, "@s/1", b0);
    setread(1, "@s/2", b1);
    alignmentrpt r;
    place(r, 0, 0, 1000, 0, 40);
    place(r, 1, 1, 2000, 1, 40);
    r.ad.primary = true;
    // The mate is split: its other part lies on the long-named sequence.
    alignmentrpt other;
    place(other, 0, 1, 50, 0, 40);
    other.ad.side = 1;
    other.ad.linked = true;
    // Points to a local object, which has to stay alive until rptpair() returns; results receives
    // a copy of r with the same pointer.
    r.part[1].split.link = &other;
    // Comes out as the mapping quality of the supplementary record and in the SA field that refers
    // to it.
    r.part[1].split.qual = 17.0f;
    srch->paired = true;
    srch->singles = false;
    srch->hits[0].assign(1, wmhit());
    srch->results[0] = {r};
    rptSAM job(rptSAM(&par->index, par.get(), &stats));
    job.rptpair(srch.get());
    auto l = lines(job.text);
    ASSERT_EQ(l.size(), 3u) << job.text;
    auto sup = split(l[2]);
    EXPECT_TRUE(std::stoi(sup[1]) & 0x800);
    EXPECT_EQ(sup[4], "17");
    // Each record of the split read names the other, whole, however long the name.
    auto field = [](const std::string &line, const std::string &prefix) {
        for (auto &x : split(line))
            if (x.rfind(prefix, 0) == 0) return x;
        return std::string();
    };
    std::string toSupplementary = field(l[1], "SA:Z:");
    // Name, 1-based position (50 + 1), strand, CIGAR and mapping quality; the edit distance that
    // follows is left out of the comparison.
    EXPECT_EQ(toSupplementary.rfind("SA:Z:" + kLongName + ",51,+,40M,17,", 0), 0u) << l[1];
    EXPECT_EQ(toSupplementary.back(), ';');
    std::string toPrimary = field(l[2], "SA:Z:");
    EXPECT_EQ(toPrimary.rfind("SA:Z:" + kLongName + ",2001,-,40M,70,0;", 0), 0u) << l[2];
    EXPECT_EQ(l[0].find("SA:Z:"), std::string::npos);
}

TEST_F(Writers, NativeAndExtendedLines) {
    std::string bases = cut(0, 100, 20, 0);
    setread(0, ">r1 comment\tx", bases);
    alignmentrpt r;
    place(r, 0, 0, 100, 0, 20);
    r.ad.primary = true;
    single(1, {r});
    rptNative nat(&par->index, par.get(), &stats);
    rptNative job(nat);
    job.rptsingle(srch.get(), 0);
    auto f = split(lines(job.text).at(0));
    ASSERT_EQ(f.size(), 13u) << job.text;
    // The native form cuts the header at the tab but keeps the blank, where a SAM name would end.
    EXPECT_EQ(f[0], ">r1 comment");
    EXPECT_EQ(f[1] + f[4], "SU");
    EXPECT_EQ(f[7] + " " + f[8] + " " + f[9], ">chr1 101 F");
    EXPECT_EQ(f[10] + f[11] + f[12], "...");

    // The two switches together widen the line from 13 to 16 columns, so the indices below differ
    // from those above.
    job.extcols = job.extpair = true;
    job.text.clear();
    job.rptsingle(srch.get(), 0);
    f = split(lines(job.text).at(0));
    ASSERT_EQ(f.size(), 16u) << job.text;
    EXPECT_EQ(f[4] + f[5] + f[6], "00U");
    EXPECT_EQ(f[9], "0");

    // Five hits without a reported alignment: the last column then holds the number of hits.
    single(5, {});
    job.text.clear();
    job.rptsingle(srch.get(), 0);
    EXPECT_EQ(split(lines(job.text).at(0)).back(), "5");
}

TEST_F(Writers, PairwiseRepeatAndHomopolymerBlocks) {
    setread(0, "@rep", "ACGTACGTACGT");
    rptBlast job(rptBlast(&par->index, par.get(), &stats));
    single(4, {});
    job.rptsingle(srch.get(), 0);
    EXPECT_EQ(job.text, "\nQuery=@rep\nLength=12\n REPEAT, 4 ALIGNMENTS");
    // Records are appended to text, and the next check compares all of it.
    job.text.clear();
    single(0, {});
    srch->status[0] = readStatus::HOMOPOLYMER;
    job.rptsingle(srch.get(), 0);
    EXPECT_EQ(job.text, "\nQuery=@rep\nLength=12\nNo significant similarity found. Homopolymer read.\n");
}

TEST_F(Writers, LongLinesGrowTheFormatBuffer) {
    rptNative job(&par->index, par.get(), &stats);
    std::string big(3000, 'x');
    job.rptprintf("%s|%d", big.c_str(), 7);
    EXPECT_EQ(job.text, big + "|7");
    // 3002 characters and the terminator need 3003 bytes; 4096 is the next power of two.
    EXPECT_EQ(job.fmtsize, 4096);
}

TEST_F(Writers, SamHeaderLines) {
    rptSAM main(&par->index, par.get(), &stats);
    main.hdrfile = nullptr;  // keep the run log out of the test output
    FILE *tmp = tmpfile();
    int saved = dup(1);
    // The header goes to descriptor 1, not to text, so that is pointed at a temporary file.
    // Flushing before each switch sends earlier buffered output to the real stdout and the header
    // lines to the file.
    fflush(stdout);
    dup2(fileno(tmp), 1);
    char *argv[] = {const_cast<char *>("teskalign"), const_cast<char *>("-o"), const_cast<char *>("SAM")};
    main.rptheader(3, argv, 3, 9, "teskalign");
    main.rptindexinfo();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // Descriptor 1 shared its file offset with tmp, so reading would otherwise start at the end.
    rewind(tmp);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    fclose(tmp);
    auto l = lines(out);
    ASSERT_EQ(l.size(), 4u) << out;
    EXPECT_EQ(l[0], "@HD\tVN:1.0\tSO:unsorted");
    EXPECT_EQ(l[1], "@PG\tID:teskalign\tPN:teskalign\tVN:V3.09.04\tCL:teskalign -o SAM");
    // The prefix stops before the M5 value. chr1 takes AS from its FASTA line; the second sequence
    // has none there and shows the index file's name.
    EXPECT_EQ(l[2].rfind("@SQ\tSN:chr1\tLN:3000\tAS:asm1\tM5:", 0), 0u) << l[2];
    EXPECT_EQ(l[3].rfind("@SQ\tSN:" + kLongName + "\tLN:3000\tAS:ref.kdx\tM5:", 0), 0u) << l[3];
}

#endif
