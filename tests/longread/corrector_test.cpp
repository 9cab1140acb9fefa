#include "longread/corrector.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "longread/fastaref.h"
#include "support/scratch.h"

namespace {

// A short read aligned to a long read: CIGAR, bases, one quality for all,
// flag, insert size and the AS tag as raw bytes ("" for none).
struct readSpec {
    int32_t pos = 0;
    std::string cigar;
    std::string bases;
    uint8_t quality = 30;
    uint16_t flag = 0;
    int32_t tlen = 0;
    std::string as = std::string("ASC\0", 4);
};

std::vector<uint8_t> makeAlignment(const readSpec &s) {
    std::vector<uint32_t> ops;
    for (size_t i = 0; i < s.cigar.size();) {
        size_t used = 0;
        uint32_t len = uint32_t(std::stoul(s.cigar.substr(i), &used));
        i += used;
        ops.push_back(len << 4 | uint32_t(std::string("MIDNSHP=X").find(s.cigar[i++])));
    }
    const int32_t lseq = int32_t(s.bases.size());
    std::string body("sr\0", 3);
    body.append(reinterpret_cast<const char *>(ops.data()), ops.size() * 4);
    std::string packed(size_t(lseq + 1) / 2, '\0');
    for (int32_t i = 0; i < lseq; i++) {
        const uint8_t code = uint8_t(std::string("=ACMGRSVTWYHKDBN").find(s.bases[size_t(i)]));
        packed[size_t(i / 2)] = char(packed[size_t(i / 2)] | (i & 1 ? code : code << 4));
    }
    body += packed;
    body.append(size_t(lseq), char(s.quality));
    body += s.as;
    std::vector<uint8_t> r(36 + body.size(), 0);
    memcpy(r.data() + 36, body.data(), body.size());
    int32_t bs = int32_t(32 + body.size()), refid = 0;
    uint16_t nc = uint16_t(ops.size());
    memcpy(&r[0], &bs, 4);
    memcpy(&r[4], &refid, 4);
    memcpy(&r[8], &s.pos, 4);
    r[12] = 3;
    memcpy(&r[16], &nc, 2);
    memcpy(&r[18], &s.flag, 2);
    memcpy(&r[20], &lseq, 4);
    memcpy(&r[32], &s.tlen, 4);
    EXPECT_EQ(bamrecord::at(r.data())->check(), nullptr) << s.cigar;
    return r;
}

// Runs the corrector over hand-built columns of long reads held in a FASTA
// file and collects its output.
class CorrectorTest : public scratchTest {
protected:
    void SetUp() override {
        scratchTest::SetUp();
        out = open_memstream(&buf, &len);
    }
    void TearDown() override {
        if (out) fclose(out);
        free(buf);
        scratchTest::TearDown();
    }

    // The long reads (name, bases) as FASTA, and the corrector on them.
    void reads(const std::vector<std::pair<std::string, std::string>> &rs) {
        std::string text;
        refs.clear();
        for (const auto &[name, seq] : rs) {
            text += ">" + name + " long read\n" + seq + "\n";
            refs.push_back({name, int32_t(seq.size())});
        }
        ASSERT_TRUE(fasta.open(write("lr.fa", text)));
        corrector = std::make_unique<lrCorrector>(refs, out, settings, fasta);
    }
    // A fresh output and corrector for another run over the same reads.
    void restart() {
        if (out) fclose(out);
        free(buf);
        buf = nullptr;
        out = open_memstream(&buf, &len);
        corrector = std::make_unique<lrCorrector>(refs, out, settings, fasta);
    }
    // An alignment kept for the test's life.
    const lrAlignment *align(const readSpec &s) {
        auto bytes = makeAlignment(s);
        auto a = std::make_unique<lrAlignment>();
        a->assign(bamrecord::at(bytes.data()));
        held.push_back(std::move(a));
        return held.back().get();
    }
    // An entry with a base at query position q.
    static PileupAlignment at(const lrAlignment *a, int32_t q) {
        PileupAlignment e;
        e.Alignment = a;
        e.QueryPosition = q;
        return e;
    }
    void visit(int32_t ref, int32_t pos, const std::vector<PileupAlignment> &entries) {
        PileupColumn c;
        c.RefId = ref;
        c.Position = pos;
        c.Entries = entries;
        corrector->Visit(c);
    }
    // Ends the run and returns what was written.
    std::string finish() {
        corrector->advanceToReference(int32_t(refs.size()));
        fclose(out);
        out = nullptr;
        return std::string(buf, len);
    }

    lrCorrectorSettings settings;
    std::vector<lrReference> refs;
    fastaref fasta;
    std::unique_ptr<lrCorrector> corrector;
    std::vector<std::unique_ptr<lrAlignment>> held;
    FILE *out = nullptr;
    char *buf = nullptr;
    size_t len = 0;
};

TEST(KeptCount, FractionBoundedByAtLeastAtMostAndTheColumn) {
    const struct {
        size_t n;
        float use;
        uint32_t atLeast, atMost;
        int32_t k;
    } cases[] = {
        {3, 0.33f, 4, 50, 3},  {10, 0.33f, 4, 50, 4}, {20, 0.33f, 4, 50, 6}, {200, 0.33f, 4, 50, 50},
        {10, 0.5f, 4, 3, 3},   {10, 1.0f, 4, 50, 10}, {10, 2.5f, 4, 50, 10}, {10, 1e30f, 4, 1000, 10},
        {100, 0.0f, 4, 50, 4}, {0, 0.33f, 4, 50, 0},  {5, 0.33f, 9, 50, 5},
    };
    for (const auto &c : cases) EXPECT_EQ(keptCount(c.n, c.use, c.atLeast, c.atMost), c.k) << c.n << " " << c.use;
}

TEST_F(CorrectorTest, OneReadKeepsTheBaseTwoAgreeingReadsReplaceIt) {
    settings.fastq = true;
    reads({{"lr", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}});
    corrector->advanceToReference(0);
    // Position 12: one read says C. Position 15: two reads say C.
    const lrAlignment *a = align({0, "30M", std::string(15, 'A') + "C" + std::string(14, 'A'), 37, 0x3, 100});
    const lrAlignment *b = align({0, "30M", std::string(12, 'A') + "CAAC" + std::string(14, 'A'), 37, 0x3, 100});
    for (int32_t p = 0; p < 30; p++) {
        std::vector<PileupAlignment> col{at(b, p)};
        if (p != 12) col.push_back(at(a, p));
        visit(0, p, col);
    }
    const std::string text = finish();
    const std::string bases = std::string(15, 'A') + "C" + std::string(14, 'A');
    std::string quals(30, 'I');  // two reads agreeing with the long read: 40
    quals[15] = '/';             // two against it: 14
    quals[12] = '+';             // below the minimum cover: the prior's quality 10
    EXPECT_EQ(text, "@lr\n" + bases + "\n+\n" + quals + "\n");
    EXPECT_EQ(corrector->stats().basesCorrected, 1);
    EXPECT_EQ(corrector->stats().coveredBP, 29);
}

TEST_F(CorrectorTest, TheLowestScoresAreKept) {
    // Ten reads: four with the lowest score say G, six say T. Signed AS types
    // count 0; the single-end penalty and the end distance add to the score.
    reads({{"lr", std::string(40, 'A')}});
    corrector->advanceToReference(0);
    const std::string g = std::string(20, 'A') + "G" + std::string(19, 'A');
    const std::string t = std::string(20, 'A') + "T" + std::string(19, 'A');
    const std::string as20("ASC\x14", 4), as200("ASC\xc8", 4), asSigned("ASc\x01", 4), as0("ASS\0\0", 5);
    std::vector<const lrAlignment *> alns = {
        align({0, "40M", g, 30, 0x3, 100, as20}),
        align({0, "40M", g, 30, 0x3, 100, asSigned}),
        align({0, "40M", g, 30, 0x3, 100, ""}),
        align({0, "40M", g, 30, 0x3, 100, as0}),
        align({0, "40M", t, 30, 0x1, 100, as0}),  // paired, not proper: +70
        align({0, "40M", t, 30, 0, 0, as0}),      // single end: +70
        align({0, "40M", t, 30, 0x3, 100, as200}),
        align({0, "40M", t, 30, 0x3, 100, as200}),
        align({15, "10M", "AAAAATAAAA", 30, 0x3, 100, as0}),  // 5 from its start: +50
        align({11, "10M", "AAAAAAAAAT", 30, 0x3, 100, as0}),  // at its end: +100
    };
    std::vector<PileupAlignment> col;
    for (const lrAlignment *a : alns) col.push_back(at(a, 20 - a->record()->pos()));
    visit(0, 20, col);
    EXPECT_EQ(finish(), ">lr\nG\n");
}

TEST_F(CorrectorTest, MajorityDeletionsDeleteTheBase) {
    // Three kept of which two are deletions: deleted. Four kept with two: not.
    reads({{"lr", "ACGTACGTAC"}, {"lr2", "ACGTACGTAC"}});
    for (int32_t ref = 0; ref < 2; ref++) {
        corrector->advanceToReference(ref);
        const int n = ref == 0 ? 3 : 4;
        for (int32_t p = 0; p < 10; p++) {
            std::vector<PileupAlignment> col;
            for (int i = 0; i < n; i++) {
                const lrAlignment *a = align({0, "10M", "ACGTACGTAC", 30, 0x3, 100});
                PileupAlignment e = at(a, p);
                e.IsDeletion = p == 4 && i < 2;
                col.push_back(e);
            }
            visit(ref, p, col);
        }
    }
    EXPECT_EQ(finish(), ">lr\nACGTCGTAC\n>lr2\nACGTACGTAC\n");
    EXPECT_EQ(corrector->stats().delLen[1], 1);
    EXPECT_EQ(corrector->stats().delLen[0], 0);
}

TEST_F(CorrectorTest, InsertionsAreWrittenOnlyAboveQualityTen) {
    // After position 4 both reads insert GT; with quality 3 the call is too weak.
    settings.fastq = true;
    reads({{"lr", "ACGTACGTAC"}, {"lr2", "ACGTACGTAC"}});
    for (int32_t ref = 0; ref < 2; ref++) {
        corrector->advanceToReference(ref);
        const uint8_t q = ref == 0 ? 30 : 3;
        const lrAlignment *a = align({0, "5M2I5M", "ACGTAGTCGTAC", q, 0x3, 100});
        const lrAlignment *b = align({0, "5M2I5M", "ACGTAGTCGTAC", q, 0x3, 100});
        for (int32_t p = 0; p < 10; p++) {
            PileupAlignment e = at(a, p < 5 ? p : p + 2), f = at(b, p < 5 ? p : p + 2);
            e.IsNextInsertion = f.IsNextInsertion = p == 4;
            e.NextInsertionLength = f.NextInsertionLength = 2;
            visit(ref, p, {e, f});
        }
    }
    EXPECT_EQ(finish(), "@lr\nACGTAGTCGTAC\n+\nIIIII::IIIII\n@lr2\nACGTACGTAC\n+\n5555555555\n");
    EXPECT_EQ(corrector->stats().insLen[2], 1);
}

TEST_F(CorrectorTest, AnInsertionAfterAnNWaitsForTheHeldBases) {
    // The long read's NN is called C and T, with A inserted between them.
    reads({{"lr", "ACNNGT"}});
    corrector->advanceToReference(0);
    const lrAlignment *a = align({0, "3M1I3M", "ACCATGT", 30, 0x3, 100});
    const lrAlignment *b = align({0, "3M1I3M", "ACCATGT", 30, 0x3, 100});
    for (int32_t p = 0; p < 6; p++) {
        PileupAlignment e = at(a, p < 3 ? p : p + 1), f = at(b, p < 3 ? p : p + 1);
        e.IsNextInsertion = f.IsNextInsertion = p == 2;
        e.NextInsertionLength = f.NextInsertionLength = 1;
        visit(0, p, {e, f});
    }
    EXPECT_EQ(finish(), ">lr\nACCATGT\n");
    EXPECT_EQ(corrector->stats().nsCorrected, 2);
}

TEST_F(CorrectorTest, ABaseThatCannotBeReadEndsTheRun) {
    // The BAM file's read is longer than the FASTA file's: the fill up to
    // position 6 meets a position the FASTA file does not hold.
    reads({{"lr", "ACGT"}});
    refs[0].length = 10;
    settings.fullLR = true;
    restart();
    corrector->advanceToReference(0);
    const lrAlignment *a = align({6, "2M", "AC", 30, 0x3, 100});
    EXPECT_EXIT(visit(0, 6, {at(a, 0), at(a, 0)}), testing::ExitedWithCode(255),
                "bamtools pacbio ERROR: pileup conversion - could not read reference base from FASTA file");
}

TEST_F(CorrectorTest, UncoveredEndsAndReadsWithoutAlignments) {
    // lr1 is covered at 3..6 only; lr2 has no alignment; lr3 holds an N run.
    reads({{"lr1", "acgtACGTacgt"}, {"lr2", "GGNNCC"}, {"lr3", "TTTT"}});
    auto run = [&](bool full, bool uncorrected) {
        settings = lrCorrectorSettings();
        settings.fastq = true;
        settings.fullLR = full;
        settings.uncorrectedLR = uncorrected;
        restart();
        corrector->advanceToReference(0);
        const lrAlignment *a = align({3, "4M", "TACG", 30, 0x3, 100});
        const lrAlignment *b = align({3, "4M", "TACG", 30, 0x3, 100});
        for (int32_t p = 3; p < 7; p++) visit(0, p, {at(a, p - 3), at(b, p - 3)});
        corrector->advanceToReference(2);
        const lrAlignment *c = align({1, "2M", "TT", 30, 0x3, 100});
        visit(2, 1, {at(c, 0)});
        return finish();
    };
    EXPECT_EQ(run(false, false), "@lr1\nTACG\n+\nIIII\n@lr3\nT\n+\n+\n");
    EXPECT_EQ(corrector->stats().clippedBP, 3 + 5 + 1 + 2);
    EXPECT_EQ(corrector->stats().reads, 2);
    EXPECT_EQ(corrector->stats().inBP, 16);
    EXPECT_EQ(corrector->stats().outBP, 5);
    EXPECT_EQ(run(true, false), "@lr1\nACGTACGTACGT\n+\n+++IIII+++++\n@lr3\nTTTT\n+\n++++\n");
    EXPECT_EQ(run(true, true), "@lr1\nACGTACGTACGT\n+\n+++IIII+++++\n@lr2\nGGNNCC\n+\n++##++\n@lr3\nTTTT\n+\n++++\n");
    EXPECT_EQ(corrector->stats().clippedBP, 0);
}

TEST_F(CorrectorTest, SplitWhereNoProperPairSpansWithoutLosingABase) {
    // Proper pairs span 0..14 and 26..39; 15..25 is covered by single-end reads.
    // The read ends with 5 bases outside any pair.
    std::string seq;
    for (int i = 0; i < 45; i++) seq += "ACGT"[(i * 7 + i / 3) % 4];
    settings.svSplit = true;
    settings.fullLR = true;
    reads({{"lr", seq}});
    const lrAlignment *l1 = align({0, "8M", seq.substr(0, 8), 30, 0x3, 15});
    const lrAlignment *r1 = align({7, "8M", seq.substr(7, 8), 30, 0x3, -15});
    const lrAlignment *se = align({13, "28M", seq.substr(13, 28), 30, 0});
    const lrAlignment *se2 = align({13, "32M", seq.substr(13, 32), 30, 0});
    const lrAlignment *l2 = align({26, "8M", seq.substr(26, 8), 30, 0x3, 14});
    const lrAlignment *r2 = align({32, "8M", seq.substr(32, 8), 30, 0x3, -14});
    // Every column of the read from these ungapped alignments.
    auto pileup = [&] {
        corrector->advanceToReference(0);
        for (int32_t p = 0; p < 45; p++) {
            std::vector<PileupAlignment> col;
            for (const lrAlignment *a : {l1, r1, se, se2, l2, r2}) {
                const int32_t s = a->record()->pos();
                if (p < s || p > a->EndPosition) continue;
                PileupAlignment e = at(a, p - s);
                e.IsSegmentBegin = p == s;
                e.IsSegmentEnd = p == a->EndPosition;
                col.push_back(e);
            }
            visit(0, p, col);
        }
    };
    pileup();
    const std::string text = finish();
    const size_t second = text.find(">lr;");
    ASSERT_NE(second, std::string::npos) << text;
    ASSERT_EQ(text.substr(0, 4), ">lr\n");
    const std::string first = text.substr(4, second - 5);
    const size_t nl = text.find('\n', second);
    const int part = std::stoi(text.substr(second + 4, nl - second - 4));
    const std::string rest = text.substr(nl + 1, text.size() - nl - 2);
    EXPECT_EQ(part, int(first.size()));
    EXPECT_EQ(first + rest, seq) << text;
    EXPECT_GT(part, 15);
    EXPECT_LT(part, 26);
    EXPECT_EQ(corrector->stats().outBP, 45);
    EXPECT_EQ(corrector->stats().reads, 1);

    // Without -fullLR only what proper pairs cover is written, split between
    // the two stretches.
    settings.fullLR = false;
    restart();
    pileup();
    EXPECT_EQ(finish(), ">lr\n" + seq.substr(0, 15) + "\n>lr;26\n" + seq.substr(26, 14) + "\n");
}

}  // namespace
