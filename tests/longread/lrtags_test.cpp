/*
 * Looks up optional tags in hand-built BAM records, where an entry is a two-letter name, a type
 * letter and the value bytes. One lookup returns text, the other an unsigned number, and both
 * report false when the tag is missing, of another type or cut off by the end of the record.
 */
#include "longread/lrtags.h"

#include <gtest/gtest.h>

#include "support/testrecord.h"

namespace {

TEST(LrTags, ReadGroupAsText) {
    // Explicit lengths keep the NUL bytes inside the entries. Finding RG means stepping over the
    // one-byte value of XA, and finding XH means stepping past RG's NUL. Hex text comes back as
    // its digits, not decoded.
    auto r = makeRecord(std::string("XAAq", 4) + std::string("RGZgrp1\0", 8) + std::string("XHH1AE\0", 7));
    const bamrecord *b = bamrecord::at(r.data());
    std::string v;
    EXPECT_TRUE(textTag(b, "RG", v));
    EXPECT_EQ(v, "grp1");
    EXPECT_TRUE(textTag(b, "XH", v));
    EXPECT_EQ(v, "1AE");
    EXPECT_FALSE(textTag(b, "XA", v));  // a character is not text
    EXPECT_FALSE(textTag(b, "NO", v));
    // Text that runs to the record's end without its NUL is absent.
    auto cut = makeRecord(std::string("RGZgrp", 6));
    EXPECT_FALSE(textTag(bamrecord::at(cut.data()), "RG", v));
    auto none = makeRecord("");
    EXPECT_FALSE(textTag(bamrecord::at(none.data()), "RG", v));
}

TEST(LrTags, UnsignedScoresOfTypesACSIOnly) {
    // Values are little-endian: the bytes 10 27 read as 0x2710 = 10000. Signed types are refused
    // even when the value is positive, as with the 5 in type c.
    const struct {
        std::string entry;
        bool ok;
        uint32_t value;
    } cases[] = {
        {std::string("ASA\x41", 4), true, 65},
        {std::string("ASC\xc8", 4), true, 200},
        {std::string("ASS\x10\x27", 5), true, 10000},
        {std::string("ASI\x00\x00\x00\x80", 7), true, 2147483648u},
        {std::string("ASc\x05", 4), false, 0},
        {std::string("ASs\x05\x00", 5), false, 0},
        {std::string("ASi\x05\x00\x00\x00", 7), false, 0},
        {std::string("ASf\x00\x00\x80\x3f", 7), false, 0},
        {std::string("ASZ12\0", 6), false, 0},
        {std::string("ASI\x05\x00", 5), false, 0},  // cut short by the record's end
    };
    for (const auto &c : cases) {
        auto r = makeRecord(c.entry);
        uint32_t v = 7;
        EXPECT_EQ(unsignedTag(bamrecord::at(r.data()), "AS", v), c.ok) << c.entry;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.entry;
        }
    }
}

}  // namespace
