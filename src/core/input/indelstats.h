// Indel and homopolymer statistics of reported alignments (--hpstats), by read
// position, homopolymer length and flow-cell position. The counter record has a
// fixed byte layout because cluster runs exchange it whole.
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

    // Packed flow-cell position of a read name: X in the low 16 bits, Y in the high.
    uint32_t readxy(const char *name);

    // Writes the statistics file. False, after a message on standard error, when
    // the file cannot be opened or written completely.
    bool write(const std::string &fileName, const std::string &commandLine);
};

// Byte size of the exchanged counter record.
constexpr size_t INDELSTATS_RECORD_BYTES = 203240;
