/*
 * Parses region text against a list of references and checks the result as a pair of ends, each a
 * reference index and a position. Indexes count from 0 in list order, positions from 1 with both
 * ends included. Text that does not fit the references must be refused without touching the
 * caller's region.
 */
#include "longread/region.h"

#include <gtest/gtest.h>

namespace {

// The third name contains ':' itself, so splitting text at the first colon would not find it.
const std::vector<lrReference> kRefs = {{"ctg1", 1000}, {"ctg2", 500}, {"HLA-A*01:01", 300}, {"ctg3", 50}};

struct regionCase {
    const char *text;
    bool ok;
    lrRegion want;
};

TEST(Region, FormsAndChecksAgainstTheReferences) {
    // A missing left position is stored as 0, and a missing right end becomes the length of the
    // reference: "ctg1:101" runs to 1000. Across references the list order decides, so 900 on ctg1
    // to 20 on ctg2 is a forward range.
    const regionCase cases[] = {
        {"ctg2", true, {1, 0, 1, 500}},
        {"ctg1:101", true, {0, 101, 0, 1000}},
        {"ctg1:101..200", true, {0, 101, 0, 200}},
        {"ctg1:1..1000", true, {0, 1, 0, 1000}},
        {"ctg1:5..5", true, {0, 5, 0, 5}},
        {"ctg1:900..ctg2:20", true, {0, 900, 1, 20}},
        {"ctg1:900..ctg3:50", true, {0, 900, 3, 50}},
        // A name holding ':' is a reference as a whole, or before a position.
        {"HLA-A*01:01", true, {2, 0, 2, 300}},
        {"HLA-A*01:01:7..9", true, {2, 7, 2, 9}},
        {"ctg1:1..HLA-A*01:01:300", true, {0, 1, 2, 300}},
        // Unknown names, positions outside the reference, backward ranges, bad numbers.
        {"ctg9", false, {}},
        {"ctg9:1..5", false, {}},
        {"ctg1:0..10", false, {}},
        {"ctg1:1001", false, {}},
        {"ctg1:10..1001", false, {}},
        {"ctg2:20..ctg1:900", false, {}},
        {"ctg1:200..101", false, {}},
        {"ctg1:10..ctg2:501", false, {}},
        {"ctg1:", false, {}},
        {"ctg1:10..", false, {}},
        {"ctg1:-5", false, {}},
        {"ctg1:1x", false, {}},
        {"ctg1:99999999999999999999", false, {}},
        {"", false, {}},
    };
    for (const regionCase &c : cases) {
        // The sevens are marker values: after a refused text they must all still be there.
        lrRegion r{7, 7, 7, 7};
        EXPECT_EQ(parseRegion(c.text, kRefs, r), c.ok) << c.text;
        const lrRegion want = c.ok ? c.want : lrRegion{7, 7, 7, 7};
        EXPECT_EQ(r.leftRefId, want.leftRefId) << c.text;
        EXPECT_EQ(r.leftPos, want.leftPos) << c.text;
        EXPECT_EQ(r.rightRefId, want.rightRefId) << c.text;
        EXPECT_EQ(r.rightPos, want.rightPos) << c.text;
    }
}

// Names are matched with their case, and -1 stands for not found, also with an empty list.
TEST(Region, FindReference) {
    EXPECT_EQ(findReference(kRefs, "ctg3"), 3);
    EXPECT_EQ(findReference(kRefs, "CTG3"), -1);
    EXPECT_EQ(findReference({}, "ctg1"), -1);
}

}  // namespace
