// Mate overlap: when the DNA fragment of a pair is shorter than its reads, read
// 1 and the reverse complement of read 2 overlap and both run on into adapter
// sequence. overlapdp aligns the two (free end gaps on both, quality-weighted
// costs, 16 positions of read 2 per vector step) and estimates the fragment
// length from the best end of the overlap.
//
// Each side's working sequence is the adapter prefix that would precede the
// other read's end in the fragment, followed by the read; lengths are bounded
// by MAXLEN (the longest read plus 20 adapter bases).
#pragma once

#include <cstdint>
#include <string>

#include "core/base/iubcodes.h"

struct overlapwork {
    static constexpr int MAXLEN = 976;
    static constexpr int PREFIX = 20;  // adapter bases put in front of a read

    overlapwork();

    // Side 0's prefix is the reverse complement of the first bases of the last
    // adapter, side 1's that of the first adapter (qualities '?'); without
    // adapters (count below 1) both are empty.
    void setadapters(const std::string &first, const std::string &last, int count);

    std::string prefix[2], prefixqual[2];
    std::string seq[2], qual[2];  // working sequence and quality text of each side
    iubcodes iub;
    uint8_t codes[MAXLEN];   // side 0's bases as 2-bit codes
    uint8_t weight[MAXLEN];  // side 0's quality weights (0 for N, else at most 30)
    uint8_t lastcol[MAXLEN];
    alignas(16) uint8_t bottom[MAXLEN];
    alignas(16) uint8_t profile[4][MAXLEN];
};

// The overlap estimate in working-sequence coordinates: 0 when there is no
// convincing overlap, else at least 1.
int overlapdp(overlapwork &w);
