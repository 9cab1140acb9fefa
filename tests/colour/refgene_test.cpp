/*
 * Parses hand-written tab-separated lines into a refgene record and checks the fields and exon
 * lists read back from it. Several tests parse more than one line into the same object, so they
 * also check that nothing of an earlier line shows through.
 */
#include "colour/refgene.h"

#include <gtest/gtest.h>
#include <string>

TEST(Refgene, ExonListsWithOrWithoutTrailingCommas) {
    refgene g;
    for (const char *lists : {"10,50,\t30,100,", "10,50\t30,100"}) {
        // Counting fields from 0, the exon count is field 8, the starts are field 9 and the ends
        // field 10. The column after them must not leak into the ends.
        g.parse(std::string("NM_1\tchr1\t+\t10\t100\t10\t100\t2\t") + lists + "\textra\n");
        ASSERT_EQ(g.exonCount(), 2) << lists;
        EXPECT_EQ(g.exonStart(0), 10);
        EXPECT_EQ(g.exonStart(1), 50);
        EXPECT_EQ(g.exonEnd(0), 30);
        EXPECT_EQ(g.exonEnd(1), 100);
        EXPECT_STREQ(g.field(refgene::NAME), "NM_1");
        EXPECT_STREQ(g.field(refgene::CHROM), "chr1");
    }
}

TEST(Refgene, DotFieldIsEmptyThreeDotsStay) {
    refgene g;
    g.parse("a\t.\t...\t1");
    EXPECT_STREQ(g.field(1), "");
    EXPECT_STREQ(g.field(2), "...");
    EXPECT_STREQ(g.field(3), "1");
}

TEST(Refgene, ShortLinesAndLineBreaksLeaveLaterFieldsEmpty) {
    refgene g;
    g.parse("a\tb\tc");
    EXPECT_STREQ(g.field(2), "c");
    for (int i = 3; i < refgene::NFIELDS; ++i) EXPECT_STREQ(g.field(i), "") << i;
    // The record ends at the line break, so the c and d behind it must not become fields 2 and 3,
    // and the c of the previous parse must be gone from field 2.
    g.parse("a\tb\r\n\tc\td");
    EXPECT_STREQ(g.field(1), "b");
    EXPECT_STREQ(g.field(2), "");
    EXPECT_STREQ(g.field(3), "");
    EXPECT_EQ(g.exonCount(), 0);
}

TEST(Refgene, LongerThenShorterLineReusesTheRecord) {
    refgene g;
    g.parse("short\tc\t+\t0\t1\t0\t1\t1\t0,\t1,");
    std::string longName(5000, 'x');
    g.parse(longName + "\tchr9\t-\t0\t9\t0\t9\t3\t1,4,7,\t2,5,8,");
    EXPECT_EQ(std::string(g.field(0)), longName);
    EXPECT_EQ(g.exonCount(), 3);
    EXPECT_EQ(g.exonEnd(2), 8);
    g.parse("s2\tc\t+\t0\t1\t0\t1\t1\t5,\t6,");
    EXPECT_STREQ(g.field(0), "s2");
    EXPECT_EQ(g.exonStart(0), 5);
    EXPECT_EQ(g.listedStarts(), 1);
}

TEST(Refgene, ShortListsReadZeroAndSayHowManyWereListed) {
    refgene g;
    g.parse("t\tc\t+\t0\t1\t0\t1\t3\t1,2,\t3,4,");
    EXPECT_EQ(g.exonCount(), 3);
    EXPECT_EQ(g.listedStarts(), 2);
    EXPECT_EQ(g.listedEnds(), 2);
    EXPECT_EQ(g.exonStart(2), 0);
    EXPECT_EQ(g.exonEnd(2), 0);
}

TEST(Refgene, BadExonCountsReadNoExons) {
    refgene g;
    // 1073741824 is 2^30 and still fits an int, so it has to be refused for its size, while the
    // last value overflows even 64 bits.
    for (const char *count : {"", "x", "-3", "1073741824", "99999999999999999999"}) {
        g.parse(std::string("t\tc\t+\t0\t1\t0\t1\t") + count + "\t1,\t2,");
        EXPECT_EQ(g.exonCount(), 0) << count;
        EXPECT_EQ(g.listedStarts(), 0) << count;
    }
}
