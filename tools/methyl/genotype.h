// The genotype and methylation model of one pileup site: six states (A, C
// methylated, C unmethylated, G methylated, G unmethylated, T), one copy
// (haploid) or the 21 unordered pairs (diploid), scored in Phred units from the
// CT-strand and GA-strand reads, then the genotype call, the methylation call,
// percent methylated and the conversion-efficiency counters.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class mpileup;

class genotype {
public:
    genotype();

    void setSNPprior(float s);
    void setConversion(float e);
    void setMethylationPrior(float m);
    void setHaploid(bool h) { haploid = h; }
    bool isHaploid() const { return haploid; }
    void setQualityLimit(int q) { qlimit = q; }

    // Scores the first group of the line and makes the calls. The base columns
    // are rewritten in place ('.' and ',' become letters). A base column that
    // does not hold as many bases as its depth ends the run naming the line.
    void classify(mpileup &line);

    // Probability that the genotype holds no C and no G.
    double probability() const;
    // Conversion counters of a site (context 0 CpG, 1 CHG, 2 CHH).
    void addconversion(int context);
    void conversionReport(FILE *out) const;

    // A heterozygous pair holds more of the base (A 0, C 1, G 2, T 3) than its
    // homozygote; of the state e (1 to 4) likewise. Always false when haploid.
    bool hetDominantBase(int base) const;
    bool hetDominantState(int e) const;
    // Methylation reads of the call's base index: CT C + T (1) or GA G + A (2).
    int methylationReads() const;
    // The VCF columns ALT, GT and GQ for the site, whose reference code is refcode.
    void vcfgenotype(std::string &alt, std::string &gt, std::string &gq) const;

    // Results of the last classify.
    int status = 0;     // IUB code of the called genotype
    double gq = 0;      // genotype quality
    int state = 0;      // call state 1 to 4, 0 when the genotype holds no C or G
    int callq = 0;      // call quality
    int baseidx = 0;    // 1 for states 1 and 2, 2 for states 3 and 4
    float percent = 0;  // percent methylated
    int meth = 0, unmeth = 0;
    int refcode = 0;        // IUB code of the reference letter
    int counts[2][4] = {};  // per group (CT, GA), bases A C G T at or above the counting limit
    long depths[2] = {};    // per group, the depth field

    // Posteriors (haploid: ph; diploid: pd), base posteriors (bh; bd).
    double ph[6] = {}, pd[6][6] = {}, bh[4] = {}, bd[4][4] = {};

private:
    void scan(mpileup &line, int group, char ref);
    void scorebase(int group, int base, int q);
    void finishH();
    void finishD();
    void calls();

    bool haploid = false;
    double Qsnp = 0, Qm = 0, Qu = 0, Qconv = 0;
    double prior[6] = {};
    int qlimit = 10;
    double S[6] = {};
    double D[6][6] = {};
    // Diploid scores are the priors plus sums of integer pair terms that depend
    // only on the group, the letter and the quality of a base (and, for a
    // converted letter, on the reference): the 21 terms of each such key are
    // computed once per run and summed per site in integers.
    const int32_t *pairterms(int group);
    std::vector<int32_t> termcache;
    std::vector<uint8_t> termready;
    int32_t termsum[24] = {};
    int termbases = 0;
    void addterms();
    // Diploid prior scores by reference code, filled when first needed.
    double dprior[16][6][6] = {};
    bool dpriorReady[16] = {};
    struct powmemo {
        uint64_t bits = ~0ULL;
        double value = 0;
    };
    std::vector<powmemo> memo = std::vector<powmemo>(1 << 12);
    double tenPower(double v);
    std::vector<uint8_t> mq[2];
    uint64_t conv[3][2] = {}, convAll[2] = {};
};
