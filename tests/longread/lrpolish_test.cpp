#include "longread/lrpolish.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/testrecord.h"

namespace {

struct polished {
    std::string out, err;
    LRPolish::statistics stats;
};

class LRPolishVisitor : public scratchTest {
protected:
    // Polishes the contigs (name, draft) with the reads (all of read class
    // cls unless a read's flag says otherwise), as the driver feeds them.
    polished run(const std::vector<std::pair<std::string, std::string>> &contigs, const std::vector<testRead> &reads,
                 const std::vector<int32_t> &classes = {}) {
        std::string fa;
        std::vector<lrReference> refs;
        for (const auto &[name, seq] : contigs) {
            fa += ">" + name + "\n";
            for (size_t i = 0; i < seq.size(); i += 60) fa += seq.substr(i, 60) + "\n";
            refs.push_back({name, int32_t(seq.size())});
        }
        fastaref fasta;
        EXPECT_TRUE(fasta.open(write("draft.fa", fa)));
        FILE *out = fopen((dir + "/out").c_str(), "w");
        polished p;
        testing::internal::CaptureStderr();
        {
            LRPolish v(refs, out, settings, fasta);
            PileupEngine engine;
            engine.AddVisitor(&v);
            for (size_t i = 0; i < reads.size(); i++) {
                auto bytes = makeRead(reads[i]);
                lrAlignment a;
                a.assign(bamrecord::at(bytes.data()));
                a.ReadClass = i < classes.size() ? classes[i] : 0;
                if (v.currentReference() < reads[i].ref) {
                    engine.Flush();
                    v.AdvanceToReference(reads[i].ref);
                }
                engine.AddAlignment(a);
            }
            engine.Flush();
            v.AdvanceToReference(int32_t(refs.size()));
            EXPECT_TRUE(v.FlushOutput());
            EXPECT_FALSE(v.failed());
            p.stats = v.stats();
        }
        p.err = testing::internal::GetCapturedStderr();
        fclose(out);
        p.out = fileText(dir + "/out");
        return p;
    }
    // A read on contig 0 with quality 30 everywhere.
    static testRead read(int32_t pos, const std::string &cigar, const std::string &bases, uint8_t qual = 30) {
        testRead t;
        t.pos = pos;
        t.cigar = cigar;
        t.bases = bases;
        t.quals.assign(bases.size(), qual);
        return t;
    }
    LRPolishSettings settings;
};

TEST_F(LRPolishVisitor, UncoveredContigsAreCopiedInUpperCase) {
    settings.fastq = true;
    const std::string draft = "acgtRYacgtNNacgtacgtacgtacgtacgtacgtacgtacgtacgtacgtacgtacgtA";  // 61 bases
    polished p = run({{"c1", draft}, {"c2", "ACGT"}}, {});
    std::string upper = draft;
    for (char &c : upper) c = char(toupper(c));
    const std::string quals = "++++++++++##" + std::string(49, '+');
    EXPECT_EQ(p.out, "@c1\n" + upper.substr(0, 60) + "\nA\n+\n" + quals.substr(0, 60) + "\n+\n@c2\nACGT\n+\n++++\n");
    EXPECT_EQ(p.stats.iupacsCorrected, 2);  // R and Y; the N run is held back
    EXPECT_EQ(p.stats.nsCorrected, 0);
    EXPECT_EQ(p.stats.basesCorrected, 0);
    EXPECT_EQ(p.stats.contigs, 2);
    EXPECT_EQ(p.stats.inBP, 65);
    EXPECT_EQ(p.stats.outBP, 65);
    EXPECT_EQ(p.err, "");
}

TEST_F(LRPolishVisitor, HeldBackNRuns) {
    // Draft AAAAAA NNNN AAAAAA; good calls C, G at the first two N, nothing
    // at the third, T at the fourth.
    const std::string draft = "AAAAAANNNNAAAAAA";
    std::vector<testRead> reads;
    for (int i = 0; i < 3; i++) reads.push_back(read(0, "8M", "AAAAAACG"));
    for (int i = 0; i < 3; i++) reads.push_back(read(9, "7M", "TAAAAAA"));
    polished p = run({{"c", draft}}, reads);
    EXPECT_EQ(p.out, ">c\nAAAAAACGNTAAAAAA\n");
    EXPECT_EQ(p.stats.nsCorrected, 3);
    // Poor calls (a coin toss between C and G) at the second and fourth N:
    // everything from the second to the fourth stays N.
    reads.clear();
    for (int i = 0; i < 3; i++) reads.push_back(read(0, "7M", "AAAAAAC"));
    reads.push_back(read(7, "1M", "C"));
    reads.push_back(read(7, "1M", "G"));
    reads.push_back(read(9, "1M", "C"));
    reads.push_back(read(9, "1M", "G"));
    p = run({{"c", draft}}, reads);
    EXPECT_EQ(p.out, ">c\nAAAAAACNNNAAAAAA\n");
    EXPECT_EQ(p.stats.nsCorrected, 1);
}

TEST_F(LRPolishVisitor, SubstitutionsDeletionsAndLowerCase) {
    // Draft ACGTTACGcA... (40 bases): reads say position 4 is G, drop the
    // second T of the TT run, and confirm the lower-case c.
    const std::string draft = "ACGTTACGcAGGATCCATGCAAGGTTCCAAGTGCATGCAA";
    std::string truth = "ACGTACGCAGGATCCATGCAAGGTTCCAAGTGCATGCAA";  // T at 4 deleted
    truth[3] = 'G';
    std::vector<testRead> reads;
    for (int i = 0; i < 4; i++) reads.push_back(read(0, "4M1D35M", truth));
    // A record stored without its bases says nothing.
    for (int i = 0; i < 6; i++) reads.push_back(read(0, "40M", ""));
    polished p = run({{"c", draft}}, reads);
    EXPECT_EQ(p.out, ">c\n" + truth + "\n");
    EXPECT_NE(p.err.find("c\t4\tT\tG\t"), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("c\t5\tT\t\t"), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("c\t9\tc\tC\t"), std::string::npos) << p.err;  // logged, not counted
    EXPECT_EQ(p.stats.basesCorrected, 1);
    EXPECT_EQ(p.stats.delLen[1], 1);
    EXPECT_EQ(p.stats.delLen[0], 0);  // the deleted T is followed by A
    // A deleted base equal to the next one counts as matching its neighbour.
    const std::string draft2 = "ACGTACCGTAGGATCCATGCAAGGTTCCAAGTGCATGCAA";
    reads.assign(4, read(0, "5M1D34M", draft2.substr(0, 5) + draft2.substr(6)));
    p = run({{"c", draft2}}, reads);
    EXPECT_EQ(p.out, ">c\n" + draft2.substr(0, 5) + draft2.substr(6) + "\n");
    EXPECT_EQ(p.stats.delLen[1], 1);
    EXPECT_EQ(p.stats.delLen[0], 1);
}

TEST_F(LRPolishVisitor, EqualsSignsStandForTheDraftBase) {
    // BAM base code 0 is '=', the reference base: no change and no log line.
    polished p = run({{"c", "ACGTTGCAAC"}}, std::vector<testRead>(3, read(0, "10M", "==========")));
    EXPECT_EQ(p.out, ">c\nACGTTGCAAC\n");
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.stats.basesCorrected, 0);
}

TEST_F(LRPolishVisitor, InsertionsEndWhereTheShortReadsSay) {
    const std::string draft = "ACGTACGTACGTACGTACGTTGCATGCATGCATGCATGCA";  // 40 bases
    const std::string left = draft.substr(0, 20), right = draft.substr(20);
    std::vector<testRead> reads;
    std::vector<int32_t> classes;
    // Three short reads insert G after position 20; three long reads GT.
    for (int i = 0; i < 3; i++) {
        reads.push_back(read(0, "20M1I20M", left + "G" + right));
        classes.push_back(0);
    }
    for (int i = 0; i < 3; i++) {
        reads.push_back(read(0, "20M2I20M", left + "GT" + right));
        classes.push_back(1);
    }
    polished p = run({{"c", draft}}, reads, classes);
    EXPECT_EQ(p.out, ">c\n" + left + "G" + right + "\n");
    EXPECT_NE(p.err.find("c\t21\t\tG\t"), std::string::npos) << p.err;
    EXPECT_EQ(p.stats.insLen[1], 1);
    EXPECT_EQ(p.stats.insLen[2], 0);
    // Long reads alone make the longer insertion.
    reads.erase(reads.begin(), reads.begin() + 3);
    classes.erase(classes.begin(), classes.begin() + 3);
    p = run({{"c", draft}}, reads, classes);
    EXPECT_EQ(p.out, ">c\n" + left + "GT" + right + "\n");
    EXPECT_EQ(p.stats.insLen[2], 1);
}

}  // namespace
