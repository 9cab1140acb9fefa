// The cleaver's second half: the aligner's hits of the adaptor, the reads of
// one ZMW cut into pieces at those hits, the choice of the pieces to keep, and
// the before/after statistics.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One alignment of the adaptor to a read: the read's name, the 1-based
// position, the reference length of the CIGAR and the AS:i score (99999 when
// the line carries none).
struct adaptorHit {
    std::string rname;
    int64_t pos = 0;
    int64_t refLen = 0;
    int64_t score = 99999;
};

// Parses one SAM record line (no newline). False for a header line, an
// unmapped record or a line with fewer than eleven fields.
bool parseSamHit(const char *line, adaptorHit &hit);
// The integer after "AS:i:" in the first optional field (field 11 on) that
// starts with it; 99999 when none does.
int64_t alignScore(const std::vector<const char *> &fields);
// Sum of the lengths of the M, D, N, = and X operations.
int64_t cigarRefLength(const char *cigar);
// Ascending by name (bytes), then by position.
void sortHits(std::vector<adaptorHit> &hits);

// One read of a ZMW: header (with its leading '>' or '@', cut at the first
// blank or tab), bases, qualities (empty for FASTA) and the read's own start
// and end coordinates from its name.
struct longRead {
    std::string header;
    std::string seq;
    std::string qual;
    int64_t start = 0;
    int64_t end = 0;
};

// One piece of a read: [start, end) relative to the read, its read (index in
// the group), the hit it refers to (index into the sorted hits, -1 for none).
struct span {
    int64_t start = 0;
    int64_t end = 0;
    int read = 0;
    int64_t hit = -1;
    bool selected = false;
    int64_t length() const { return end - start; }
};

// Appends the spans of one read (index `read` of the group) cut at its hits.
void cutSpans(const longRead &r, int read, const std::vector<adaptorHit> &hits, std::vector<span> &spans);

// Marks the spans to keep by the rules for one, two, three and four or more
// spans of a ZMW.
void selectSpans(std::vector<span> &spans, const std::vector<longRead> &reads, const std::vector<adaptorHit> &hits,
                 int64_t minLength, int64_t forceSplit);

// One column of the statistics.
struct subreadCounts {
    int64_t reads = 0;
    int64_t subreads = 0;
    int64_t bp = 0;
    int64_t longestBp = 0;
    int64_t shortReads = 0;
    int64_t shortBp = 0;
    std::string lastZmw;
    int64_t runningMax = 0;
    // Counts one subread of the given length of the named ZMW.
    void add(const std::string &zmw, int64_t len);
};

// Header text up to (not including) its last '/', or the whole header.
std::string zmwName(const std::string &header);

// Writes one selected piece (FASTA or FASTQ as the read has qualities), in
// lines of 50 bases on the read's own grid. Appends to out.
void formatSpan(const span &s, const longRead &r, std::string &out);

// Walks the long-read file once more, group by group, and writes the kept
// pieces to out; prints the statistics on standard error.
struct subreadRun {
    const char *input = nullptr;
    bool fastq = false;
    int64_t minLength = 300;
    int64_t forceSplit = 120;
};
void processSubreads(const subreadRun &run, const std::vector<adaptorHit> &hits, FILE *out);
