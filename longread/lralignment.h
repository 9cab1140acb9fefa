// The alignment record of the long-read tools: a copy of a BAM record with
// what the pileup needs at every position: the read class of its library,
// the cached last reference position, and the state of an incremental CIGAR
// cursor that only the pileup engine moves.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/bamio.h"

class lrAlignment {
public:
    // Copies the record, whose lengths its reader has checked, and computes
    // EndPosition; the cursor restarts. A CIGAR that consumes more query bases
    // than a record with bases holds is fatal, naming the read (status 255).
    void assign(const bamrecord *r);

    const bamrecord *record() const { return bamrecord::at(_bytes.data()); }
    // False for a record stored without its bases ("*").
    bool hasSequence() const { return record()->lSeq() > 0; }

    // -1 unset, 0 short-read library, 1 long-read library.
    int32_t ReadClass = -1;
    // Last reference position covered (0-based, inclusive): position plus the
    // lengths of the M, D, N, = and X operations, less 1.
    int32_t EndPosition = -1;

    int32_t CursorRefPosition = 0;
    int32_t CursorOpIndex = -1;  // negative: the next parse restarts
    int32_t CursorOpCount = 0;
    int32_t CursorQueryOffset = 0;
    bool CursorAfterSoftClip = false;
    bool CursorSegmentBegin = false;

private:
    std::vector<uint8_t> _bytes;
};

// CIGAR operation codes of BAM.
enum : uint32_t { CIGAR_M, CIGAR_I, CIGAR_D, CIGAR_N, CIGAR_S, CIGAR_H, CIGAR_P, CIGAR_EQ, CIGAR_X };
