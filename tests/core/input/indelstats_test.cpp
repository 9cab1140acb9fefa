/*
 * Checks the counting of insertions, deletions, homopolymer runs and read lengths, and how these
 * counts are merged, cleared and written. Small alignments are built from three text rows and
 * passed to addalignment together with a packed flow-cell position; the tests then look at single
 * table entries. Name parsing is tested separately through readxy, which keeps state in the object
 * between calls. Most tests take a fresh record from make_unique, whose zeroed counts also serve
 * as the reference for whole-table comparisons.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "core/input/indelstats.h"

namespace {

// A packed position holds X in the low 16 bits and Y in the high 16 bits.
int X(uint32_t xy) { return static_cast<int>(xy & 0xFFFF); }
int Y(uint32_t xy) { return static_cast<int>(xy >> 16); }

// An alignment over whole rows: the transcript `al`, the read row and the
// reference row (the letters of every column that is not '+').
indelStats::alignment aligned(const std::string &al, const std::string &qry, const std::string &tgt, int tstart = 0,
                              bool reverse = false) {
    // The alignment keeps pointers into the caller's strings, so they must outlive its use.
    // Temporaries are fine where the call to addalignment is in the same full expression.
    indelStats::alignment a;
    a.al = al.c_str();
    a.allen = static_cast<int>(al.size());
    a.qry = qry.c_str();
    a.qlen = static_cast<int>(qry.size());
    a.tgt = tgt.c_str();
    a.tlen = static_cast<int>(tgt.size());
    a.tstart = tstart;
    a.tend = a.allen;
    a.reverse = reverse;
    a.readlen = a.qlen;
    return a;
}

}  // namespace

TEST(IndelStats, CountsIndelEvents) {
    // Homopolymer class, read-position bucket and flow-cell column of one event.
    struct {
        const char *what, *al, *qry, *tgt;
        bool reverse;
        int hp, bucket;
        bool insertion;
        int len;
        int cellcol;  // 0 D, 1 D0, 2 I0, 3 I
    } cases[] = {
        // T inserted into TTT at read 13..16: class 4, start 13 (reverse: 20 - 17 + 1 = 4)
        {"insertion in a run", "|||||||||||||+||||||", "GACGTACAGTCGATTTTGCA", "GACGTACAGTCGATTTGCA", false, 4, 2, true,
         1, 3},
        {"same, reverse strand", "|||||||||||||+||||||", "GACGTACAGTCGATTTTGCA", "GACGTACAGTCGATTTGCA", true, 4, 0,
         true, 1, 3},
        {"lone inserted base", "||||||||||||+|||||||", "GACGTACAGTCGAGTCAGCA", "GACGTACAGTCGGTCAGCA", false, 1, 2, true,
         1, 2},
        // one T of TTTT deleted after read offset 12: read run 12..14, reference run 4
        {"deletion in a run", "||||||||||||||-|||||", "GACGTACAGTCGATTTGCA", "GACGTACAGTCGATTTTGCA", false, 4, 2, false,
         1, 0},
        {"same, reverse strand", "||||||||||||||-|||||", "GACGTACAGTCGATTTGCA", "GACGTACAGTCGATTTTGCA", true, 4, 0,
         false, 1, 0},
        {"lone deleted letter", "|||||||||||||-||||||", "GACGTACAGTCGAGTCAGC", "GACGTACAGTCGACGTCAGC", false, 1, 2,
         false, 1, 1},
        {"two-letter run deleted", "|||||||||||||--|||||", "GACGTACAGTCGCGTCAG", "GACGTACAGTCGCAAGTCAG", false, 2, 2,
         false, 2, 0},
    };
    for (auto &c : cases) {
        // A new record for each case, so that an expected count of 1 cannot come from an earlier
        // one.
        auto st = std::make_unique<indelStats>();
        const std::string al = c.al, qry = c.qry, tgt = c.tgt;
        st->addalignment(aligned(al, qry, tgt, 0, c.reverse), 0);
        // Read offsets fall into buckets starting at 0, 5 and 10. Start 13 therefore lands in
        // bucket 2, and the reverse strand start 4 in bucket 0.
        const auto &d = st->indels[c.hp][c.bucket];
        EXPECT_EQ(c.insertion ? d.I : d.D, 1) << c.what;
        EXPECT_EQ(c.insertion ? st->bylength[c.len].inserts : st->bylength[c.len].deletes, 1) << c.what;
        const indelStats::cellrec &x = st->xycells[0][0];
        const int32_t cols[4] = {x.D, x.D0, x.I0, x.I};
        // Checking the other three columns for 0 shows that the event was counted once and in one
        // column.
        for (int k = 0; k < 4; k++) EXPECT_EQ(cols[k], k == c.cellcol ? 1 : 0) << c.what << " cell column " << k;
        EXPECT_EQ(st->readlen[static_cast<int>(qry.size())].count, 1) << c.what;
        // Nothing is clipped, so the alignment starts at read offset 0 and ends at the read
        // length.
        EXPECT_EQ(st->readlen[0].start, 1) << c.what;
        EXPECT_EQ(st->readlen[static_cast<int>(qry.size())].end, 1) << c.what;
    }

    // Two inserted bases that differ are two insertions of length 1.
    auto st = std::make_unique<indelStats>();
    // The inserted letters are A and C. A single insertion of length 2 would need equal letters.
    st->addalignment(aligned("||||||||++||||||||", "GACGTACAACGTCAGCAT", "GACGTACAGTCAGCAT"), 0);
    EXPECT_EQ(st->bylength[1].inserts, 2);
    EXPECT_EQ(st->bylength[2].inserts, 0);
}

TEST(IndelStats, CountsRunsAndFlowCellCells) {
    auto st = std::make_unique<indelStats>();
    const uint32_t xy = st->readxy(">EAS139:136:FC706VJ:2:2104:15343:19739 1:Y:18:ATCACG");
    // AACCCG has one run each of lengths 2, 3 and 1. Both rows are equal, so index 0, the read,
    // and index 1, the reference, get the same counts.
    st->addalignment(aligned("||||||", "AACCCG", "AACCCG"), xy);
    // The name's 15343 and 19739 become 1434 and 1873, which is (value - 1000) / 10 rounded down.
    // Cells are 50 wide, so the read is counted in cell 28, 37.
    EXPECT_EQ(st->xyreads[1434 / 50][1873 / 50], 1);
    for (int qt = 0; qt < 2; qt++) {
        EXPECT_EQ(st->hpcounts[qt][1], 1) << qt;
        EXPECT_EQ(st->hpcounts[qt][2], 1) << qt;
        EXPECT_EQ(st->hpcounts[qt][3], 1) << qt;
    }
}

TEST(IndelStats, ReferenceOffsetCountsTheClippedColumns) {
    // Columns 0 and 1 are clipped. The deleted T faces the reference letters
    // after them: a run of two Ts, not the G two letters into the row.
    auto st = std::make_unique<indelStats>();
    // The start column 2 skips CC in both rows. The deletion in column 4 faces the second T of the
    // reference run TT, which makes it class 2.
    st->addalignment(aligned("||||-||", "CCGTAC", "CCGTTAC", 2), 0);
    EXPECT_EQ(st->indels[2][0].D, 1);
    EXPECT_EQ(st->xycells[0][0].D, 1);
    EXPECT_EQ(st->xycells[0][0].D0, 0);
    // The start is recorded as a read offset: two clipped letters put it at 2.
    EXPECT_EQ(st->readlen[2].start, 1);
    // The reference runs from column 2 on: G, TT, A, then C at the end.
    EXPECT_EQ(st->hpcounts[1][1], 3);
    EXPECT_EQ(st->hpcounts[1][2], 1);
}

TEST(IndelStats, LeavesOutWhatTheTablesCannotHold) {
    // A read of 2,100 bases whose first 1,000 columns are clipped; then 20
    // aligned bases, one inserted C at read offset 1,020, 20 more, 960
    // inserted Gs and 99 aligned bases. Its length, start and end offsets, the
    // 960-base insertion and the read position of the short one have no row.
    std::string qry;
    for (int i = 0; qry.size() < 1040; i++) qry += "ACGT"[(i * 7 + i / 3) % 4];
    // The inserted C at 1020 gets an A on either side, so it is a lone letter and not part of a
    // run.
    qry[1019] = 'A';
    qry[1020] = 'C';
    qry[1021] = 'A';
    // A T before the inserted Gs, and another after them, keeps that run at exactly 960 letters.
    qry[1039] = 'T';
    qry += std::string(960, 'G') + "T";
    for (int i = 0; qry.size() < 2100; i++) qry += "ACGT"[(i * 5 + i / 2) % 4];
    const std::string al =
        std::string(1020, '|') + "+" + std::string(19, '|') + std::string(960, '+') + std::string(100, '|');
    std::string tgt;
    // No column is a deletion, so column and read offset advance together. Leaving out the 961
    // inserted letters gives a reference row of 1,139.
    for (size_t c = 0, q = 0; c < al.size(); c++, q++)
        if (al[c] != '+') tgt += qry[q];
    auto st = std::make_unique<indelStats>();
    // Both halves of the position are 65535, beyond the grid. They are counted as 4095, in the
    // last cell, 4095 / 50 = 81.
    st->addalignment(aligned(al, qry, tgt, 1000), 0xFFFFFFFFu);
    auto empty = std::make_unique<indelStats>();
    // Comparing whole tables with an untouched record also finds a count written to a wrong row.
    EXPECT_EQ(memcmp(st->readlen, empty->readlen, sizeof st->readlen), 0);
    EXPECT_EQ(memcmp(st->indels, empty->indels, sizeof st->indels), 0);
    EXPECT_EQ(st->bylength[1].inserts, 1);
    // The one expected count is taken out, so the rest of the table can be compared with the empty
    // one.
    st->bylength[1].inserts = 0;
    EXPECT_EQ(memcmp(st->bylength, empty->bylength, sizeof st->bylength), 0);
    const int cell = 4095 / 50;
    EXPECT_EQ(st->xyreads[cell][cell], 1);
    EXPECT_EQ(st->xycells[cell][cell].I0, 1);
    // The 960-base insertion would belong in this column but is left out here too.
    EXPECT_EQ(st->xycells[cell][cell].I, 0);
    // Class 9 also takes longer runs: the letters around the Gs form no run near that length, so
    // this count comes from the 960 Gs.
    EXPECT_GT(st->hpcounts[0][9], 0);
}

TEST(IndelStats, AddsAndClearsRecords) {
    auto a = std::make_unique<indelStats>(), b = std::make_unique<indelStats>();
    // 0x64 is 100 in both halves, so both reads fall into cell 100 / 50 = 2 each way.
    a->addalignment(aligned("|||||||||||||+||||||", "GACGTACAGTCGATTTTGCA", "GACGTACAGTCGATTTGCA"), 0x00640064u);
    b->addalignment(aligned("||||||||||||||-|||||", "GACGTACAGTCGATTTGCA", "GACGTACAGTCGATTTTGCA"), 0x00640064u);
    b->add(*a);
    EXPECT_EQ(b->xyreads[2][2], 2);
    EXPECT_EQ(b->bylength[1].inserts, 1);
    EXPECT_EQ(b->bylength[1].deletes, 1);
    // Both events are class 4 and start in bucket 2, so the merged entry holds one insertion and
    // one deletion.
    EXPECT_EQ(b->indels[4][2].I + b->indels[4][2].D, 2);
    EXPECT_EQ(b->readlen[20].count + b->readlen[19].count, 2);
    b->namestyle = 2;
    b->clearcounts();
    auto empty = std::make_unique<indelStats>();
    // The comparison covers just the counts. The name style lies outside them and must survive the
    // clearing, as the next check shows.
    EXPECT_EQ(memcmp(b.get(), empty.get(), INDELSTATS_RECORD_BYTES), 0);
    EXPECT_EQ(b->namestyle, 2);
}

// Each name gets its own record, because what readxy learns about the name format stays in the
// object. In the third case 197393 cut to 16 bits is 785, which is below 1000 and gives 0.
TEST(IndelStats, FlowCellPositionFromReadNames) {
    struct {
        const char *name;
        int x, y;
    } cases[] = {
        {">HWUSI-EAS100R:6:73:941:1973#0/1", 941, 1973},
        {">EAS139:136:FC706VJ:2:2104:15343:19739 1:Y:18:ATCACG", 1434, 1873},
        {">EAS139:136:FC706VJ:2:2104:15343:197393 1:Y:18:ATCACG", 1434, 0},  // Y cut to 16 bits first
        {"@SRR001666.1 071112_SLXA-EAS1_s_7:5:1:817:345 length=36", 817, 345},
        {"", 0, 0},
    };
    for (auto &c : cases) {
        auto st = std::make_unique<indelStats>();
        const uint32_t xy = st->readxy(c.name);
        EXPECT_EQ(X(xy), c.x) << c.name;
        EXPECT_EQ(Y(xy), c.y) << c.name;
    }
    auto st = std::make_unique<indelStats>();
    // The last five characters are read in base 36, with A as 0 and the digit 0 as 26. 0000A is
    // 44917704, which splits by 4096 into X 10966 and Y 968.
    EXPECT_EQ(st->readxy(">ABCDEFGHI0000A"),
              (26u * 36 * 36 * 36 * 36 + 26 * 36 * 36 * 36 + 26 * 36 * 36 + 26 * 36 + 0) / 4096 |
                  ((26u * 36 * 36 * 36 * 36 + 26 * 36 * 36 * 36 + 26 * 36 * 36 + 26 * 36 + 0) % 4096) << 16);
    // The underscore switches the parsing off for this object, so the name that worked before now
    // gives 0 as well.
    EXPECT_EQ(st->readxy(">ABCDEFGHI00_0A"), 0u);  // not letters or digits: off for the run
    EXPECT_EQ(st->readxy(">ABCDEFGHI0000A"), 0u);
}

TEST(IndelStats, WritesTheTables) {
    char dir[] = "/tmp/hpXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string file = std::string(dir) + "/indels.tsv";
    auto st = std::make_unique<indelStats>();
    st->hpcounts[0][3] = 7;
    // Cell 3, 10 is written with its lower bounds, 3 * 50 = 150 and 10 * 50 = 500. Cells without
    // counts get no row.
    st->xyreads[3][10] = 2;
    st->xycells[3][10].D = 1;
    // The read length table stops at the last length in use, so row 12 is directly followed by the
    // next heading.
    st->readlen[12].count = 2;
    st->bylength[1].inserts = 4;
    ASSERT_TRUE(st->write(file, "teskalign -d x --hpstats"));
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    // rfind with position 0 can match at the start alone, so this tests a prefix. Homopolymer
    // lengths with no count still get a row.
    EXPECT_EQ(text.rfind("# teskalign -d x --hpstats\n#HPCOUNTS\nQ/T\tLength\tCount\n0\t1\t0\n0\t2\t0\n0\t3\t7\n", 0),
              0u);
    EXPECT_NE(text.find("#XYCOUNTS\nX\tY\tReads\tD\tD0\tI0\tI\n150\t500\t2\t1\t0\t0\t0\n#READ LENGTH\n"),
              std::string::npos);
    EXPECT_NE(
        text.find("12\t2\t0\t0\n#INDELS\nLength\tOffset\tD\tI\n1\t0\t0\t0\n1\t5\t0\t0\n1\t10\t0\t0\n2\t0\t0\t0\n"),
        std::string::npos);
    // The length table ends after row 1, its last used row, and nothing may follow it.
    EXPECT_TRUE(text.ends_with("9\t10\t0\t0\n#INDELBYLENGTH\nLength\tInserts\tDeletes\n0\t0\t0\n1\t4\t0\n"));
    unlink(file.c_str());
    rmdir(dir);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(st->write("/nonexistent-dir/indels.tsv", ""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Cannot open Indel Stats file /nonexistent-dir/indels.tsv for writing.\n");
    // On Linux /dev/full can be opened but refuses the data as if the disk were full. This reaches
    // the failure after a successful open, and is left out where the device is not available.
    if (access("/dev/full", W_OK) == 0) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(st->write("/dev/full", ""));
        testing::internal::GetCapturedStderr();
    }
}
