#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "methyl/genotype.h"
#include "methyl/mpileup.h"

namespace {

// A pileup line of one group: CT bases and qualities, GA bases and qualities.
std::string pileLine(char ref, const std::string &ct, const std::string &ctq, const std::string &ga,
                     const std::string &gaq) {
    auto depth = [](const std::string &q) { return std::to_string(q.size()); };
    return std::string("chr1\t100\t") + ref + "\t" + depth(ctq) + "\t" + (ct.empty() ? "*" : ct) + "\t" +
           (ctq.empty() ? "*" : ctq) + "\t" + depth(gaq) + "\t" + (ga.empty() ? "*" : ga) + "\t" +
           (gaq.empty() ? "*" : gaq);
}

struct site {
    genotype gt;
    mpileup line;
    explicit site(bool haploid) { gt.setHaploid(haploid); }
    void classify(const std::string &text) {
        line.parse(text.data(), text.size(), 1);
        gt.classify(line);
    }
};

const std::string q10(10, 'I');  // quality 40

}  // namespace

TEST(Genotype, TenConvertedReadsAtAReferenceCAreAnUnmethylatedC) {
    for (bool haploid : {true, false}) {
        site s(haploid);
        // mapping quality 60 ('^' and ']') on every read
        s.classify(pileLine('C', "^]T^]T^]T^]T^]T^]T^]T^]T^]T^]T", q10, "", ""));
        EXPECT_EQ(s.gt.status, 2) << haploid;
        EXPECT_EQ(s.gt.state, 2) << haploid;
        EXPECT_EQ(s.gt.counts[0][3], 10);
        EXPECT_EQ(s.gt.baseidx, 1);
        EXPECT_EQ(s.gt.meth, 0);
        EXPECT_EQ(s.gt.unmeth, 10);
        EXPECT_FLOAT_EQ(s.gt.percent, 0.0f);
    }
    // haploid: S2 ends 300 below S1, so h / (g + h) rounds to 1 and the quality is 150
    site h(true);
    h.classify(pileLine('C', std::string(10, 'T'), q10, "", ""));
    EXPECT_EQ(h.gt.callq, 150);
}

TEST(Genotype, GAReadsCallTheCytosineOfTheReverseStrand) {
    site s(true);
    s.classify(pileLine('G', "", "", "AAAAAAAGGG", q10));
    EXPECT_EQ(s.gt.status, 4);
    EXPECT_EQ(s.gt.state, 4);  // seven of ten converted
    EXPECT_EQ(s.gt.baseidx, 2);
    EXPECT_EQ(s.gt.meth, 3);
    EXPECT_EQ(s.gt.unmeth, 7);
    EXPECT_FLOAT_EQ(s.gt.percent, 30.0f);
    site m(true);
    m.classify(pileLine('G', "", "", "GGGGGGGGGG", q10));
    EXPECT_EQ(m.gt.state, 3);
    EXPECT_FLOAT_EQ(m.gt.percent, 100.0f);
}

TEST(Genotype, NoReadsKeepThePriors) {
    // Haploid, reference C: S = (30, 3.0103, 3.0103, 33.01, 33.01, 30), less 3;
    // B[C] = 0.99701, so the quality is -10 log10(0.00299) = 25.24. Both C
    // states score 3: the tie goes to state 1, and h/(g+h) = 0.5 gives quality 3.
    site s(true);
    s.classify(pileLine('C', "", "", "", ""));
    EXPECT_EQ(s.gt.status, 2);
    EXPECT_NEAR(s.gt.gq, 25.24, 0.01);
    EXPECT_NEAR(s.gt.bh[1], 0.99701, 1e-5);
    EXPECT_EQ(s.gt.state, 1);
    EXPECT_EQ(s.gt.callq, 3);
    EXPECT_TRUE(std::isnan(s.gt.percent));
    EXPECT_EQ(s.gt.methylationReads(), 0);
    // Diploid: the three C pairs share the lowest score; CC is called.
    site d(false);
    d.classify(pileLine('C', "", "", "", ""));
    EXPECT_EQ(d.gt.status, 2);
    EXPECT_EQ(d.gt.state, 1);
}

TEST(Genotype, EqualCandidatesGoToTheEarlierOne) {
    // Reference N (no prior for any base) and no reads: all four bases tie, A wins.
    site s(true);
    s.classify(pileLine('N', "", "", "", ""));
    EXPECT_EQ(s.gt.status, 1);
    EXPECT_EQ(s.gt.state, 0);
    EXPECT_DOUBLE_EQ(s.gt.bh[0], s.gt.bh[3]);
}

TEST(Genotype, DiploidScoresFarAboveTheBestHaveProbabilityZero) {
    site d(false);
    // Twenty methylated C reads at quality 40: TT scores 20 x 44 above CC.
    d.classify(pileLine('C', std::string(20, '.'), std::string(20, 'I'), "", ""));
    EXPECT_EQ(d.gt.status, 2);
    EXPECT_EQ(d.gt.state, 1);
    EXPECT_EQ(d.gt.pd[5][5], 0.0);
    EXPECT_EQ(d.gt.pd[0][5], 0.0);
    EXPECT_GT(d.gt.pd[1][1], 0.99);
    // a methylated and an unmethylated copy are folded onto the homozygotes
    EXPECT_EQ(d.gt.pd[1][2], 0.0);
    double total = 0;
    for (auto &row : d.gt.pd)
        for (double p : row) total += p;
    EXPECT_NEAR(total, 1.0, 1e-12);
}

TEST(Genotype, BaseColumnsAreRewrittenAndMappingQualityCapsBaseQuality) {
    site s(true);
    // CT: '.' and ',' become C and c; a read with mapping quality 5 ('&') counts
    // only below the limit; an insertion is skipped; '$' ends a read.
    s.classify(pileLine('C', ".,^&.+2AC,$T", "IIIII", ".,", "II"));
    EXPECT_STREQ(s.line.field(4), "Cc^&C+2ACc$T");
    EXPECT_STREQ(s.line.field(7), "CC");
    EXPECT_EQ(s.gt.counts[0][1], 3);  // the mapping-quality-5 read is not counted
    EXPECT_EQ(s.gt.counts[0][3], 1);
    EXPECT_EQ(s.gt.counts[1][1], 2);
    // qualities below '!' count as quality 0
    site z(true);
    z.classify(pileLine('C', "..", "\x1f\x1f", "", ""));
    EXPECT_EQ(z.gt.counts[0][1], 0);
    z.gt.setQualityLimit(0);
    z.classify(pileLine('C', "..", "\x1f\x1f", "", ""));
    EXPECT_EQ(z.gt.counts[0][1], 2);
}

TEST(Genotype, HeterozygousCytosineUsesHalfTheReads) {
    // Diploid C/T site: the GA reads show T (no G), the CT reads half C, half T.
    site d(false);
    d.classify(pileLine('C', "CCCCCCCCCCTTTTTTTTTTTTTTTTTTTT", std::string(30, 'I'), "CCCCCCTTTTTTTTTTTT",
                        std::string(18, 'I')));
    EXPECT_EQ(d.gt.status, 10);  // C/T
    EXPECT_TRUE(d.gt.hetDominantBase(1));
    EXPECT_EQ(d.gt.baseidx, 1);
    // c = 10, t = 20: a = max(15, 10); methylated 10, unmethylated 5, percent min(100, 2000 / 30)
    EXPECT_EQ(d.gt.meth, 10);
    EXPECT_EQ(d.gt.unmeth, 5);
    EXPECT_NEAR(d.gt.percent, 66.667f, 0.01);
}

TEST(Genotype, ConversionCountersTakeConfidentUnmethylatedSites) {
    auto report = [](const genotype &gt) {
        char *buf = nullptr;
        size_t len = 0;
        FILE *f = open_memstream(&buf, &len);
        gt.conversionReport(f);
        fclose(f);
        std::string text(buf, len);
        free(buf);
        return text;
    };
    site s(true);
    s.classify(pileLine('C', "TTTTTTTTTTTC", std::string(12, 'I'), "", ""));
    ASSERT_EQ(s.gt.state, 2);
    s.gt.addconversion(0);
    // 11 converted of 12 on both estimates
    std::string text = report(s.gt);
    EXPECT_NE(text.find("#\t91.67%\tUsing Cytosine sites called as unmethylated"), std::string::npos) << text;
    EXPECT_NE(text.find("#\t91.67%\tAssuming all Cytosines are unmethylated"), std::string::npos) << text;
    // a site below genotype quality 60 counts nowhere: both estimates stay undefined
    site low(false);
    low.classify(pileLine('C', "TTTTTTTTTTTC", std::string(12, 'I'), "", ""));
    ASSERT_LT(low.gt.gq, 60);
    low.gt.addconversion(0);
    text = report(low.gt);
    EXPECT_NE(text.find("nan%\tUsing"), std::string::npos) << text;
    EXPECT_NE(text.find("nan%\tAssuming"), std::string::npos) << text;
}

TEST(Genotype, BasesDisagreeingWithTheDepthEndTheRunNamingTheLine) {
    EXPECT_EXIT(
        {
            genotype gt;
            mpileup l;
            std::string t = "chr1\t7\tC\t4\t..\tIIII\t0\t*\t*";
            l.parse(t.data(), t.size(), 42);
            gt.classify(l);
        },
        testing::ExitedWithCode(255), "line 42: the CT bases hold 2 reads where the depth is 4");
}

TEST(Genotype, VcfGenotypeColumns) {
    site d(false);
    d.classify(pileLine('C', std::string(20, '.'), std::string(20, 'I'), "", ""));
    std::string alt, gt, gq;
    d.gt.vcfgenotype(alt, gt, gq);
    EXPECT_EQ(alt, ".");
    EXPECT_EQ(gt, "0/0");
    site t(false);
    // a T/T SNP at a reference C, seen on both strands
    t.classify(pileLine('C', std::string(20, 'T'), std::string(20, 'I'), std::string(20, 'T'), std::string(20, 'I')));
    t.gt.vcfgenotype(alt, gt, gq);
    EXPECT_EQ(alt, "T");
    EXPECT_EQ(gt, "1/1");
    EXPECT_EQ(std::count(gq.begin(), gq.end(), ','), 2) << gq;
    site h(true);
    h.classify(pileLine('C', std::string(20, 'T'), std::string(20, 'I'), std::string(20, 'T'), std::string(20, 'I')));
    h.gt.vcfgenotype(alt, gt, gq);
    EXPECT_EQ(alt, "T");
    EXPECT_EQ(gt, "1");
    EXPECT_EQ(gq[0], '-');
}
