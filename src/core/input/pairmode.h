// The pair modes of teskalign's -i option, shared by the settings and the
// alignment records.
#pragma once

#include <cstdint>

// The orientation of the two reads of a proper pair.
enum class pairOrientation : int32_t {
    PAIRED_END = 0,   // "PE", "+-" or no mode given
    MATE_PAIR = 1,    // "MP" or "-+"
    SAME_STRAND = 2,  // "++"
    MATE_PAIR_PE = 3  // "MP" with a second fragment distribution for paired-end contamination
};
