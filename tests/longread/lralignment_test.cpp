/*
 * Loads synthetic BAM records into alignments and checks what assigning derives from them: the
 * last reference position, a reset cursor and read class, and whether bases are present. The
 * record bytes are wiped after the alignment is copied, so a copy that still pointed into them
 * would lose its position. A CIGAR that needs more bases than the read holds ends the process with
 * status 255.
 */
#include "longread/lralignment.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "support/testrecord.h"

namespace {

// The end is the last base covered, counted from 0. For the first case M and D consume 20+3+10+5 =
// 38 reference bases, so 100+38-1 = 137; an empty CIGAR gives pos-1.
TEST(LrAlignment, EndPositionAndAFreshCursor) {
    const struct {
        int32_t pos;
        const char *cigar;
        int32_t lseq, end;
    } cases[] = {
        {100, "5S20M3D10M2I5M", 42, 137},
        {0, "5S10M", 15, 9},
        {10, "10M2D10M", 20, 31},
        {10, "10M3I10M", 23, 29},
        {10, "10M100N10M", 20, 129},
        {10, "3=2X1M", 6, 15},
        {10, "2H5M2P3M4H", 8, 17},
        {10, "", 0, 9},
        {10, "50M", 0, 59},
    };
    for (const auto &c : cases) {
        auto bytes = makeAligned(c.pos, c.cigar, c.lseq);
        lrAlignment a;
        // Values left from an earlier record, which assign must put back to -1.
        a.CursorOpIndex = 3;
        a.ReadClass = 1;
        a.assign(bamrecord::at(bytes.data()));
        EXPECT_EQ(a.EndPosition, c.end) << c.cigar;
        EXPECT_EQ(a.CursorOpIndex, -1);
        EXPECT_EQ(a.ReadClass, -1);
        EXPECT_EQ(a.hasSequence(), c.lseq > 0) << c.cigar;
        EXPECT_EQ(a.record()->pos(), c.pos);
        EXPECT_EQ(a.record()->blockSize(), bamrecord::at(bytes.data())->blockSize());
        // A copy holds its own bytes and the cursor state.
        lrAlignment copy = a;
        copy.CursorOpIndex = 2;
        bytes.assign(bytes.size(), 0);
        EXPECT_EQ(copy.record()->pos(), c.pos);
        EXPECT_EQ(a.CursorOpIndex, -1);
    }
}

// Soft-clipped bases count as query bases: 5+20 = 25, one more than the 24 stored.
TEST(LrAlignment, ACigarLongerThanTheReadIsFatal) {
    auto bytes = makeAligned(10, "5S20M", 24);
    lrAlignment a;
    EXPECT_EXIT(a.assign(bamrecord::at(bytes.data())), testing::ExitedWithCode(255),
                "Error: the CIGAR of read 'rd' covers 25 query bases; the read holds 24.");
}

}  // namespace
