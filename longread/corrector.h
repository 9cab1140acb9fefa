// The correcting visitor of tesklrcorrector. Its references are long reads and
// its pileup columns hold the short reads aligned to them. At each position of
// a long read it ranks the alignments by their score and penalties, keeps the
// best fraction, and calls the consensus base, a deletion or inserted bases
// from them with a haploid model whose prior favours the long read's own base.
// Each long read is written again as FASTA or FASTQ, its uncovered ends
// trimmed, or split where no proper pair spans it, as the settings ask.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "longread/basecall.h"
#include "longread/lralignment.h"
#include "longread/pileup.h"
#include "longread/region.h"

class fastaref;

struct lrCorrectorSettings {
    bool haveInput = false;
    std::string input = "stdin";
    bool haveOutput = false;
    std::string output = "stdout";
    bool haveRegion = false;
    std::string regionText;
    // Both positions 0-based: the first position and the exclusive end.
    lrRegion region;
    bool haveFasta = false;
    std::string fasta;
    uint32_t minCover = 2;
    float use = 0.33f;
    uint32_t atLeast = 4;
    uint32_t atMost = 50;
    uint32_t sePenalty = 70;
    bool fullLR = false;
    bool uncorrectedLR = false;
    bool svSplit = false;
    bool fastq = false;
    uint32_t baseq = 10;
};

struct lrCorrectorStats {
    int32_t nsCorrected = 0;
    int32_t basesCorrected = 0;
    int32_t iupacsCorrected = 0;
    int32_t reads = 0;
    int64_t inBP = 0;
    int64_t outBP = 0;
    int64_t coveredBP = 0;
    int64_t clippedBP = 0;
    // Index 0: single-base events that match an adjacent base; 1 to 10: events
    // of that length.
    int32_t delLen[11] = {};
    int32_t insLen[11] = {};
};

// The number of ranked alignments a column of n keeps: the fraction use of
// them, at least atLeast (all when fewer), at most atMost, never more than n.
int32_t keptCount(size_t n, float use, uint32_t atLeast, uint32_t atMost);

class lrCorrector : public PileupVisitor {
public:
    // refs are the long reads in BAM order; fasta is open and holds every one
    // of them with the same length (the driver checks). out is not owned.
    lrCorrector(const std::vector<lrReference> &refs, FILE *out, const lrCorrectorSettings &settings, fastaref &fasta);

    // One column of the current long read (others are not looked at).
    void Visit(const PileupColumn &column) override;
    // Writes out the current read and every read before target; reads without
    // a visited column are skipped unless -uncorrectedLR asks for them.
    void advanceToReference(int32_t target);
    // -1 before the first read.
    int32_t currentReference() const { return _ref; }

    const lrCorrectorStats &stats() const { return _stats; }
    void printStatistics(FILE *to) const;

private:
    struct pendingBase {
        int32_t quality;
        char base;
        int32_t pairs;  // the proper-pair count when the base was called
        bool inserted;  // an inserted base: written as called, not counted
    };
    struct rank {
        int64_t score;
        int32_t index;
    };

    int32_t readStart() const;
    int32_t readEnd() const;
    void openRead();
    void closeRead();
    char referenceBase(int32_t pos);
    void fillFromReference(int32_t end);
    void acceptCall(char base, int32_t quality);
    void flushPending();
    void emitBase(char base, int32_t quality, int32_t pairs);
    void writeHeader(int32_t part);
    void writeBase(char base, int32_t quality);
    void endRecord();
    void endDeletionRun(int32_t pos);
    void addObservation(HaploidCall &call, const PileupAlignment &e, int32_t offset);

    std::vector<lrReference> _refs;
    FILE *_out;
    const lrCorrectorSettings &_settings;
    bool _fullLength;
    fastaref &_fasta;
    HaploidCall _call;
    HaploidCall _insert;

    int32_t _ref = -1;
    int32_t _pos = 0;
    int _state = 0;  // 0 no base yet, 1 inside proper pairs, 2 outside them (splitting)
    bool _recordOpen = false;
    int32_t _written = 0;
    int32_t _deletionRun = 0;
    int32_t _pairs = 0;
    char _refBase = 'N';
    const std::string *_bases = nullptr;  // the current read's bases, once loaded
    std::string _quality;
    std::vector<pendingBase> _pending;
    std::vector<pendingBase> _split;
    std::vector<rank> _ranks;

    lrCorrectorStats _stats;
};
