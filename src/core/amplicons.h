// Amplicon table of a targeted sequencing panel (--amplicons): the amplicons of
// a BED file with index-wide lookup records, so that the engine can soft-clip
// primer bases and count reads per amplicon.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class ksindex;

class amplicons {
public:
    struct amplicon {
        std::string seqName;
        int32_t start = 0;       // BED start
        int32_t last = 0;        // BED end - 1
        std::string name;
        int32_t count = 0;       // BED score, replaced by the merged count
        char strand = '.';
        int32_t innerStart = 0;  // BED thick start
        int32_t innerLast = 0;   // BED thick end - 1
        int32_t SE5 = 0;
        int32_t SE3 = 0;
    };

    // Index-wide coordinates; the counters change by atomic additions from the jobs.
    struct lookuprec {
        uint64_t lo = 0;
        uint64_t ilo = 0;
        uint64_t hi = 0;
        uint64_t ihi = 0;
        int32_t count = 0;
        int32_t seCount = 0;
        int32_t index = 0;
    };

    amplicons() {
        entries.reserve(1000);
        fwd.reserve(1000);
        rev.reserve(1000);
    }

    // Reads and indexes the BED file; every error ends the run.
    void load(const char *bedFile, const ksindex &index, int delta);
    void parsebed(const char *line, const ksindex &index, int delta);
    // Lookup index of the amplicon whose interval holds pos on the strand, or -1.
    int find(uint64_t pos, int strand) const;
    int lookup(uint64_t pos, int strand, uint64_t matePos, int32_t *mateIndex) const;
    lookuprec &record(int i) { return i < static_cast<int>(fwd.size()) ? fwd[i] : rev[i - fwd.size()]; }
    void merge();
    void rptcounts(FILE *out);
    // False, after a message, when the file cannot be written.
    bool writebed(const std::string &fileName);

    std::vector<amplicon> entries;
    std::vector<lookuprec> fwd;
    std::vector<lookuprec> rev;
    int32_t lines = 0;
    int32_t lastseq = -1;
    bool merged = false;
};
