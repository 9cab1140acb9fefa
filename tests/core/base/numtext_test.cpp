/*
 * Holds appendDecimal, appendPadded and appendWhole to the text snprintf gives for the same value.
 * The expected string is made at run time, so no digits are spelled out here. Most cases start
 * from "x" to show that the functions append rather than overwrite.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "core/base/numtext.h"

namespace {

// The value passes through varargs in its own type, so fmt must match that type. The longest text
// asked for is the 20 characters of the smallest int64_t, which fits; anything over 31 would be
// cut silently.
std::string printed(const char *fmt, auto v) {
    char buf[32];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

}  // namespace

// The report writers replaced "%ld", "%d" and "%u" with appendDecimal: every
// width gives the text printf gave, digit-count boundaries and limits included,
// and the existing content stays in front.
TEST(NumText, MatchesPrintfOnEdgeValues) {
    // The minimum has no positive counterpart in int64_t, so code that negates before taking
    // digits overflows on it, but not on min + 1.
    const int64_t s64[] = {0,
                           1,
                           -1,
                           9,
                           10,
                           -10,
                           99,
                           100,
                           999999999,
                           1000000000,
                           -1000000000,
                           std::numeric_limits<int64_t>::max(),
                           std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::min() + 1};
    for (int64_t v : s64) {
        std::string out = "x";
        appendDecimal(out, v);
        EXPECT_EQ(out, "x" + printed("%" PRId64, v)) << v;
    }
    const uint64_t u64[] = {0,
                            1,
                            10,
                            4294967295u,
                            4294967296u,
                            std::numeric_limits<uint64_t>::max(),
                            std::numeric_limits<uint64_t>::max() - 1};
    for (uint64_t v : u64) {
        std::string out = "x";
        appendDecimal(out, v);
        EXPECT_EQ(out, "x" + printed("%" PRIu64, v)) << v;
    }
    const int32_t s32[] = {0, -7, 255, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
    for (int32_t v : s32) {
        std::string out;
        appendDecimal(out, v);
        EXPECT_EQ(out, printed("%d", v)) << v;
    }
    const uint32_t u32[] = {0, 7, std::numeric_limits<uint32_t>::max()};
    for (uint32_t v : u32) {
        std::string out;
        appendDecimal(out, v);
        EXPECT_EQ(out, printed("%u", v)) << v;
    }
}

TEST(NumText, PaddedAsPrintfWidth) {
    // The width is a minimum: 7 gets eight spaces in front, 123456789 fills the field exactly, and
    // -123456789 takes ten characters uncut.
    const int64_t values[] = {0, 7, -7, 123456789, 1234567890, -123456789, std::numeric_limits<int64_t>::min()};
    for (int64_t v : values) {
        std::string out = "x";
        appendPadded(out, v, 9);
        EXPECT_EQ(out, "x" + printed("%9" PRId64, v)) << v;
    }
}

TEST(NumText, WholeNumbersAsPrintfRoundsThem) {
    // Halves go to the even neighbour: 0.5 gives 0, 1.5 and 2.5 both give 2. Adding 0.5 and
    // truncating would also turn 0.49999999999999994 into 1, because the sum rounds up to 1.0.
    const double ok[] = {0.0,
                         0.3,
                         0.5,
                         1.5,
                         2.5,
                         0.49999999999999994,
                         254.5,
                         255.0,
                         99.99,
                         1e15 + 0.5,
                         1e15,
                         4503599627370495.5,
                         9007199254740992.0};
    for (double v : ok) {
        std::string out = "x";
        ASSERT_TRUE(appendWhole(out, v)) << v;
        EXPECT_EQ(out, "x" + printed("%.0f", v)) << v;
    }
    // Refused values must leave the string untouched. printf would write -0.0 as "-0", and
    // 9007199254740994 is the next double after 2^53, the largest value accepted above.
    const double left[] = {-0.0, -0.3, -1.0, NAN, INFINITY, -INFINITY, 9007199254740994.0, 1e300};
    for (double v : left) {
        std::string out = "x";
        EXPECT_FALSE(appendWhole(out, v)) << v;
        EXPECT_EQ(out, "x");
    }
}
