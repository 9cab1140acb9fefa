/*
 * Loads small hand-made indexes from temporary files and checks two things derived from their
 * header text: the intervals that alternate scaffolds cover on a target chromosome, and the
 * grouping of sequences by a regular expression. loadAlts() reads the rg: and rl: tags and has to
 * run before alts(), mergedalts() and altblock() are asked. Bad tags and bad expressions end the
 * process with status 255, so those cases run as death tests.
 */
#include <gtest/gtest.h>

#include "core/base/ksindex.h"
#include "core/base/seqgroups.h"
#include "kdx_fixture.h"

namespace {

// An index together with the temporary file it was loaded from. The file is declared first, so it
// exists before the load and is removed only after the index has been destroyed.
struct Loaded {
    kdxFile file;
    ksindex idx;
    explicit Loaded(const std::vector<kdxSeq> &seqs, int step = 1) : file(kdxImage(seqs, step)) {
        idx.load("test", file.path.c_str(), {.validate = true, .useMmap = true});
    }
};

// Sequence 0 is the target chromosome and each tag string becomes the title of a four-base
// scaffold, so scaffold i of the list is sequence i + 1. The 40000 bases reach into a third block
// of 16384, which leaves room to test an unmarked block.
std::vector<kdxSeq> withAlts(std::vector<std::string> tags) {
    std::vector<kdxSeq> v = {{"chr1 primary", std::string(40000, 'A')}};
    int n = 0;
    for (auto &t : tags) v.push_back({"alt" + std::to_string(++n) + " " + t, "ACGT"});
    return v;
}

}  // namespace

// Tag coordinates count from 1 and include both ends, so 1001-2000 becomes s + 1000 to s + 1999.
// The second scaffold shows that the tags may come in either order and be parted by a tab.
TEST(AltScaffolds, IntervalsAndMerging) {
    Loaded l(withAlts({"rg:chr1:1001-2000 rl:alt-scaffold", "rl:alt-scaffold\trg:chr1:1500:3000",
                       "rg:chr1:3000-4000 rl:alt-scaffold", "rg:chr1:5-9 only"}),
             4);
    ASSERT_TRUE(l.idx.loadAlts());
    const uint64_t s = l.idx.seq(0).start;
    ASSERT_EQ(s, 4u);
    const auto &a = l.idx.alts();
    // One entry per sequence, the primary included; an altnum of 0 means the sequence is no placed
    // scaffold.
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[0].altnum, 0);
    EXPECT_EQ(a[1].altnum, 1);
    EXPECT_EQ(a[1].begin, s + 1000);
    EXPECT_EQ(a[1].end, s + 1999);
    EXPECT_EQ(a[2].begin, s + 1499);  // ':' accepted in place of '-'
    EXPECT_EQ(a[2].end, s + 2999);
    EXPECT_EQ(a[4].altnum, 0);  // only one of the two tags
    EXPECT_EQ(l.idx.altcount(), 3);
    EXPECT_EQ(a[1].merged, 0);
    EXPECT_EQ(a[2].merged, 0);
    // The third interval begins at s + 2999, exactly where the merged one ends, and stays
    // separate: joining takes a begin strictly below that end.
    EXPECT_EQ(a[3].merged, 1);  // begins at the merged end
    const auto &m = l.idx.mergedalts();
    ASSERT_EQ(m.size(), 2u);
    // A merged interval carries the altnum of the first scaffold in it.
    EXPECT_EQ(m[0].altnum, 1);
    EXPECT_EQ(m[0].begin, s + 1000);
    EXPECT_EQ(m[0].end, s + 2999);
    EXPECT_EQ(m[1].altnum, 3);
    // Blocks 0 and 1 (the block after the last one touched) are marked; 2 is not.
    EXPECT_TRUE(l.idx.altblock(0));
    EXPECT_TRUE(l.idx.altblock(16384));
    // Position 32768 still lies inside chr1, so this is an unmarked block of the genome.
    EXPECT_FALSE(l.idx.altblock(2 * 16384));
}

TEST(AltScaffolds, IntervalBeginningBelowMergedEndJoins) {
    Loaded l(withAlts({"rg:chr1:1001-2000 rl:alt-scaffold", "rg:chr1:1500-3000 rl:alt-scaffold",
                       "rg:chr1:2999-4000 rl:alt-scaffold"}));
    ASSERT_TRUE(l.idx.loadAlts());
    ASSERT_EQ(l.idx.mergedalts().size(), 1u);
    // 2999 becomes offset 2998, one below the merged end of 2999, so all three scaffolds collapse
    // into one interval. One base further on it would stay apart, as in the test above.
    EXPECT_EQ(l.idx.mergedalts()[0].end, l.idx.seq(0).start + 3999);
    EXPECT_EQ(l.idx.alts()[3].merged, 0);
}

TEST(AltScaffolds, NoneFound) {
    Loaded l(withAlts({"rg:chr1:10-20"}));
    // A well-formed rg: tag without the rl: tag does not make a scaffold.
    EXPECT_FALSE(l.idx.loadAlts());
    EXPECT_TRUE(l.idx.mergedalts().empty());
    EXPECT_FALSE(l.idx.altblock(0));
}

TEST(AltScaffolds, LastBlockSpareBit) {
    // An interval in the genome's last block also marks the block after it.
    Loaded l({{"chr1", std::string(100, 'C')}, {"alt rg:chr1:10-90 rl:alt-scaffold", "A"}});
    ASSERT_TRUE(l.idx.loadAlts());
    // This genome is only a few hundred positions long, so position 16384 lies past its end and
    // the block marks need room for one block more than the genome fills.
    EXPECT_TRUE(l.idx.altblock(16384));
}

TEST(AltScaffolds, TagErrors) {
    struct Case {
        const char *tag;
        const char *msg;
    };
    // The accepted range is 1 to 40000, the length of chr1: the cases take 0, a reversed pair and
    // one base past the end. An unknown chromosome and malformed numbers have their own messages.
    const Case cases[] = {
        {"rg:chr1:0-20 rl:alt-scaffold", "Coordinates are invalid for target chromosome."},
        {"rg:chr1:30-20 rl:alt-scaffold", "Coordinates are invalid for target chromosome."},
        {"rg:chr1:30-40001 rl:alt-scaffold", "Coordinates are invalid for target chromosome."},
        {"rg:chrX:30-40 rl:alt-scaffold", "Chromosome chrX does not exist."},
        {"rg:chr1:3a0-40 rl:alt-scaffold", "Format issue!"},
        {"rg:chr1 rl:alt-scaffold", "Format issue!"},
    };
    for (const auto &c : cases) {
        Loaded l(withAlts({c.tag}));
        EXPECT_EXIT(l.idx.loadAlts(), testing::ExitedWithCode(255), c.msg) << c.tag;
    }
}

TEST(SeqGroups, CapturedNamesFormGroups) {
    Loaded l({{"chr1_a", "ACGT"}, {"chr1_b", "ACGTA"}, {"chr2", "AC"}, {"chr2_x", "A"}});
    // The expression is matched against the header with its '>', and a group's number is the index
    // of the first sequence with that name.
    seqgroups g("^>([^_]*)_", &l.idx);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g.group(0), 0);
    EXPECT_EQ(g.group(1), 0);
    EXPECT_EQ(g.groupname(1), "chr1");
    EXPECT_EQ(g.group(2), 2);
    EXPECT_EQ(g.groupname(2), ">chr2");  // no match: the whole header text
    EXPECT_EQ(g.group(3), 3);            // captured "chr2" differs from ">chr2"
    // end() is exclusive: the start plus the five bases of ACGTA.
    EXPECT_EQ(g.end(1), l.idx.seq(1).start + 5);
    seqgroups opt("^>chr1_(x)?", &l.idx);  // the optional group takes no part
    // The expression matches here but captures nothing, and the name falls back to the whole
    // header as for no match.
    EXPECT_EQ(opt.groupname(0), ">chr1_a");
}

TEST(SeqGroups, BadExpressions) {
    Loaded l(std::vector<kdxSeq>{{"chr1", "ACGT"}});
    // An expression needs exactly one capturing group; none, two and an unclosed parenthesis are
    // each refused.
    EXPECT_EXIT(seqgroups("chr", &l.idx), testing::ExitedWithCode(255), "returned 0 fields");
    EXPECT_EXIT(seqgroups("(c)(h)", &l.idx), testing::ExitedWithCode(255), "returned 2 fields");
    EXPECT_EXIT(seqgroups("(chr", &l.idx), testing::ExitedWithCode(255), "'\\(chr' parsing error");
}
