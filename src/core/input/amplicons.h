// Amplicon table of a targeted sequencing panel (--amplicons): the amplicons of
// a BED file with index-wide lookup records, so that the engine can soft-clip
// primer bases and count reads per amplicon.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class ksindex;

class amplicons {
public:
    struct amplicon {
        std::string seqName;
        int32_t start = 0;  // BED start
        int32_t last = 0;   // BED end - 1
        std::string name;
        int32_t count = 0;  // BED score, replaced by the merged count
        char strand = '.';
        int32_t innerStart = 0;  // BED thick start
        int32_t innerLast = 0;   // BED thick end - 1
        int32_t SE5 = 0;
        int32_t SE3 = 0;
    };

    // Index-wide coordinates: [lo, ilo] is the 5' primer zone of a forward
    // read, [ihi, hi] that of a reverse read (delta included). The counters
    // change by atomic additions from the jobs.
    struct lookuprec {
        uint64_t lo = 0;
        uint64_t ilo = 0;
        uint64_t hi = 0;
        uint64_t ihi = 0;
        int32_t count = 0;    // single reads, and pairs with both reads on the amplicon
        int32_t seCount = 0;  // pairs with only one read on the amplicon
        int32_t index = 0;    // amplicon (entries) index
    };

    amplicons() {
        entries.reserve(1000);
        fwd.reserve(1000);
        rev.reserve(1000);
    }

    // Reads and indexes the BED file; every error ends the run.
    void load(const char *bedFile, const ksindex &index, int delta);
    void parsebed(const char *line, const ksindex &index, int delta);
    // Lookup index of the amplicon whose 5' primer zone holds pos on the strand
    // (0: in fwd, 1: in rev, numbered after fwd), or -1.
    int find(uint64_t pos, int strand) const;
    // The amplicon holding the 5' end pos on the strand; *mateIndex gets the one
    // holding the other end matePos (the same lookup index when one amplicon
    // holds both), -1 for none.
    int lookup(uint64_t pos, int strand, uint64_t matePos, int32_t *mateIndex) const;
    lookuprec &record(int i) { return i < static_cast<int>(fwd.size()) ? fwd[i] : rev[i - fwd.size()]; }
    const lookuprec &record(int i) const { return i < static_cast<int>(fwd.size()) ? fwd[i] : rev[i - fwd.size()]; }
    // Name of the amplicon behind a lookup index.
    const std::string &name(int i) const { return entries[static_cast<size_t>(record(i).index)].name; }
    // Counter increments, safe from any thread.
    void addcount(int i) { std::atomic_ref<int32_t>(record(i).count).fetch_add(1, std::memory_order_relaxed); }
    void addsecond(int i) { std::atomic_ref<int32_t>(record(i).seCount).fetch_add(1, std::memory_order_relaxed); }
    void merge();
    // The count table of the run summary (merging first), as text and to a
    // stream; false when the stream failed.
    std::string counttext();
    bool rptcounts(FILE *out);
    // False, after a message, when the file cannot be written.
    bool writebed(const std::string &fileName);

    std::vector<amplicon> entries;
    std::vector<lookuprec> fwd;
    std::vector<lookuprec> rev;
    int32_t lines = 0;
    int32_t lastseq = -1;
    bool merged = false;
};
