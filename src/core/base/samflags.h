// The bits of the SAM and BAM FLAG field, by name. A plain enum in a
// namespace: the bits are combined and tested with | and &.
#pragma once

#include <cstdint>

namespace samflag {
enum : uint16_t {
    PAIRED = 0x1,          // the template has several segments
    PROPER_PAIR = 0x2,     // each segment aligned properly
    UNMAPPED = 0x4,        // this segment is unmapped
    MATE_UNMAPPED = 0x8,   // the next segment is unmapped
    REVERSE = 0x10,        // this segment is reverse complemented
    MATE_REVERSE = 0x20,   // the next segment is reverse complemented
    FIRST = 0x40,          // the first segment of the template
    SECOND = 0x80,         // the last segment of the template
    SECONDARY = 0x100,     // a secondary alignment
    QC_FAIL = 0x200,       // did not pass the quality controls
    DUPLICATE = 0x400,     // a PCR or optical duplicate
    SUPPLEMENTARY = 0x800  // a supplementary alignment
};
}  // namespace samflag
