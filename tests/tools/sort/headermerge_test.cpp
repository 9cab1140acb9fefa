/*
 * Checks how the headers of several inputs become one. The inputs share an idregistry, while each
 * has its own idmap of changed ids, which rewrite applies to a line. bamheader collects the lines
 * and the reference dictionary, and putSQ returns a reference's id in the merged list. Results
 * depend on what earlier calls registered, so the order of calls within a test matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "sort/headermerge.h"

TEST(HeaderIds, ClashingLinesGetNumberedIdsAndIdenticalLinesShareOne) {
    idregistry reg;
    idmap m1, m2, m3;
    uniqueheaderid(reg, "@RG\tID:A\tSM:one", m1);
    uniqueheaderid(reg, "@RG\tID:A\tSM:one", m2);  // identical: shared
    // An empty map means that this input's ids stay as they are.
    EXPECT_TRUE(m2.empty());
    uniqueheaderid(reg, "@RG\tID:A\tSM:two", m2);
    uniqueheaderid(reg, "@RG\tID:A\tSM:three", m3);
    ASSERT_EQ(m2.pairs.size(), 1u);
    EXPECT_EQ(m2.pairs[0].second, "A.1");
    ASSERT_EQ(m3.pairs.size(), 1u);
    // A.1 is already taken by the second input, so the number goes up.
    EXPECT_EQ(m3.pairs[0].second, "A.2");
    uniqueheaderid(reg, "@RG\tSM:noid", m1);  // no ID: nothing registered
    EXPECT_TRUE(m1.empty());
}

TEST(HeaderIds, RewriteChangesIdAndForProgramsThePreviousProgram) {
    idmap pg;
    // With pg set, rewrite changes PP as well as ID; the read group map below leaves it unset.
    pg.pg = true;
    pg.pairs = {{"bwa", "bwa.1"}, {"sam", "sam.1"}};
    std::string line = "@PG\tID:sam\tPN:samtools\tPP:bwa\tVN:1";
    pg.rewrite(line);
    EXPECT_EQ(line, "@PG\tID:sam.1\tPN:samtools\tPP:bwa.1\tVN:1");
    idmap rg;
    rg.pairs = {{"x", "y"}};
    line = "@RG\tID:xx\tPP:x";
    rg.rewrite(line);  // only whole values, and no PP for read groups
    EXPECT_EQ(line, "@RG\tID:xx\tPP:x");
}

TEST(HeaderIds, ReadGroupOverride) {
    rgoverride rg;
    // Null means success; otherwise the result is the message. The argument holds a backslash and
    // a t, two characters, which become one tab.
    EXPECT_EQ(parseRG(rg, "@RG\\tID:x\\tSM:y"), nullptr);
    EXPECT_EQ(rg.line, "@RG\tID:x\tSM:y");
    EXPECT_EQ(rg.id, "x");
    // The form of a BAM tag: the name RG, the type Z, then the value.
    EXPECT_EQ(rg.tag, "RGZx");
    EXPECT_STREQ(parseRG(rg, "@RG\\tID:\\tSM:y"), "Expecting ID:<rgid> tag on @RG record.");
    // A failed parse clears the line left by the earlier call.
    EXPECT_TRUE(rg.line.empty());
    EXPECT_STREQ(parseRG(rg, "RG\tID:x"), "RG entry must start with @RG.");
}

TEST(HeaderIds, HdLineKeepsFieldsAndSetsTheOrder) {
    // The old SO field is taken out and the new one goes last, so GO moves ahead of it.
    EXPECT_EQ(hdLine("@HD\tVN:1.0\tSO:unsorted\tGO:query", false), "@HD\tVN:1.0\tGO:query\tSO:coordinate");
    EXPECT_EQ(hdLine("@HD\tVN:1.6\tSO:coordinate", true), "@HD\tVN:1.6\tSO:queryname");
    EXPECT_EQ(hdLine("@HD\tVN:1.6", false), "@HD\tVN:1.6\tSO:coordinate");
    EXPECT_EQ(defaultHdLine(true), "@HD\tVN:1.3\tSO:queryname");
}

TEST(BamHeader, RepeatedIdsAndNamesAreDroppedOtherLinesKept) {
    bamheader h;
    EXPECT_TRUE(h.puthdr("@HD\tVN:1.6"));
    EXPECT_TRUE(h.puthdr("@RG\tID:A\tSM:1"));
    // The first line with an id wins even if the rest differs, so text() below shows SM:1.
    EXPECT_FALSE(h.puthdr("@RG\tID:A\tSM:2"));
    EXPECT_TRUE(h.puthdr("@SQ\tSN:chr1\tLN:10"));
    EXPECT_FALSE(h.puthdr("@SQ\tSN:chr1\tLN:10"));
    EXPECT_TRUE(h.puthdr("@PG\tID:p\tPN:x"));
    EXPECT_FALSE(h.puthdr("@PG\tID:p\tPN:y"));
    EXPECT_TRUE(h.puthdr("@CO\tcomment"));
    EXPECT_TRUE(h.puthdr("@CO\tcomment"));
    EXPECT_EQ(h.text(),
              "@HD\tVN:1.6\n@RG\tID:A\tSM:1\n@SQ\tSN:chr1\tLN:10\n@PG\tID:p\tPN:x\n@CO\tcomment\n@CO\tcomment\n");
}

TEST(BamHeader, ReferenceDictionariesMergeByName) {
    // In the calls below the third argument is the reference's place in its own input, starting
    // again at 0 for each one.
    bamheader h;
    bool added = false;
    // First input: appended in order.
    EXPECT_EQ(h.putSQ({"chr1", 100}, true, 0, &added), 0);
    EXPECT_TRUE(added);
    EXPECT_EQ(h.putSQ({"chr2", 200}, true, 1), 1);
    // Same dictionary again: same ids, no growth.
    EXPECT_EQ(h.putSQ({"chr1", 100}, false, 0, &added), 0);
    EXPECT_FALSE(added);
    EXPECT_EQ(h.putSQ({"chr2", 200}, false, 1), 1);
    // Another order with a new name first.
    EXPECT_EQ(h.putSQ({"chrM", 16}, false, 0, &added), 2);
    EXPECT_TRUE(added);
    EXPECT_EQ(h.putSQ({"chr2", 200}, false, 1, &added), 1);
    EXPECT_FALSE(added);
    // Third in this input but still 0: an id once given does not change.
    EXPECT_EQ(h.putSQ({"chr1", 100}, false, 2), 0);
    // The appended name is found after the next rebuild.
    EXPECT_EQ(h.putSQ({"chrM", 16}, false, 0), 2);
    EXPECT_EQ(h.refcount(), 3);
    EXPECT_EQ(h.refid("chr2"), 1);
    EXPECT_EQ(h.refid("chrX"), -1);
}

TEST(BamHeaderDeath, SameNameOtherLengthIsFatal) {
    bamheader h;
    // Registers the length 100 before the child process starts, so the call inside it meets a
    // known name.
    h.putSQ({"chr1", 100}, true, 0);
    EXPECT_EXIT(
        h.putSQ({"chr1", 101}, false, 0), testing::ExitedWithCode(255),
        testing::HasSubstr("Error: @SQ ID:chr1, different reference sequence length (101) to previous files (100)."));
}
