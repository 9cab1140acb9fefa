/*
 * Feeds alignments to the pileup engine and checks the columns it hands to a visitor. Records go
 * in sorted by reference and position; the engine visits columns as later records arrive, and
 * Flush brings out the rest. A recorder turns each column into text that the tests look up by
 * position. The last test calls the CIGAR parser directly, to check the cursor that an alignment
 * carries from one position to the next.
 */
#include "longread/pileup.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/testrecord.h"

namespace {

// What a visitor saw of one entry, as text: "name qp flags", flags from
// D (deletion), d<len> (next deletion), i<len> (next insertion), B (segment
// begin), E (segment end), S (soft-clip edge).
std::string describe(const PileupAlignment &e) {
    // The flags are appended in a fixed order because tests compare the whole string. An entry
    // without flags keeps its trailing blank, as in "r 6 ".
    std::string s = std::string(e.Alignment->record()->qname()) + " " + std::to_string(e.QueryPosition) + " ";
    if (e.IsDeletion) s += "D";
    if (e.IsNextDeletion) s += "d" + std::to_string(e.NextDeletionLength);
    if (e.IsNextInsertion) s += "i" + std::to_string(e.NextInsertionLength);
    if (e.IsSegmentBegin) s += "B";
    if (e.IsSegmentEnd) s += "E";
    if (e.IsSoftClipEdge) s += "S";
    return s;
}

// Keeps columns in the order visited. Entries become text inside Visit, so nothing recorded
// depends on the engine's entries after the call returns.
struct recorder : PileupVisitor {
    struct column {
        int32_t ref, pos;
        std::vector<std::string> entries;
    };
    std::vector<column> seen;
    void Visit(const PileupColumn &c) override {
        column k{c.RefId, c.Position, {}};
        for (const auto &e : c.Entries) k.entries.push_back(describe(e));
        seen.push_back(k);
    }
    // The entries at (ref, pos); fails when the position was not visited once.
    std::vector<std::string> at(int32_t ref, int32_t pos) const {
        const column *found = nullptr;
        for (const auto &c : seen)
            if (c.ref == ref && c.pos == pos) {
                EXPECT_EQ(found, nullptr) << "visited twice: " << ref << ":" << pos;
                found = &c;
            }
        EXPECT_NE(found, nullptr) << "not visited: " << ref << ":" << pos;
        // The expectation above does not stop the test, so a missing column yields an empty list
        // instead of a null dereference.
        return found ? found->entries : std::vector<std::string>{};
    }
};

// The bytes end with this function, so the returned alignment relies on assign having made its own
// copy.
lrAlignment record(const testRead &t) {
    auto bytes = makeRead(t);
    lrAlignment a;
    a.assign(bamrecord::at(bytes.data()));
    return a;
}

// The length must cover all query bases of the CIGAR, clips and insertions included: 5S10M needs
// 15. A shorter read would make assign end the process.
testRead read(const std::string &name, int32_t pos, const std::string &cigar, int32_t lseq, int32_t ref = 0) {
    testRead t;
    t.name = name;
    t.ref = ref;
    t.pos = pos;
    t.cigar = cigar;
    t.bases.assign(size_t(lseq), 'C');
    return t;
}

TEST(Pileup, CigarFactsAtEachPosition) {
    using cols = std::vector<std::pair<int32_t, std::string>>;  // position, entry ("" none)
    // Records start at 100. With 5S10M the clip takes query bases 0 to 4, so position 100 shows
    // base 5 and position 109 base 14. A deleted position shows the next query base: in 10M2D10M
    // positions 110 and 111 both give 10. A skip (N) ends one segment and begins another, with
    // empty columns between: 10M100N10M is empty from 110 to 209. In 3M2I4S the insertion
    // separates the last match from the clip, so there is no S.
    const struct {
        const char *cigar;
        int32_t lseq;
        cols expect;
    } cases[] = {
        {"5S10M", 15, {{100, "r 5 BS"}, {101, "r 6 "}, {109, "r 14 E"}}},
        {"10M5S", 15, {{100, "r 0 B"}, {109, "r 9 ES"}}},
        {"10M2D10M", 20, {{109, "r 9 d2"}, {110, "r 10 D"}, {111, "r 10 D"}, {112, "r 10 "}, {121, "r 19 E"}}},
        {"10M3I10M", 23, {{109, "r 9 i3"}, {110, "r 13 "}, {119, "r 22 E"}}},
        {"10M100N10M", 20, {{109, "r 9 E"}, {110, ""}, {209, ""}, {210, "r 10 B"}, {219, "r 19 E"}}},
        {"3M2I4S", 9, {{102, "r 2 i2E"}}},
        {"3M2D1N4M", 7, {{102, "r 2 d2E"}, {104, "r 3 DE"}, {105, ""}, {106, "r 3 B"}}},
        {"4M1X2=", 7, {{103, "r 3 "}, {104, "r 4 E"}, {106, "r 6 E"}}},
        // Padding consumes neither query nor reference.
        {"5M2P3M", 8, {{104, "r 4 "}, {105, "r 5 "}, {107, "r 7 E"}}},
        {"2H4M3H", 4, {{100, "r 0 B"}, {103, "r 3 E"}}},
    };
    for (const auto &c : cases) {
        PileupEngine engine;
        recorder rec;
        engine.AddVisitor(&rec);
        // The alignment passed is a temporary, while its columns are visited as late as Flush, so
        // the engine has to hold the record itself.
        engine.AddAlignment(record(read("r", 100, c.cigar, c.lseq)));
        engine.Flush();
        for (const auto &[pos, entry] : c.expect) {
            auto got = rec.at(0, pos);
            if (entry.empty()) EXPECT_TRUE(got.empty()) << c.cigar << " at " << pos;
            else EXPECT_EQ(got, std::vector<std::string>{entry}) << c.cigar << " at " << pos;
        }
        // Every position from the start to the end is visited once, in order.
        ASSERT_FALSE(rec.seen.empty());
        EXPECT_EQ(rec.seen.front().pos, 100) << c.cigar;
        for (size_t i = 1; i < rec.seen.size(); i++) EXPECT_EQ(rec.seen[i].pos, rec.seen[i - 1].pos + 1);
    }
}

// Two records share a start, a gap of five positions follows, and the last record moves to the
// next reference at a lower position, which is valid order because the reference is compared
// first.
TEST(Pileup, WindowOrderGapsUnmappedAndReferences) {
    PileupEngine engine;
    recorder rec;
    engine.AddVisitor(&rec);
    testRead unmapped = read("u", 10, "4M", 4);
    unmapped.flag = 0x4;
    EXPECT_TRUE(engine.AddAlignment(record(read("a", 10, "5M", 5))));
    EXPECT_TRUE(engine.AddAlignment(record(read("b", 10, "3M", 3))));
    // An unmapped record (flag 0x4) is left out of the columns, but this is not an ordering error,
    // so the call still returns true.
    EXPECT_TRUE(engine.AddAlignment(record(unmapped)));
    EXPECT_TRUE(engine.AddAlignment(record(read("c", 20, "2M", 2))));
    EXPECT_TRUE(engine.AddAlignment(record(read("d", 5, "2M", 2, 1))));
    engine.Flush();
    // Same start: both, in the order added; the unmapped record never.
    EXPECT_EQ(rec.at(0, 10), (std::vector<std::string>{"a 0 B", "b 0 B"}));
    EXPECT_EQ(rec.at(0, 12), (std::vector<std::string>{"a 2 ", "b 2 E"}));
    EXPECT_EQ(rec.at(0, 14), (std::vector<std::string>{"a 4 E"}));
    // The gap gives empty columns.
    for (int32_t p = 15; p < 20; p++) EXPECT_TRUE(rec.at(0, p).empty()) << p;
    EXPECT_EQ(rec.at(0, 21), (std::vector<std::string>{"c 1 E"}));
    EXPECT_EQ(rec.at(1, 5), (std::vector<std::string>{"d 0 B"}));
    // The next reference starts at its first record: nothing of reference 0
    // past the column that dropped its last record, nothing before 5 on 1.
    for (const auto &c : rec.seen) {
        if (c.ref == 0) {
            // Record c covers 20 and 21, so 22 is the last column allowed on this reference.
            EXPECT_LE(c.pos, 22);
        } else {
            EXPECT_EQ(c.ref, 1);
            EXPECT_GE(c.pos, 5);
        }
    }
}

// After a record at position 12 of reference 1, a start at 11 or any start on reference 0 comes
// too late. A refusal must leave the window as it was: at 13, a shows base 13-10 = 3, b shows
// 13-12 = 1, and c, one base long, both begins and ends.
TEST(Pileup, OutOfOrderRecordsAreRefusedAndLaterOnesTaken) {
    PileupEngine engine;
    recorder rec;
    engine.AddVisitor(&rec);
    EXPECT_TRUE(engine.AddAlignment(record(read("a", 10, "5M", 5, 1))));
    EXPECT_TRUE(engine.AddAlignment(record(read("b", 12, "5M", 5, 1))));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(engine.AddAlignment(record(read("early", 11, "5M", 5, 1))));
    EXPECT_FALSE(engine.AddAlignment(record(read("lower", 50, "5M", 5, 0))));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Pileup::Run() : Data not sorted correctly!\nPileup::Run() : Data not sorted correctly!\n");
    EXPECT_TRUE(engine.AddAlignment(record(read("c", 13, "1M", 1, 1))));
    engine.Flush();
    EXPECT_EQ(rec.at(1, 13), (std::vector<std::string>{"a 3 ", "b 1 ", "c 0 BE"}));
    for (const auto &c : rec.seen) EXPECT_EQ(c.ref, 1);
}

TEST(Pileup, ACopiedRecordContinuesFromItsCursor) {
    // On the reference 3M covers 0 to 2, the second 3M 3 to 5, the deletion 6 and 4M 7 to 10. The
    // insertion takes query bases 3 and 4, so position 4 is base 6, in operation 2 counted from 0.
    lrAlignment a = record(read("r", 0, "3M2I3M1D4M", 12));
    PileupAlignment e;
    ASSERT_TRUE(e.ParseCigar(a, 4));
    EXPECT_EQ(e.QueryPosition, 6);
    // ParseCigar keeps its cursor in the alignment, not in the entry, so the copy goes on from
    // operation 2 with a new entry.
    lrAlignment copy = a;
    EXPECT_EQ(copy.CursorOpIndex, 2);
    PileupAlignment later;
    ASSERT_TRUE(later.ParseCigar(copy, 6));
    EXPECT_TRUE(later.IsDeletion);
    EXPECT_EQ(later.QueryPosition, 8);
    // A position before the cursor restarts it.
    PileupAlignment back;
    ASSERT_TRUE(back.ParseCigar(copy, 0));
    EXPECT_EQ(back.QueryPosition, 0);
    EXPECT_TRUE(back.IsSegmentBegin);
    // The last covered position is 10, so the parser reports no entry at 12.
    EXPECT_FALSE(PileupAlignment().ParseCigar(copy, 12));
}

}  // namespace
