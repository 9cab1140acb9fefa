// teskmethyl's caller: options, the three-line window over the pileup, the
// sequence context of each site, the per-site loop with its counters and
// histograms, the report writers (BED, BED with percent, CONSENSUS, VCF) and the
// end-of-run summaries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/ksindex.h"
#include "methyl/genotype.h"
#include "methyl/methylio.h"
#include "methyl/mpileup.h"

constexpr const char *kMethylVersion = "V1.07";

// The index's sequences by the name a pileup uses (the title up to its first
// blank), with the last one found kept for the next look-up.
class refnames {
public:
    void bind(const ksindex *idx);
    // Index of the sequence, or the run ends with "Fatal Error: Sequence '%s' in
    // mpileup is not in the index.".
    int find(const char *chrom);
    // Reference letter at the 1-based position of sequence s; 'N' outside it.
    char letter(int s, long pos) const;
    // 4-bit code at the 1-based position; 0 outside the sequence.
    int code(int s, long pos) const;
    const ksindex *index = nullptr;
    std::vector<std::string> names;

private:
    int current = 0;
};

// The VCF writer: records are written two sites behind, once the genotype
// letters after them are known.
class vcfreport {
public:
    vcfreport(refnames &names, reportout &out);
    void header(const char *version, const char *indexpath);
    void record(const char *chrom, long pos, const genotype &gt);
    // Completes and writes the two records still held.
    void finish();

private:
    struct rec {
        int seq = 0;
        long pos = -10;
        int qual = 0;
        char refctx[6] = "NNNNN";
        char gctx[6] = "NNNNN";
        bool hasdata = false;
        int dp = 0;
        int mc8[8] = {};
        std::string alt, gt, gq;
    };
    void print(const rec &r);
    refnames &names;
    reportout &out;
    rec recs[2];
    int next = 0;  // the record to fill next (the older one)
};

class methylcaller {
public:
    methylcaller();
    ~methylcaller();
    // Returns 0 after a run, -1 for an unknown -o word; other errors end the run.
    int run(int argc, char **argv);

    reportout out;

private:
    enum { BED = 0, CONSENSUS = 1, VCF = 2 };
    // The reference codes of one pileup line, for the context of its neighbours.
    struct siteinfo {
        long serial = -1;  // changes with the chromosome and at every break
        long pos = 0;
        int code = 0;
    };

    bool readslot(int s);
    void site(int cur);
    int context(int cur);
    int neighbour(const siteinfo &site, long delta, int cur) const;
    void growdepth(long d);
    bool lowcover();
    void bedline(const mpileup &L);
    void bedpercent(const mpileup &L);
    void consensusline(const mpileup &L);
    void debugcolumns(const mpileup &L);
    void countcall(int e);
    void summary(bool hapHeading, int mode, bool pcthist, bool ctables);
    void depthfile(const char *name);

    genotype gt;
    bool haploid = false, hapHeading = false, percentMode = false, debug = false;
    int mode = 1, format = BED;
    int qlimit = 10, minreads = 1;
    std::string indexpath, depthname;
    std::unique_ptr<ksindex> index;
    refnames names;
    std::unique_ptr<vcfreport> vcf;
    std::unique_ptr<linereader> input;

    mpileup slot[3];
    siteinfo info[3];
    siteinfo before[2];  // the last two sites processed, the latest first
    long serial = 0;
    bool pendingBreak = false;
    std::string lastName;
    long lastPos = 0;

    bool called = false, lowCover = false;
    int ctx = 2;
    long curpos = 0;
    // Per strand (CT, GA): SNP, Low Read Cover, Low Quality, No Read Cover.
    uint64_t notcalled[2][4] = {};
    // Per strand, context, zygosity (hom, het), methylation (meth, unmeth).
    uint64_t callcount[2][3][2][2] = {};
    uint64_t pcthist[2][3][101] = {};
    std::vector<uint32_t> depth[2];
};
