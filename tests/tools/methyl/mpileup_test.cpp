/*
 * Checks that mpileup::parse splits a line into three leading fields and groups of six, padding an
 * unfinished group with empty fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "methyl/mpileup.h"

TEST(Mpileup, FieldsArePaddedToWholeGroups) {
    mpileup m;
    std::string t = "chr1\t5\tC";
    m.parse(t.data(), t.size(), 3);
    EXPECT_TRUE(m.valid);
    EXPECT_EQ(m.groups, 0);
    EXPECT_STREQ(m.field(2), "C");
    EXPECT_STREQ(m.field(3), "");
    EXPECT_STREQ(m.field(8), "");
    t = "chr1\t5\tC\t1\t.\tI\t0\t*\t*\t2";
    m.parse(t.data(), t.size(), 4);
    EXPECT_EQ(m.groups, 2);
    // Ten fields are given: nine fill the first group and the tenth opens a second, so 3 + 2 * 6 =
    // 15.
    EXPECT_EQ(m.fieldcount(), 15);
    EXPECT_STREQ(m.field(9), "2");
    EXPECT_STREQ(m.field(10), "");
    EXPECT_EQ(m.lineno, 4);
}

TEST(Mpileup, WideLinesAreReadWhole) {
    std::string t = "chr1\t5\tC";
    for (int i = 0; i < 1200; i++) t += "\t" + std::to_string(i);
    mpileup m;
    m.parse(t.data(), t.size(), 1);
    EXPECT_EQ(m.fieldcount(), 1203);
    EXPECT_EQ(m.groups, 200);
    EXPECT_STREQ(m.field(1202), "1199");
}
