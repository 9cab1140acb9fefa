// The read object: decoding by format, trimming and clipping, statistics,
// filters, score scale, reverse complement, sub-reads and base calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "core/base/iubcodes.h"
#include "core/input/ctxentropy.h"
#include "core/input/nawm.h"
#include "core/input/prbcalibrate.h"
#include "core/input/qualtables.h"
#include "core/input/teskparam.h"
#include "index/kdx_fixture.h"

namespace {

// Feeds records to a nawm object and checks the letters, penalties and per-position statistics
// that come out. A test sets its options in a prep, whose teskparam the read points to, then loads
// a record with a setread call and prepares it with setwm; only after that are seq, pe and stat
// read. Reverse complements and sub-reads are further nawm objects filled from a prepared one and
// given the same param. The context tests also write a small index file and load it before the
// read is prepared. The four constants are one-bit base codes, so an ambiguity code is their OR: A
// or G is 5, and N is 15.
const int A = 1, C = 2, G = 4, T = 8;

// The read keeps a plain pointer to the parameters. Members are destroyed in reverse order, so the
// read goes before the parameters it points to.
struct prep {
    std::unique_ptr<teskparam> P = std::make_unique<teskparam>(nullptr);
    std::unique_ptr<nawm> r = std::make_unique<nawm>();
    // The format is fixed here because fastq() and fasta() don't set it: a test that calls fasta()
    // has to pass FMT_FA itself.
    explicit prep(int format = FMT_STDFQ) {
        P->readFormat = format;
        r->param = P.get();
    }
    // Quality characters are taken with offset 33, so '!' is quality 0. The returned reference is
    // to the read owned by this prep: a second call refills the same object, and the reference
    // ends with the prep.
    nawm &fastq(const std::string &s, const std::string &q, bool paired = false) {
        r->setreadFASTQ(s, q, 33);
        r->setwm(paired);
        return *r;
    }
    // Prepares the read as a single one, so an adapter set beforehand is stripped.
    nawm &fasta(const std::string &s) {
        r->setreadFASTA(s);
        r->setwm(false);
        return *r;
    }
    // Stores the adapter both as letters and as base codes, one byte per letter. The codes are
    // cleared first, so a second call replaces the adapter instead of extending it.
    void adapter(const std::string &a) {
        P->adapterCount = 1;
        P->adapter[0] = a;
        P->adapterCodes[0].clear();
        for (char c : a) P->adapterCodes[0] += char(iub.codeOf(c));
    }
};

// Forty bases without a long run or a short repeat. Filters relies on this when it expects the
// read to pass the dinucleotide test, and the trimming cases rely on it holding no adapter.
const std::string READ40 = "GATTACAGCTTGCAGTCCATGGCATTCGACTGTCGATTGC";

// ---- decoding ----

TEST(Nawm, FastqDecodingGivesPhredPenalties) {
    prep p;
    nawm &r = p.fastq("ACGT", "I5+#");
    EXPECT_EQ(r.length, 4);
    EXPECT_EQ(r.phredQual, "I5+#");
    // the called base costs 0 after normalisation; the others the mismatch excess
    const int q[4] = {40, 20, 10, 2};
    // The characters I, 5, + and # are 73, 53, 43 and 35; less 33 they give the qualities 40, 20,
    // 10 and 2.
    for (int i = 0; i < 4; i++) {
        const int code = iub.codeOf("ACGT"[i]);
        const int want = qualityTables.phredMismatch[q[i]] - qualityTables.phredMatch[q[i]];
        EXPECT_EQ(r.pe(code, i), 0) << i;
        // Picks some base other than the called one: C where the read has A, and A elsewhere.
        EXPECT_EQ(r.pe(code == A ? C : A, i), want) << i;
        // minpen keeps what normalisation subtracted, so pe plus minpen gives back the raw penalty
        // of a base.
        EXPECT_EQ(r.stat(i).minpen, qualityTables.phredMatch[q[i]]) << i;
        // Row 0 stands for no base at all and holds 255 at positions inside the read.
        EXPECT_EQ(r.pe(0, i), 255);
    }
}

// Reads long enough to be decoded in blocks, with blocks of bases only and
// blocks holding an N, an ambiguity code or a character without a code, each
// position against the per-base definition.
TEST(Nawm, LongFastqReadsDecodeAsEachBaseDefines) {
    std::mt19937 rng(11);
    const std::string common = "ACGTacgt", rare = "NnRy-u.*";
    for (int trial = 0; trial < 60; trial++) {
        prep p;
        // A read here has at most 200 bases, so 1000 low ones can't occur, and no share of them
        // can reach 2.
        p.P->polyCount = 1000;  // counting on, the filters never firing
        p.P->polyFraction = 2;
        p.P->polyQuality = 10 + int(rng() % 30);
        p.P->polyFractionQuality = 10 + int(rng() % 30);
        const int n = 1 + int(rng() % 200);
        // Even trials hold plain bases only; in odd ones about one character in 24 comes from the
        // rare set, so blocks of both kinds arise.
        const bool clean = trial % 2 == 0;
        std::string bases, quals;
        for (int i = 0; i < n; i++) {
            bases += !clean && rng() % 24 == 0 ? rare[rng() % rare.size()] : common[rng() % common.size()];
            quals += char(33 + rng() % 94);  // every quality character '!' to '~'
        }
        nawm &r = p.fastq(bases, quals);
        ASSERT_EQ(r.length, n);
        EXPECT_EQ(r.phredQual, quals);
        int first20 = 0, all = 0;
        for (int i = 0; i < n; i++) {
            // A character with code 0 is stored as N and decoded as code 15. A character that has
            // a code keeps its spelling in seq, lower case included.
            int code = iub.codeOf(bases[size_t(i)]);
            const char letter = code == 0 ? 'N' : bases[size_t(i)];
            if (code == 0) code = 15;
            ASSERT_EQ(r.seq[size_t(i)], letter) << i;
            // For the low-quality counters an N has quality 2 whatever its character says, while
            // phredQual keeps the original character.
            const int q = quals[size_t(i)] - 33, cq = letter == 'N' || letter == 'n' ? 2 : q;
            // This counter covers positions 0 to 19 only; the next one runs over the whole read
            // and has a threshold of its own.
            first20 += i <= 19 && cq < p.P->polyQuality;
            all += cq < p.P->polyFractionQuality;
            const iubrec &rec = iubcodes::rec[code];
            int raw[4];
            // A plain base takes its penalties from the Phred tables, with the quality held at 60:
            // '~' is 126 - 33 = 93 and is looked up as 60. An ambiguity code takes them from its
            // record's scores, and its quality plays no part.
            for (int m = 0; m < 4; m++) {
                if (rec.nbases == 1)
                    raw[m] = rec.base[0] == m ? qualityTables.phredMatch[std::min(q, 60)]
                                              : qualityTables.phredMismatch[std::min(q, 60)];
                else raw[m] = qualityTables.solexaMatch(rec.score[m]);
            }
            const int least = std::min(std::min(raw[0], raw[1]), std::min(raw[2], raw[3]));
            ASSERT_EQ(r.stat(i).minpen, least) << i;
            // Turns the index 0 to 3 into the one-bit code 1, 2, 4 or 8 that pe expects.
            for (int m = 0; m < 4; m++) ASSERT_EQ(r.pe(1 << m, i), raw[m] - least) << "base " << m << " at " << i;
        }
        EXPECT_EQ(r.basesCounted, n);
        EXPECT_EQ(r.lowQualFirst20, first20);
        EXPECT_EQ(r.lowQualAll, all);
    }
}

TEST(Nawm, QualityErrorsEndTheProgram) {
    // EXPECT_EXIT runs its statement in a child process, so the exit doesn't end the test program.
    // The expected text is a regular expression: the plus is escaped to stand for itself, and "@?"
    // matches with or without the @.
    prep p;
    EXPECT_EXIT(p.fastq("ACGTA", "IIII"), testing::ExitedWithCode(255),
                "End of quality string reached before end of read sequence.\n@?\nACGTA\n\\+\nIIII");
    prep p64(FMT_ILMFQ);
    // With offset 64 the '!' gives 33 - 64 = -31, which is below any valid quality. Loading
    // succeeds; the check is made in setwm.
    p64.r->setreadFASTQ("ACGT", "hh!h", 64);
    EXPECT_EXIT(p64.r->setwm(false), testing::ExitedWithCode(255),
                "Base quality out of range for file format. Please specify file format with -F option.");
    // the same inside a long read: the first bad base ends it
    const std::string bases(40, 'A');
    std::string quals(40, 'I');
    // A space is 32, so its quality is -1. At position 21 it lies beyond the first 16 bases.
    quals[21] = ' ';
    prep pl;
    pl.r->setreadFASTQ(bases, quals, 33);
    EXPECT_EXIT(pl.r->setwm(false), testing::ExitedWithCode(255), "Base quality out of range for file format.");
    prep ps;
    // 37 qualities for 40 bases: the string runs out in the last few positions, not at a round
    // block boundary.
    ps.r->setreadFASTQ(bases, std::string(37, 'I'), 33);
    EXPECT_EXIT(ps.r->setwm(false), testing::ExitedWithCode(255),
                "End of quality string reached before end of read sequence.");
}

TEST(Nawm, LongReadsAreCutBeforeAnythingElse) {
    prep p;
    // The limit applies to bases and qualities alike, so the two strings stay the same length: ten
    // of each become five.
    p.P->maxReadLength = 5;
    nawm &r = p.fastq("ACGTACGTAC", "IIIIIIIIII");
    EXPECT_EQ(r.length, 5);
    EXPECT_EQ(r.seq, "ACGTA");
    EXPECT_EQ(r.phredQual, "IIIII");
}

TEST(Nawm, FastaReadsUsePhred30) {
    prep p(FMT_FA);
    nawm &r = p.fasta("ACGT");
    EXPECT_TRUE(r.phredQual.empty());
    EXPECT_EQ(r.pe(A, 3), qualityTables.phredMismatch[30] - qualityTables.phredMatch[30]);
    // A read without qualities adds nothing to the counters behind the polyclonal filters.
    EXPECT_EQ(r.basesCounted, 0);
    // unaligned BAM and TSV records without qualities are prepared the same way
    prep b(FMT_BAM);
    b.r->setreadFASTA("ACGT");
    b.r->setwm(false);
    EXPECT_EQ(b.r->pe(A, 3), r.pe(A, 3));
    EXPECT_TRUE(b.r->phredQual.empty());
}

TEST(Nawm, CalibrationTablesGivePenaltiesAndQualities) {
    prep p(FMT_FA);
    auto cal = std::make_unique<prbcalibrate>();
    p.P->calibrate = true;
    // The parameters get a plain pointer; cal stays the owner and has to live until the read has
    // been prepared.
    p.P->calibration[0] = cal.get();
    // FASTA bases are looked up at quality 30: position 1, read base C
    int32_t *rec = cal->record(1, 30, 1);
    // Penalties for A, C, G and T, in that order. The read base C costs 0, so nothing is
    // subtracted and the values appear unchanged in pe.
    const int32_t pens[4] = {17, 0, 23, 9};
    for (int m = 0; m < 4; m++) rec[prbcalibrate::PENALTY + m] = pens[m];
    rec[prbcalibrate::QUALITY] = 27;
    nawm &r = p.fasta("ACN");
    // Position 0 is left out because its record was not filled in. Position 1 gives 27 + 33 = 60,
    // the character '<'; the N at position 2 keeps quality 30, written as '?' (63).
    EXPECT_EQ(r.calQual.substr(1), std::string(1, char(27 + 33)) + "?");
    // normalised by the smallest penalty, here 0
    EXPECT_EQ(r.pe(A, 1), 17);
    EXPECT_EQ(r.pe(G, 1), 23);
    EXPECT_EQ(r.pe(T, 1), 9);
}

TEST(Nawm, AmbiguousLettersTakeIubPenalties) {
    prep p;
    p.P->polyCount = 0;
    // The threshold lies just above 2, the quality an N counts with. The other three bases have
    // quality 40, so the N alone is counted.
    p.P->polyQuality = 3;
    nawm &r = p.fastq("ANRA", "IIII");
    // N with quality I still counts as a quality-2 base for the polyclonal counters
    EXPECT_EQ(r.lowQualFirst20, 1);
    // R (A or G) gets penalties from the IUB scores whatever its quality
    EXPECT_EQ(r.pe(A, 2), r.pe(G, 2));
    // C is not part of R, so a cost is left after normalisation, while A and G tie.
    EXPECT_GT(r.pe(C, 2), 0);
    EXPECT_EQ(r.phredQual[2], 'I');
}

TEST(Nawm, SolexaQualities) {
    prep p(FMT_SLXFQ);
    // With offset 64, 'h' is 104 - 64 = 40 and ';' is -5. 64 + 70 = 134 lies beyond '~', so 126 is
    // used, which gives 62.
    p.r->setreadSLXFQ("ACGT", std::string("h") + char(64 + 70 > 126 ? 126 : 64 + 70) + ";;");
    p.r->setwm(false);
    EXPECT_EQ(p.r->phredQual[0], 'I');                                    // Solexa 40 is Phred 40
    EXPECT_EQ(p.r->phredQual[1], char(qualityTables.solexaToPhred(60)));  // 62 taken as 60
}

TEST(Nawm, NumericQualitiesClampNegativeValues) {
    prep p(FMT_FAQUAL);
    // Numbers may be separated by a space or a line break. 40 becomes 'I', -7 is raised to 0 and
    // becomes '!', and 20 becomes '5'.
    p.r->setreadFASTAQUAL("ACG", "40 -7\n20");
    p.r->setwm(false);
    EXPECT_EQ(p.r->phredQual, std::string("I!5"));
    prep e(FMT_FAQUAL);
    // Two numbers for three bases: the shortage is reported by setwm, with the same message as for
    // FASTQ.
    e.r->setreadFASTAQUAL("ACG", "40 20");
    EXPECT_EXIT(e.r->setwm(false), testing::ExitedWithCode(255), "End of quality string");
}

TEST(Nawm, PrbScoresCallTheBases) {
    prep sym(FMT_SYMPRB);
    // groups of four characters (A, C, G, T scores + 64); the incomplete last group is ignored
    sym.r->setreadSYMPRB(
        "h000"
        "0h00"
        "hh00"
        "hh");
    sym.r->setwm(false);
    EXPECT_EQ(sym.r->seq, "ACM");
    EXPECT_EQ(sym.r->length, 3);
    EXPECT_EQ(sym.r->phredQual[0], 'I');
    prep num(FMT_PRB);
    // Twelve numbers give three bases, whatever mix of spaces, tabs and line breaks separates
    // them. In the last group the four scores are equal, so no base wins and the call is N.
    num.r->setreadPRB("40 -40 -40 -40\t-40 -40 -40 40  -40 -40 -40 -40\n");
    num.r->setwm(false);
    EXPECT_EQ(num.r->seq, "ATN");
    // a position whose best base costs 30 is fully uncertain
    EXPECT_EQ(num.r->stat(2).minpen, 30);
    EXPECT_EQ(num.r->stat(2).unc, 96);
    // normalising never wraps: the N penalty stays 0, not 6 - 30 modulo 256
    EXPECT_EQ(num.r->pe(15, 2), 0);
    // 6 - 30 modulo 256 would be 232, so the bound of 100 catches a wrapped value in any of these
    // rows.
    for (int c = 1; c < 16; c++) EXPECT_LT(num.r->pe(c, 2), 100) << c;
}

TEST(Nawm, QcFlagByFormat) {
    prep q(FMT_QSEQ);
    // In this format the flag is the last field of the name: 1 passes and 0 fails. setqcflag needs
    // the name only, so no bases are loaded.
    q.r->name = "@M1_7_3_11_1201_1975_0/1 1";
    q.r->setqcflag();
    EXPECT_TRUE(q.r->qcPass);
    q.r->name = "@M1_7_3_11_1201_1975_0/1 0";
    q.r->setqcflag();
    EXPECT_FALSE(q.r->qcPass);
    prep i(FMT_ILM18);
    // Here the second field after the space decides, and its sense is the other way round: Y marks
    // a read that was filtered out, N one that passed.
    i.r->name = "@M1:1:FC:1:1:1:1 1:Y:0:1";
    i.r->setqcflag();
    EXPECT_FALSE(i.r->qcPass);
    i.r->name = "@M1:1:FC:1:1:1:1 1:N:0:1";
    i.r->setqcflag();
    EXPECT_TRUE(i.r->qcPass);
}

// ---- trimming and clipping ----

struct trimcase {
    const char *what;
    // Sets the options of the case; it has to run before the read is prepared, since trimming
    // happens during preparation.
    std::function<void(prep &)> set;
    std::string seq, qual;  // empty qual: FASTA
    std::string want;
    // Bases removed at the 5' and the 3' end. In each case the length of seq less both counts
    // equals the length of want.
    int trim5, clip3;
    std::string barcode;
};

TEST(Nawm, TrimmingAndClipping) {
    const std::string adapter = "AGATCGGAAGAGCACACGTC";
    const std::string I40(60, 'I');
    // Returns a function that holds its own copy of q, because the argument is gone by the time
    // the case runs.
    auto H = [](int q) {
        return [q](prep &p) {
            p.P->hardClip = true;
            p.P->hardClipQuality = q;
        };
    };
    // Keeps the pointer t and not a copy of the text, so the argument has to be a string literal,
    // which lives as long as the program.
    auto primer = [](const char *t, int min) {
        return [t, min](prep &p) {
            p.P->primerClip = true;
            p.P->primer[0].sequence = t;
            p.P->primer[0].minTrim = min;
        };
    };
    auto hp = [](prep &p) { p.P->trim3Homopolymer = true; };
    auto ad = [adapter](prep &p) { p.adapter(adapter); };
    const std::string bad10(10, '#'), good30(30, 'I');
    // GTCCATTGAGGA starts with GT, the last two bases of ACGT, so 2 bases go. CCCATTGAGGAT starts
    // with no part of the primer, yet minTrim 2 still takes two. Template letters N match any base
    // and are dropped, while bases under X move to molBarcode: GGGG TTAC ACGT loses all 12 and
    // yields TTAC. At the 3' end even a single base equal to the adapter's first is removed.
    const trimcase cases[] = {
        {"-H drops trailing N and Phred-2 bases", H(2), "ACGTNN", "IIII##", "ACGT", 0, 2, ""},
        {"-H 20 cuts at the first bad base", H(20), READ40, good30 + bad10, READ40.substr(0, 30), 0, 10, ""},
        {"-H on FASTA drops trailing N", H(2), "ACGTNNN", "", "ACGT", 0, 3, ""},
        {"-H keeps one base", H(2), "NNNN", "", "N", 0, 3, ""},
        {"--trim3HP keeps 16 A", hp, "GATTACAGCT" + std::string(16, 'A'), "", "GATTACAGCT" + std::string(16, 'A'), 0, 0,
         ""},
        {"--trim3HP removes 17 A", hp, "GATTACAGCT" + std::string(17, 'A'), "", "GATTACAGCT", 0, 17, ""},
        {"-5 ACGT,2 whole primer", primer("ACGT", 2), "ACGTGGCCATTG", "", "GGCCATTG", 4, 0, ""},
        {"-5 ACGT,2 primer suffix", primer("ACGT", 2), "GTCCATTGAGGA", "", "CCATTGAGGA", 2, 0, ""},
        {"-5 ACGT,2 no primer", primer("ACGT", 2), "CCCATTGAGGAT", "", "CATTGAGGAT", 2, 0, ""},
        {"-5 XXXXXXXX barcode", primer("XXXXXXXX", 0), "TTACGGCAGATTACAG", "", "GATTACAG", 8, 0, "TTACGGCA"},
        {"-5 NNNNXXXXACGT whole template", primer("NNNNXXXXACGT", 0), "GGGGTTACACGTCCATTGAG", "", "CCATTGAG", 12, 0,
         "TTAC"},
        {"-5 NNNNXXXXACGT suffix only", primer("NNNNXXXXACGT", 0), "ACGTTTTTTTTTGAGGAT", "", "TTTTTTTTGAGGAT", 4, 0,
         ""},
        {"-a adapter in the last 10 bases", ad, READ40.substr(0, 30) + adapter.substr(0, 10), I40.substr(0, 40),
         READ40.substr(0, 30), 0, 10, ""},
        {"-a adapter's first 3 bases at the end", ad, READ40.substr(0, 30) + "AGA", I40.substr(0, 33),
         READ40.substr(0, 30), 0, 3, ""},
        {"-a last base equals the adapter's first", ad, READ40.substr(0, 30) + "A", I40.substr(0, 31),
         READ40.substr(0, 30), 0, 1, ""},
        {"-a no adapter", ad, READ40.substr(0, 30) + "TT", I40.substr(0, 32), READ40.substr(0, 30) + "TT", 0, 0, ""},
    };
    for (const trimcase &c : cases) {
        SCOPED_TRACE(c.what);
        // A new prep for each case keeps the options of one from acting on the next.
        prep p(c.qual.empty() ? FMT_FA : FMT_STDFQ);
        c.set(p);
        nawm &r = c.qual.empty() ? p.fasta(c.seq) : p.fastq(c.seq, c.qual);
        EXPECT_EQ(r.seq, c.want);
        EXPECT_EQ(r.length, int(c.want.size()));
        EXPECT_EQ(r.trim5count, c.trim5);
        EXPECT_EQ(r.clip3count, c.clip3);
        EXPECT_EQ(r.molBarcode, c.barcode);
        // Compared over its own length: seqUntrimmed has to begin where the input begins, however
        // long it is.
        EXPECT_EQ(r.seqUntrimmed, c.seq.substr(0, r.seqUntrimmed.size()));
    }
}

TEST(Nawm, HardClippedBasesLeaveThePolyclonalCounters) {
    prep p;
    p.P->hardClip = true;
    p.P->polyFraction = 0.5f;
    p.P->polyFractionQuality = 20;
    nawm &r = p.fastq("ACGTNN", "IIII##");
    // Without clipping, the two N bases would count too, giving 6 bases and 2 below quality 20.
    EXPECT_EQ(r.basesCounted, 4);
    EXPECT_EQ(r.lowQualAll, 0);
}

TEST(Nawm, PairMemberPreparedAgainKeepsItsTrimmingAndQualities) {
    prep p;
    p.P->primerClip = true;
    p.P->primer[0].sequence = "ACGT";
    p.adapter("AGATCGGAAGAGCACACGTC");
    // 4 primer bases, 26 of the insert and the first 10 of the adapter: 40 in all.
    const std::string s = "ACGT" + READ40.substr(0, 26) + "AGATCGGAAG";
    std::string q;
    // 7 and 40 have no common factor, so the 40 positions get 40 different characters, '#' to 'J'.
    // A quality string shifted by even one base would show.
    for (size_t i = 0; i < s.size(); i++) q += char('#' + (i * 7) % 40);
    nawm &r = p.fastq(s, q, true);  // as a pair member: no adapter stripping
    EXPECT_EQ(r.trim5count, 4);
    EXPECT_EQ(r.phredQual, q.substr(4));
    const uint8_t t0 = r.pe(T, 3);
    // Preparing the same record again as a single read strips the adapter, leaving 26 bases. The
    // primer must not be looked for a second time, or trim5count and the qualities would move.
    r.setwm(false);  // single: adapter stripped, trimming not repeated
    EXPECT_EQ(r.trim5count, 4);
    EXPECT_EQ(r.seq, READ40.substr(0, 26));
    EXPECT_EQ(r.phredQual, q.substr(4, 26));  // each base keeps its own quality
    EXPECT_EQ(r.pe(T, 3), t0);
    // Going back to pair mode doesn't restore the bases that were stripped.
    r.setwm(true);  // and again as a pair member: the length stays
    EXPECT_EQ(r.length, 26);
}

// ---- statistics, filters, score scale ----

TEST(Nawm, Filters) {
    {  // 50 A's at Phred 40 fail the homopolymer filter
        prep p;
        p.P->homopolymerFilter = 20;
        nawm &r = p.fastq(std::string(50, 'A'), std::string(50, 'I'));
        EXPECT_TRUE(r.homopolymerFail);
        EXPECT_EQ(r.hlimitScore, 0);
    }
    {  // a dinucleotide repeat aligns to its pattern
        // The filter is on by default, as this prep sets no options; a value of 0 turns it off, as
        // the third read shows.
        prep p;
        std::string s;
        for (int i = 0; i < 20; i++) s += "AC";
        EXPECT_TRUE(p.fastq(s, std::string(40, 'I')).repeatFail);
        prep q;
        EXPECT_FALSE(q.fastq(READ40, std::string(40, 'I')).repeatFail);
        prep off;
        off.P->dinucleotideFilter = 0;
        EXPECT_FALSE(off.fastq(s, std::string(40, 'I')).repeatFail);
    }
    for (int low : {2, 3}) {  // -p 3,20
        prep p;
        p.P->polyCount = 3;
        p.P->polyQuality = 20;
        std::string q(30, 'I');
        // Puts quality 10 at positions 2, 7 and, for the second round, 12, all within the first 20
        // bases. Two low bases pass; the third reaches the limit.
        for (int i = 0; i < low; i++) q[size_t(2 + 5 * i)] = '+';
        EXPECT_EQ(p.fastq(READ40.substr(0, 30), q).polyclonalFail, low == 3) << low;
    }
}

TEST(Nawm, AllNRead) {
    prep p;
    nawm &r = p.fastq("NNNN", "IIII");
    for (int i = 0; i < 4; i++) {
        // An N leaves the four bases equally likely, which gives the highest uncertainty, 96. The
        // penalty 6 is taken out by normalisation, so code 15 costs 0.
        EXPECT_EQ(r.stat(i).minpen, 6);
        EXPECT_EQ(r.pe(15, i), 0);
        EXPECT_EQ(r.stat(i).unc, 96);
    }
}

TEST(Nawm, ScoreScale) {
    std::string s;
    for (int i = 0; i < 3; i++) s += READ40;
    s.resize(100);
    const std::string q(100, 'I');
    prep pair;
    nawm &r = pair.fastq(s, q, true);
    // The scale depends on how the read is prepared: the same 100 bases get 3 as a pair member,
    // but 1 as a single read or with mirna set.
    EXPECT_EQ(r.scale, 3);
    EXPECT_EQ(r.gapOpenScaled, 13);
    EXPECT_EQ(r.gapExtendScaled, 2);
    // In spen and pen, position 0 lies 32 bytes into a row, whereas pe adds that offset itself.
    // The scaled value is rounded to nearest: 40 / 3 gives 13 and 41 / 3 gives 14.
    EXPECT_EQ(r.spen[T][32 + 0], uint8_t(float(r.pe(T, 0)) / 3.0f + 0.5));
    prep single;
    EXPECT_EQ(single.fastq(s, q).scale, 1);
    prep mir;
    mir.P->mirna = true;
    nawm &m = mir.fastq(s, q, true);
    EXPECT_EQ(m.scale, 1);
    for (int c = 0; c < 16; c++)
        for (int i = 0; i < 100; i++) ASSERT_EQ(m.spen[c][i + 32], m.pen[c][i + 32]);
}

TEST(Nawm, ShorterRecordsClearWhatLongerOnesLeft) {
    prep p;
    // The same read object takes 40 bases and then 4, so positions 4 to 39 hold old values unless
    // preparation clears them.
    p.fastq(READ40, std::string(40, 'I'));
    nawm &r = p.fastq("ACGT", "IIII");
    // Row 0 is cleared as well: past the end it holds 0, not the 255 it has inside the read.
    for (int i = 4; i < 40; i++)
        for (int c = 0; c < 16; c++) ASSERT_EQ(r.pe(c, i), 0) << i;
    EXPECT_EQ(r.stat(30).unc, 96);
    EXPECT_EQ(r.cleanLength, 4);
}

// ---- reverse complement, sub-reads, calls ----

TEST(Nawm, ReverseComplement) {
    prep p;
    nawm &f = p.fastq("ACGTN", "I?5+#");
    // Set by hand to show that the clip count changes ends: bases cut from the 3' end of f are
    // missing at the 5' end of its reverse complement.
    f.clip3count = 3;
    nawm rv;
    rv.param = p.P.get();
    rv.setreverse(f);
    EXPECT_EQ(rv.seq, "NACGT");
    EXPECT_EQ(rv.phredQual, "#+5?I");
    EXPECT_EQ(rv.trim5count, 3);
    EXPECT_EQ(rv.strand, 1);
    // Both the code and the position are mirrored: the cost of A at position 4 of rv is the cost
    // of T at position 0 of f.
    for (int c = 1; c < 16; c++)
        for (int i = 0; i < 5; i++)
            ASSERT_EQ(rv.pe(c, i), f.pe(iubcodes::rec[c].complementCode, 4 - i)) << c << " " << i;
    EXPECT_EQ(rv.stat(0).unc, f.stat(4).unc);
    // At the last position the running sum is the total over the read, which is the same in either
    // direction.
    EXPECT_EQ(rv.stat(4).uncSum, f.stat(4).uncSum);
}

TEST(Nawm, SubReads) {
    std::string s = READ40 + READ40 + READ40.substr(0, 20);
    std::string q;
    // Qualities 4 to 39, repeating only after 36 bases, so a sub-read taken from the wrong place
    // would have other penalties.
    for (size_t i = 0; i < s.size(); i++) q += char('%' + (i * 11) % 36);
    prep p;
    nawm &r = p.fastq(s, q);
    nawm sub;
    sub.param = p.P.get();
    // The range is half open: 0 to 20 gives 20 bases, and 30 to 50 below gives bases 30 to 49.
    sub.setsubread(r, 0, 20);
    EXPECT_EQ(sub.length, 20);
    // Adding minpen back compares the raw penalties, so the check holds however each read was
    // normalised.
    for (int i = 0; i < 20; i++)
        for (int c : {A, C, G, T}) ASSERT_EQ(sub.pe(c, i) + sub.stat(i).minpen, r.pe(c, i) + r.stat(i).minpen);
    // Refills the same object from another range; the result has to equal that of preparing those
    // 20 bases on their own.
    sub.setsubread(r, 30, 50);
    prep direct;
    nawm &d = direct.fastq(s.substr(30, 20), q.substr(30, 20));
    for (int i = 0; i < 20; i++)
        for (int c = 0; c < 16; c++) ASSERT_EQ(sub.pe(c, i), d.pe(c, i)) << c << " " << i;
    EXPECT_EQ(sub.seq, s.substr(30, 20));
}

TEST(Nawm, BaseCallsAndFindseq) {
    prep p;
    nawm &r = p.fastq("TTTTTACGTTTTT", std::string(13, 'I'));
    int best = 0;
    EXPECT_EQ(r.findseq("ACGT", best), 5);
    // The position follows the five leading T's. Four matching bases score below zero.
    EXPECT_EQ(best, -24);
    // A sequence that isn't found gives the read length, 13, one past the last position.
    EXPECT_EQ(r.findseq("GGCC", best), 13);
    // pe returns a reference, so the penalties are written directly. A and C tie at the lowest
    // cost and give M; four equal costs give N even though none of them is 0.
    r.length = 2;
    r.pe(A, 0) = 0, r.pe(C, 0) = 0, r.pe(G, 0) = 30, r.pe(T, 0) = 30;
    for (int c : {A, C, G, T}) r.pe(c, 1) = 7;
    std::string calls;
    EXPECT_EQ(r.basecalls(calls), "MN");
}

TEST(Nawm, TranscriptOfMatchesKeepsTheFullSpan) {
    prep p;
    nawm &r = p.fastq(READ40.substr(0, 10), std::string(10, 'I'));
    cliprecord clip;
    // Ten bars are ten matches, so nothing is clipped: end is one past the last base, and the span
    // 0 to 10 covers the read.
    scoretranscript(r, "||||||||||", clip, *p.P);
    EXPECT_EQ(clip.first, 0);
    EXPECT_EQ(clip.end, 10);
    EXPECT_EQ(clip.dropped, 0);
}

}  // namespace

namespace {

// Context statistics need an index: a hand-made k = 6 image whose hash table
// gives every 6-mer bucket the count chosen by the caller (or every 2-base
// prefix, all in its first bucket), with noffsets positions (which sets how
// many bases of context the statistics take).
struct indexfile {
    std::string path;
    // The first two bases are the top 4 of a 6-mer's 12 bits, so prefix y owns the 256 buckets
    // from 256 * y on. Its whole count goes into the first: AC is 1 and fills bucket 256. Sums
    // over the prefix then equal the caller's count.
    indexfile(const std::function<uint32_t(int)> &countOf2mer)
        : indexfile([&countOf2mer](int b) { return b % 256 == 0 ? countOf2mer(b / 256) : 0u; }, 0) {}
    indexfile(const std::function<uint32_t(int)> &countOf6mer, int64_t noffsets) {
        // Starts from a complete image of a tiny sequence, so that only the header field, the
        // positions and the hash table have to be changed.
        auto img = kdxImage({{"chr1", "ACGTACGTACGTTTGACCA"}});
        ksheader h;
        memcpy(&h, img.data(), sizeof h);
        h.noffsets[0] = noffsets;
        memcpy(img.data(), &h, sizeof h);
        // The header takes 360 bytes and the hash table 4097 entries of 4 bytes; the positions
        // follow, 4 bytes each. Zeros will do here, as the tests use the counts and not the
        // positions.
        img.insert(img.begin() + 360 + 4 * 4097, size_t(4 * noffsets), uint8_t(0));
        // Taken after the insert, which may move the buffer and would leave an earlier pointer
        // dangling.
        uint32_t *khash = reinterpret_cast<uint32_t *>(img.data() + 360);
        // An entry holds the start of its bucket, so a count is the difference to the next entry:
        // counts 3, 0, 5 give 0, 3, 3, 8. The extra entry at 4096 closes the last bucket.
        uint32_t total = 0;
        for (int b = 0; b < 4096; b++) {
            khash[b] = total;
            total += countOf6mer(b);
        }
        khash[4096] = total;
        // Has to follow the last change to the image, since the checksum is taken over the
        // finished bytes.
        kdxSetChecksum(img);
        // mkstemp writes the chosen name over the X's, so this is a writable array, and path is
        // copied from it afterwards.
        char name[] = "/tmp/nawm_ctx_XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        EXPECT_EQ(write(fd, img.data(), img.size()), ssize_t(img.size()));
        close(fd);
    }
    // Tests declare the index file before the prep that maps it, so the parameters are gone by the
    // time the file is removed.
    ~indexfile() { unlink(path.c_str()); }
};

TEST(NawmContext, ReverseComplementStatisticsAndTheirSums) {
    // a count per 2-mer, so that the redundancy differs from base to base
    indexfile f([](int y) { return 40u * uint32_t(y * y + 1); });
    prep p;
    p.P->index.load("test", f.path.c_str(), {.useMmap = true});
    const std::string bases = "GATTACAGCTTGCAGTCNATGGCATTCGA";
    std::string quals;
    for (size_t i = 0; i < bases.size(); i++) quals += char('#' + (i * 7) % 40);
    nawm &r = p.fastq(bases, quals);
    const int L = r.length;
    nawm rv;
    rv.param = p.P.get();
    rv.setreverse(r);
    int64_t unc = 0, minpen = 0, ctx = 0;
    for (int i = 0; i < L; i++) {
        // Position i of the reverse complement is position L - 1 - i of the read, and its own
        // statistics carry over unchanged.
        const posstat &o = r.stat(L - 1 - i), &st = rv.stat(i);
        ASSERT_EQ(st.unc, o.unc) << i;
        ASSERT_EQ(st.minpen, o.minpen) << i;
        ASSERT_EQ(st.subpen, o.subpen) << i;
        ASSERT_EQ(st.ctxpen[0], o.ctxpen[0]) << i;
        ASSERT_EQ(st.occ[0], o.occ[0]) << i;
        unc += o.unc;
        minpen += o.minpen;
        ctx += o.ctxpen[0];
        // The sums are not mirrored: they run from the start of the reverse complement and are
        // built up here in that order.
        ASSERT_EQ(st.uncSum, unc) << i;
        ASSERT_EQ(st.minpenSum, minpen) << i;
        ASSERT_EQ(st.ctxpenSum[0], ctx) << i;
    }
    // past the end: unknown bases for the uncertainty sums, redundancy 12 and
    // the last occurrence for the context
    for (int i = L; i < L + 19; i++) {
        unc += 96;
        minpen += 6;
        ASSERT_EQ(rv.stat(i).uncSum, unc) << i;
        ASSERT_EQ(rv.stat(i).minpenSum, minpen) << i;
    }
    for (int i = L; i < L + 6; i++) {
        ctx += 12;
        ASSERT_EQ(rv.stat(i).ctxpenSum[0], ctx) << i;
        ASSERT_EQ(rv.stat(i).occ[0], rv.stat(L - 1).occ[0]) << i;
    }
}

TEST(NawmContext, FrequencyBinsByReciprocalEqualTheQuotient) {
    for (int64_t o = 1; o <= 4200; o++) {
        const frequencyBins bin(o);
        // The range goes one step beyond both ends. A count of -1 gives a negative value, held at
        // 0; a count equal to the total gives slightly more than 127, held at 127.
        for (int64_t c = -1; c <= o; c++) {
            // For example, 1 of 4 gives 1.25 * 127 / 4 = 39.7, so bin 40.
            const float r = float((double(c) + 0.25) * 127.0 / double(o));
            const int want = std::max(0, std::min(127, int(std::nearbyint(r))));
            ASSERT_EQ(bin(c), want) << c << " of " << o;
        }
    }
}

TEST(NawmContext, FourBinsAtOnceEqualTheBinsOneByOne) {
    for (int o = 1; o <= 4096; o++) {
        const frequencyBins bin(o);
        for (int c = 0; c < o; c += 4) {
            // _mm_store_si128 needs an address that is a multiple of 16.
            alignas(16) int32_t got[4];
            // In the last group the counts are held below the total: with o = 6 and c = 4 the four
            // are 4, 5, 5, 5.
            const int32_t c1 = std::min(c + 1, o - 1), c2 = std::min(c + 2, o - 1), c3 = std::min(c + 3, o - 1);
            _mm_store_si128(reinterpret_cast<__m128i *>(got), frequencyBins4(_mm_setr_epi32(c, c1, c2, c3), o));
            ASSERT_EQ(got[0], bin(c)) << c << " of " << o;
            ASSERT_EQ(got[1], bin(c1)) << c1 << " of " << o;
            ASSERT_EQ(got[2], bin(c2)) << c2 << " of " << o;
            ASSERT_EQ(got[3], bin(c3)) << c3 << " of " << o;
        }
    }
}

TEST(NawmContext, RedundancyAndOccurrenceFromTheIndex) {
    for (bool onlyAA : {true, false}) {
        SCOPED_TRACE(onlyAA ? "only AA occurs" : "every 2-mer occurs equally");
        indexfile f([onlyAA](int y) { return onlyAA ? (y == 0 ? 1000u : 0u) : 1000u; });
        prep p;
        p.P->index.load("test", f.path.c_str(), {.useMmap = true});
        nawm &r = p.fastq(std::string(20, 'A'), std::string(20, 'I'));
        // k-mer length 2 (a small index); a base of an AA k-mer is fully
        // predictable when only AA occurs, and not at all when all are equal
        const int64_t want = onlyAA ? 96 : 0, o = onlyAA ? 1004 : 4004;
        // When only AA occurs, the four counts are 1000, 0, 0, 0 and the total is 1000 + 4. The
        // bins are 127, 0, 0, 0, which leaves the full 96. When the counts are equal, the total is
        // 4004 and the four bins are 32, whose entropies add up to 96 and leave 0.
        for (int l = 0; l < 20; l++) {
            ASSERT_EQ(r.stat(l).ctxpen[0], want) << l;
            ASSERT_EQ(r.stat(l).ctxpenSum[0], want * (l + 1)) << l;
            // 22 bits are twice the 13 - 2 bases missing from a 13-mer. Both totals are far below
            // 2^22, so the result is 0.
            ASSERT_EQ(r.stat(l).occ[0], o / (1 << 22)) << l;
        }
        // past the read: 12 per position and the undivided occurrence
        EXPECT_EQ(r.stat(20).ctxpen[0], 12);
        EXPECT_EQ(r.stat(20).ctxpenSum[0], want * 20 + 12);
        EXPECT_EQ(r.stat(20).occ[0], o);
        nawm rv;
        rv.param = p.P.get();
        rv.setreverse(r);
        // Position 5 of 20 mirrors position 14.
        EXPECT_EQ(rv.stat(5).ctxpen[0], r.stat(14).ctxpen[0]);
        EXPECT_EQ(rv.stat(19).ctxpenSum[0], r.stat(19).ctxpenSum[0]);
    }
}

// The context statistics as the read object computed them position by
// position, one count at a time: the window of kk calls around each position
// (held inside the read), the four counts with that position's base varied,
// their bins and entropies.
TEST(NawmContext, StatisticsEqualThePositionByPositionDefinition) {
    std::mt19937 rng(5);
    // noffsets of 6401, 25601 and 409601 take 3, 4 and 6 bases of context
    for (const auto &[noffsets, kk] : {std::pair<int64_t, int>{6401, 3}, {25601, 4}, {409601, 6}}) {
        // about 200 per k-mer of kk bases, now and then above 4096
        const int64_t span = int64_t(1) << (2 * (6 - kk));
        std::vector<uint32_t> counts(4096);
        // One bucket in span gets about 200 on average, and a k-mer covers span buckets. A value
        // of 4100 takes a total above 4096, the largest one tested for the four-at-once bins.
        for (uint32_t &c : counts)
            c = rng() % uint32_t(50 * span) == 0 ? 4100 : rng() % uint32_t(span) == 0 ? rng() % 400 : 0;
        indexfile f([&counts](int b) { return counts[size_t(b)]; }, noffsets);
        prep p;
        p.P->index.load("test", f.path.c_str(), {.useMmap = true});
        // the count of the k-mer h of w bases
        auto count = [&](uint64_t h, int w) {
            // A k-mer of w bases is the common prefix of 4^(6 - w) neighbouring 6-mers, so its
            // count is a sum over that range: for w = 3 that is 64 buckets.
            const int64_t n = int64_t(1) << (2 * (6 - w));
            int64_t c = 0;
            for (int64_t b = int64_t(h) * n; b < int64_t(h + 1) * n; b++) c += counts[size_t(b)];
            return c;
        };
        // Lengths below, at and just above the window sizes, where the window is cut short or
        // touches both ends, then longer reads.
        for (int L : {1, 2, 3, 5, 6, 7, 8, 9, 16, 17, 40, 151}) {
            std::string bases, quals;
            for (int i = 0; i < L; i++) {
                bases += "ACGTACGTN"[rng() % 9];
                quals += char('#' + rng() % 40);
            }
            nawm &r = p.fastq(bases, quals);
            ASSERT_EQ(r.length, L);
            // calls from the normalised penalties: C, G or T alone (or with A)
            // free, else 0 (A)
            std::vector<uint64_t> call(static_cast<size_t>(L));
            for (int i = 0; i < L; i++) {
                const bool c = r.pe(C, i) == 0, g = r.pe(G, i) == 0, t = r.pe(T, i) == 0;
                // Two-bit calls. A tie with A alone goes to the other base, so A or G counts as G;
                // an N, free in all four rows, becomes A.
                call[size_t(i)] = c && !g && !t ? 1 : g && !c && !t ? 2 : t && !c && !g ? 3 : 0;
            }
            const int w = std::min(kk, L);
            int64_t sum = 0, lastO = 100;
            for (int l = 0; l < L; l++) {
                // The window starts w / 2 before the position but stays inside the read; shift
                // finds the position's base in it. With w = 4 and L = 10, position 5 gives start 3
                // and shift 2, and position 9 gives start 6 and shift 0.
                const int s = std::min(std::max(l - w / 2, 0), L - w), shift = 2 * (w - 1 - (l - s));
                uint64_t x = 0;
                for (int i = s; i < s + w; i++) x = (x << 2) | call[size_t(i)];
                // The total starts at 4, one for each base, so it isn't 0 for a k-mer that doesn't
                // occur.
                int64_t c[4], o = 4;
                for (int b = 0; b < 4; b++)
                    o += c[b] = count((x & ~(uint64_t(3) << shift)) | (uint64_t(b) << shift), w);
                const frequencyBins bin(o);
                int e = 0;
                for (int b = 0; b < 4; b++) e += ctxentropy::entropy(bin(c[b]));
                sum += 96 - e;
                // Kept undivided: positions past the end report this total itself, while those
                // inside the read report it shifted down.
                lastO = o;
                ASSERT_EQ(r.stat(l).ctxpen[0], 96 - e) << "kk " << kk << " L " << L << " at " << l;
                ASSERT_EQ(r.stat(l).ctxpenSum[0], sum) << "kk " << kk << " L " << L << " at " << l;
                // Divides by 4^(13 - w), the number of 13-mers that begin with a given w bases.
                ASSERT_EQ(r.stat(l).occ[0], o >> (2 * (13 - w))) << "kk " << kk << " L " << L << " at " << l;
            }
            for (int l = L; l < L + 6 + 3; l++) {
                sum += 12;
                ASSERT_EQ(r.stat(l).ctxpen[0], 12) << "L " << L << " past the end at " << l;
                ASSERT_EQ(r.stat(l).ctxpenSum[0], sum) << "L " << L << " past the end at " << l;
                ASSERT_EQ(r.stat(l).occ[0], lastO) << "L " << L << " past the end at " << l;
            }
        }
    }
}

}  // namespace
