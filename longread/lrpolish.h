// The polishing visitor of tesklrpolish: writes every contig of the range
// again, base by base in reference order. A covered position gets the base,
// deletion or inserted bases that the better of two read models (short-read
// and long-read libraries) calls from its pileup column; an uncovered one
// keeps the draft's base. Runs of N in the draft are held back and filled
// from the calls where those are good. Confident changes are logged on
// standard error ("contig\tpos\tref\tbase\tQ").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "longread/basecall.h"
#include "longread/fastaref.h"
#include "longread/pileup.h"
#include "longread/region.h"

struct LRPolishSettings {
    bool inGiven = false;
    std::string in = "stdin";
    bool outGiven = false;
    std::string out = "stdout";
    bool regionGiven = false;
    std::string regionText;
    // With a region: left position 0-based, right position the exclusive end.
    lrRegion region;
    bool fastaGiven = false;
    std::string fasta;
    bool fastq = false;
    uint32_t baseq = 30;
    uint32_t minq = 30;
    uint32_t minMAPQ = 2;
    bool shortGiven = false;
    std::string shortLibraries;
    bool longGiven = false;
    std::string longLibraries;
    std::vector<std::string> shortGroups;
    std::vector<std::string> longGroups;
};

class LRPolish : public PileupVisitor {
public:
    // The FASTA must hold every reference of the range with its length.
    LRPolish(const std::vector<lrReference> &refs, FILE *out, const LRPolishSettings &settings, fastaref &fasta);

    void Visit(const PileupColumn &column) override;
    // Writes out contigs until the current one is the target (the first call
    // opens the first contig of the range).
    void AdvanceToReference(int32_t target);
    // The contig being written (-1 before the first).
    int32_t currentReference() const { return _ref; }
    // A reference base could not be read, or the output could not be
    // written: the run must end (nothing more is written).
    bool failed() const { return _failed; }
    // Writes out what is buffered. False when the output cannot be written
    // (writeError() says why; no message is printed).
    bool FlushOutput();
    int writeError() const { return _writeError; }
    // The statistics block, on standard error.
    void PrintStatistics() const;

    struct statistics {
        int32_t nsCorrected = 0, basesCorrected = 0, iupacsCorrected = 0, contigs = 0;
        int64_t inBP = 0, outBP = 0;
        int32_t delLen[11] = {}, insLen[11] = {};
    };
    const statistics &stats() const { return _stats; }

private:
    struct pendingBase {
        int32_t quality;
        char base;
        bool inserted;  // an inserted base held back behind the run
    };

    bool readBase(int32_t pos, char &out);
    bool fillFromReference(int32_t end);
    void acceptCall(char base, int32_t quality);
    void flushPending();
    void closeContig();
    void emitBase(char base, int32_t quality);
    void writeHeader();
    void writeBase(char base, int32_t quality);
    void endRecord();
    int32_t contigEnd() const;
    // Quality of an entry's query base i: stored, or -baseq for a record
    // stored without qualities (also for i past its end); at most 60.
    int32_t queryQuality(const bamrecord *r, int32_t i) const;
    // The smaller quality of query bases i and i - 1 (the bases around a gap).
    int32_t gapQuality(const bamrecord *r, int32_t i) const;
    void callInsertion(const PileupColumn &column);

    std::vector<lrReference> _refs;
    FILE *_out;
    const LRPolishSettings &_settings;
    fastaref &_fasta;
    const std::string *_bases = nullptr;  // the current contig's draft

    BaseDeletionCall _shortBase, _longBase;
    InsertionCall _shortIns, _longIns;

    int32_t _ref = -1;
    int32_t _pos = 0;
    bool _recordOpen = false;
    int32_t _written = 0;
    int32_t _deletionRun = 0;
    char _refBase = 'N';
    std::string _quality;
    std::vector<pendingBase> _pending;
    std::vector<const PileupAlignment *> _used;
    std::string _buffer;  // output not yet written
    int _writeError = 0;
    bool _failed = false;
    statistics _stats;
};
