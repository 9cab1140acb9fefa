// Indel and homopolymer statistics of reported alignments (--hpstats), by read
// position, homopolymer length and flow-cell position. The counter record has a
// fixed byte layout because cluster runs exchange it whole.
//
// Each alignment job counts into a record of its own (plain additions, no
// lock) and adds it to the run's record when it ends, so the totals do not
// depend on the thread count. The read-name style behind `readxy` is run-wide
// state: the run calls `readxy` in input order under its input lock, so the
// style is decided once, on the first read, and every later change happens in
// read order whatever the number of threads.
#pragma once

#include <cstdint>
#include <string>

struct indelStats {
    static constexpr int N = 950;        // longest read length counted
    static constexpr int B = N / 5 + 1;  // read-position buckets
    static constexpr int CELLS = 82;     // X and Y cells of 50 units

    struct lenrec {
        int64_t count, start, end;
    };
    struct direc {
        int64_t D, I;
    };
    struct byrec {
        int64_t inserts, deletes;
    };
    struct cellrec {
        int32_t D, D0, I0, I;
    };

    // The exchanged counter record.
    int64_t hpcounts[2][10] = {};
    lenrec readlen[N + 1] = {};
    direc indels[10][B] = {};
    byrec bylength[N + 1] = {};
    int32_t xyreads[CELLS][CELLS] = {};
    cellrec xycells[CELLS][CELLS] = {};

    // Not exchanged.
    int16_t maxx = 0;
    int16_t maxy = 0;
    int32_t namestyle = 8;  // 8: not yet detected from the first read name
    int32_t nameskip = 0;

    // One reported alignment as the writers hold it.
    struct alignment {
        const char *al = nullptr;   // transcript: '+' read base only, '-' reference base only
        int allen = 0;              // transcript length
        const char *qry = nullptr;  // read bases in the alignment's orientation
        int qlen = 0;               // their number
        const char *tgt = nullptr;  // reference letters of every column that is not '+'
        int tlen = 0;               // their number
        int tstart = 0;             // first reported column
        int tend = 0;               // column after the last reported one
        int qstart = 0;             // read offset of column 0 (-1 counts as 0)
        bool reverse = false;       // aligned to the reverse strand
        int readlen = 0;            // the read's length
    };

    // Packed flow-cell position of a read name: X in the low 16 bits, Y in the high.
    // Not thread-safe: it decides and updates the run's name style.
    uint32_t readxy(const char *name);

    // Counts one alignment of a read at flow-cell position `xy` (from readxy).
    // Lengths and read offsets beyond the tables are left out.
    void addalignment(const alignment &a, uint32_t xy);

    // Adds the counters of another record to this one.
    void add(const indelStats &other);
    // Zeroes the counters (the name style stays).
    void clearcounts();

    // Writes the statistics file. False, after a message on standard error, when
    // the file cannot be opened or written completely.
    bool write(const std::string &fileName, const std::string &commandLine);
};

// Byte size of the exchanged counter record.
constexpr size_t INDELSTATS_RECORD_BYTES = 203240;
