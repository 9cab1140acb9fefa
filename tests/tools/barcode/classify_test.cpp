// Classification against hand-computed scores. Penalties of the quality
// tables: at Q40 ('I') a match costs 0 and a mismatch 30, at Q10 ('+') a
// mismatch 15, at Q2 ('#') the best base costs 4 (the window penalty) and
// another base 3 more.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "barcode/tagset.h"
#include "core/input/nawm.h"
#include "core/input/teskparam.h"

namespace {

// With Q40 bases, an exact ACGT scores 90 against GGGG (they agree only at the third base) and 120
// against TGCA (they agree nowhere). The gaps of 90 in the tables come from this.
const char *const THREE = "t1 ACGT\nt2 GGGG\nt3 TGCA\n";  // code order ACGT, GGGG, TGCA

// Holds one parameter object, two reads and a tag set. A test writes its tag table with load(),
// prepares reads with read() and compares the tag text behind the index it gets back. The
// catch-all is checked the same way, as the entry whose tag is "NC".
class Classify : public ::testing::Test {
protected:
    // Both reads keep a raw pointer to this object, so it is declared before them and destroyed
    // after them.
    std::unique_ptr<teskparam> P = std::make_unique<teskparam>(nullptr);
    std::unique_ptr<nawm> r1 = std::make_unique<nawm>(), r2 = std::make_unique<nawm>();
    barcodes set;

    void SetUp() override {
        P->readFormat = FMT_STDFQ;
        P->dinucleotideFilter = 0;
        r1->param = r2->param = P.get();
        r2->side = 1;
    }
    // Builds a tag file such as "Distance 2", "Format 5" and the tag lines, and has the set parse
    // it. The input format goes to the parser and also into P, which both reads share, so a header
    // case changes the two together.
    void load(int distance, const char *format, const char *tags, int inputFormat = FMT_STDFQ) {
        // mkstemp overwrites the XXXXXX in place, so the name has to be a writable array.
        char name[] = "/tmp/classify_XXXXXX";
        const int fd = mkstemp(name);
        const std::string text = "Distance " + std::to_string(distance) + "\nFormat " + format + "\n" + tags;
        EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
        close(fd);
        P->readFormat = inputFormat;
        // What readTagFile prints is caught and dropped to keep the test log short.
        testing::internal::CaptureStdout();
        set.readTagFile(name, inputFormat);
        testing::internal::GetCapturedStdout();
        unlink(name);
    }
    // Prepares a read; qualities default to Q40 throughout.
    nawm &read(nawm &r, const std::string &seq, std::string qual = "") {
        // The empty default stands for one 'I' per base, so quality and sequence have equal
        // length. With offset 33, 'I' (73) is Q40, '+' (43) is Q10 and '#' (35) is Q2.
        if (qual.empty()) qual.assign(seq.size(), 'I');
        r.setreadFASTQ(seq, qual, 33);
        r.setwm(false);
        return r;
    }
    std::string tagOf(int index) const { return set.tags[size_t(index)]->tag; }
    // The default threshold: 30 for distance 2, 60 for distance 4. A gap equal to it is enough, as
    // the row with distance 4 and gap 60 still gets its tag.
    int64_t threshold() const { return 15 * set.distance; }
};

// One read against one tag table. The expectations for classifySide and classify are separate
// because a side can name a tag that classify then turns down for its small gap, as in the tie
// row.
struct sideCase {
    const char *what;
    int distance;
    const char *format;
    const char *tags;
    int inputFormat;
    // 0 leaves the length to the tags. With 5, the window is the last five bases, ACGTT, and the
    // tag ACGT is found at its start.
    int readTagLength;
    const char *name;
    const char *seq;
    const char *qual;
    const char *side;  // the tag classifySide gives
    // best is the penalty of the winning tag, gap the distance to the runner-up. A side turned
    // down by its score or window expects best 30 x D and gap 0: 60 for distance 2, 120 for
    // distance 4.
    int best, gap;
    const char *result;  // the tag classify gives at the default threshold
};

}  // namespace

TEST_F(Classify, SingleSideTable) {
    // Worked row: "##" over ACGT costs 4 + 4 = 8 for the right tag. GGGG costs 7 + 7 + 0 + 30 =
    // 44, so the gap is 36. A third '#' makes the window penalty 12, above 2 x 4 = 8, and the side
    // gets no tag. With a single tag there is no runner-up; the rows that score below the limit
    // expect a gap of 30 x D - 2 x best: 120, 60 and 30. The last of these is NC although its gap
    // equals the threshold, so a lone tag has to pass more than the gap test.
    const sideCase cases[] = {
        {"exact 5' tag", 2, "5", THREE, FMT_STDFQ, 0, "@r", "ACGTTTTTTTTT", "", "ACGT", 0, 90, "ACGT"},
        {"one Q40 mismatch reaches 15 x D", 2, "5", THREE, FMT_STDFQ, 0, "@r", "ACGATTTTTTTT", "", "NC", 60, 0, "NC"},
        {"one Q40 mismatch below 15 x D", 4, "5", THREE, FMT_STDFQ, 0, "@r", "ACGATTTTTTTT", "", "ACGT", 30, 60,
         "ACGT"},
        {"Q10 mismatch costs 15", 2, "5", THREE, FMT_STDFQ, 0, "@r", "ACGATTTTTTTT", "III+IIIIIIII", "ACGT", 15, 60,
         "ACGT"},
        {"tie has no gap", 4, "5", "a ACGT\nb ACGA\n", FMT_STDFQ, 0, "@r", "ACGCTTTTTTTT", "", "ACGA", 30, 0, "NC"},
        {"window penalty 8 is scored", 2, "5", THREE, FMT_STDFQ, 0, "@r", "ACGTTTTTTTTT", "##IIIIIIIIII", "ACGT", 8, 36,
         "ACGT"},
        {"window penalty 12 above 2 x L", 2, "5", THREE, FMT_STDFQ, 0, "@r", "ACGTTTTTTTTT", "###IIIIIIIII", "NC", 60,
         0, "NC"},
        {"3' tag", 2, "3", THREE, FMT_STDFQ, 0, "@r", "TTTTTTTTACGT", "", "ACGT", 0, 90, "ACGT"},
        {"3' tag with -l 5", 2, "3", THREE, FMT_STDFQ, 5, "@r", "TTTTTTTACGTT", "", "ACGT", 0, 90, "ACGT"},
        {"read shorter than its tag window", 2, "3", THREE, FMT_STDFQ, 0, "@r", "ACG", "", "NC", 60, 0, "NC"},
        {"header N costs 6", 2, "H", THREE, FMT_ILMFQ, 0, "@r#ACNT/1", "TTTT", "IIII", "ACGT", 6, 90, "ACGT"},
        {"lower-case header", 2, "H", THREE, FMT_ILMFQ, 0, "@r#acgt/1", "TTTT", "IIII", "NC", 60, 0, "NC"},
        {"header without '#'", 2, "H", THREE, FMT_ILMFQ, 0, "@r/1", "TTTT", "IIII", "NC", 60, 0, "NC"},
        {"header tag too short", 2, "H", THREE, FMT_ILMFQ, 0, "@r#ACG/1", "TTTT", "IIII", "NC", 60, 0, "NC"},
        {"Casava 1.8 header", 2, "H", THREE, FMT_ILM18, 0, "@M1:1:FC:1:1:1:1 1:N:0:TGCA", "TTTT", "IIII", "TGCA", 0, 90,
         "TGCA"},
        {"one tag, exact", 4, "5", "t ACGTAC\n", FMT_STDFQ, 0, "@r", "ACGTACTTTTTT", "", "ACGTAC", 0, 120, "ACGTAC"},
        {"one tag, one mismatch, D 4", 4, "5", "t ACGTAC\n", FMT_STDFQ, 0, "@r", "ACGTAATTTTTT", "", "ACGTAC", 30, 60,
         "ACGTAC"},
        {"one tag, a Q10 mismatch is doubtful too", 2, "5", "t ACGTAC\n", FMT_STDFQ, 0, "@r", "ACGTAATTTTTT",
         "IIIII+IIIIII", "NC", 15, 30, "NC"},
        {"one tag, two mismatches", 4, "5", "t ACGTAC\n", FMT_STDFQ, 0, "@r", "ACGAAATTTTTT", "", "NC", 120, 0, "NC"},
    };
    for (const sideCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh set keeps tags and settings of the previous row out. It must come before
        // readTagLength is set, or the assignment would wipe the length.
        set = barcodes();
        set.readTagLength = c.readTagLength;
        load(c.distance, c.format, c.tags, c.inputFormat);
        read(*r1, c.seq, c.qual);
        // GoogleTest allows one stderr capture at a time, so each has to be fetched before the
        // next begins.
        testing::internal::CaptureStderr();
        std::vector<tagScore> list;
        const tagResult r = set.classifySide(c.name, *r1, set.tagPos[0], list);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(tagOf(r.index), c.side);
        EXPECT_EQ(r.best, c.best);
        EXPECT_EQ(r.gap, c.gap);
        // The read is prepared again because classifying may shorten the read object, as the
        // adapter test below shows.
        read(*r1, c.seq, c.qual);
        testing::internal::CaptureStderr();
        EXPECT_EQ(tagOf(set.classify(*r1, nullptr, c.name, "", threshold(), 1)), c.result);
        testing::internal::GetCapturedStderr();
    }
}

// When the sides name different tags, their scores are added per tag and halved. Sums of 105, 135
// and 165 give best 105 / 2 = 52, rounded down, and gap (135 - 105) / 2 = 15, which fails
// threshold 30 and passes threshold 10. On equal sums the first tag in code order is reported,
// with gap 0.
TEST_F(Classify, PairsAgreeOrFallBackOrSumTheirScores) {
    load(2, "5 5", THREE);
    const std::string n1 = "@p/1", n2 = "@p/2";
    struct {
        const char *what;
        const char *seq1, *qual1, *seq2, *qual2;
        const char *tag;
        int best, gap;
        int64_t threshold;
        const char *result;
    } cases[] = {
        // the side with the lower best gives best and gap
        {"both sides ACGT", "ACGTTTTT", "", "ACGATTTT", "III+IIII", "ACGT", 0, 90, 30, "ACGT"},
        {"side 2 without a tag", "ACGTTTTT", "", "ACGTTTTT", "###IIIII", "ACGT", 0, 90, 30, "ACGT"},
        {"side 1 without a tag", "ACGTTTTT", "###IIIII", "TGCATTTT", "", "TGCA", 0, 90, 30, "TGCA"},
        // sums: ACGT 0 + 120, GGGG 90 + 90, TGCA 120 + 0
        {"two tags tie", "ACGTTTTT", "", "TGCATTTT", "", "ACGT", 60, 0, 30, "NC"},
        // sums: ACGT 0 + 105, GGGG 90 + 75, TGCA 120 + 15
        {"two tags, summed scores decide", "ACGTTTTT", "", "TGCCTTTT", "III+IIII", "ACGT", 52, 15, 30, "NC"},
        {"the same at threshold 10", "ACGTTTTT", "", "TGCCTTTT", "III+IIII", "ACGT", 52, 15, 10, "ACGT"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        read(*r1, c.seq1, c.qual1);
        read(*r2, c.seq2, c.qual2);
        const tagResult r = set.classifyPair(n1, *r1, TAG5, *r2, TAG5);
        EXPECT_EQ(tagOf(r.index), c.tag);
        EXPECT_EQ(r.best, c.best);
        EXPECT_EQ(r.gap, c.gap);
        EXPECT_EQ(tagOf(set.classify(*r1, r2.get(), n1, n2, c.threshold, 1)), c.result);
    }
}

// The read matches ACGT exactly with a gap of 90, so only the last argument of classify decides: 1
// and 2 send a read with qcPass false to the catch-all, 0 ignores the flag.
TEST_F(Classify, ReadsFailingTheFilterAreCatchAllUnlessUsed) {
    load(2, "5", THREE);
    read(*r1, "ACGTTTTT");
    // Cleared after read(), so that preparing the read cannot set it again.
    r1->qcPass = false;
    EXPECT_EQ(tagOf(set.classify(*r1, nullptr, "@r", "", 30, 1)), "NC");
    EXPECT_EQ(tagOf(set.classify(*r1, nullptr, "@r", "", 30, 2)), "NC");
    EXPECT_EQ(tagOf(set.classify(*r1, nullptr, "@r", "", 30, 0)), "ACGT");
}

TEST_F(Classify, TagInFrontOfTheAdapterCutsTheReadObject) {
    // ACGT + adapter placed at 8: 14 matching bases at -6 each
    const std::string adapter = "TCGTATGCCG", seq =
                                                  "GGATCCAA"
                                                  "ACGT" +
                                                  adapter;
    load(2, "3", THREE);
    // The format line alone asks for a plain 3' tag; setting the adapter turns the position into
    // TAG3ADAPT. A new set therefore needs this call again after load().
    set.setAdapter(adapter);
    EXPECT_EQ(set.tagPos[0], TAG3ADAPT);
    read(*r1, seq);
    std::vector<tagScore> list;
    const tagResult r = set.classifySide("@r", *r1, TAG3ADAPT, list);
    EXPECT_EQ(tagOf(r.index), "ACGT");
    EXPECT_EQ(r.best, -84);
    EXPECT_GE(r.gap, 30);
    // Tag and adapter are both cut off, which leaves the 8 bases in front of them.
    EXPECT_EQ(r1->length, 8);

    // one tag: the single-tag rule on the placement
    set = barcodes();
    load(2, "3", "t ACGT\n");
    set.setAdapter(adapter);
    // The call above cut r1 to 8 bases, so the full sequence has to be loaded again.
    read(*r1, seq);
    EXPECT_EQ(tagOf(set.classify(*r1, nullptr, "@r", "", 30, 1)), "ACGT");
    EXPECT_EQ(r1->length, 8);
    // One Q40 mismatch in the tag, with the adapter intact, is enough to lose a lone tag at
    // distance 2.
    read(*r1,
         "GGATCCAA"
         "ACGA" +
             adapter);
    EXPECT_EQ(tagOf(set.classify(*r1, nullptr, "@r", "", 30, 1)), "NC");
}
