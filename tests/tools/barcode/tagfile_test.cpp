/*
 * Writes small tag files to /tmp, reads them with readTagFile and checks the sorted tags, their
 * positions, the lengths and the printed text. Files that should be read run in the test process
 * with stdout captured; those that should be refused run in a child process, since the reader ends
 * the run with status 255. Each case takes a fresh barcodes object, so nothing read from one file
 * carries over to the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "barcode/tagset.h"
#include "core/input/teskparam.h"

namespace {

// A tag file with the text, removed with the object.
struct tagfile {
    std::string path;
    explicit tagfile(const std::string &text) {
        // mkstemp overwrites the six X in place, so the name must be a writable array and path is
        // set only after the call.
        char name[] = "/tmp/tagfile_XXXXXX";
        const int fd = mkstemp(name);
        path = name;
        // EXPECT and not ASSERT, because ASSERT expands to a return statement, which a constructor
        // does not accept.
        EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
        close(fd);
    }
    ~tagfile() { unlink(path.c_str()); }
};

}  // namespace

TEST(TagFile, RecordsInCodeOrderAfterTheirLinesWithTheCatchAllLast) {
    // Mixes a comment, an empty line, a CRLF ending, a keyword in capitals, extra fields after a
    // tag, and a line starting with a tab, which has no id.
    tagfile f("# a comment\nDistance 2\nFORMAT right\nid3 TTTT\nid1 ACGT\r\n\tAAAA\n\nid4 acgt extra field\n");
    barcodes s;
    s.folder = "out/";
    testing::internal::CaptureStdout();
    s.readTagFile(f.path, FMT_STDFQ);
    const std::string out = testing::internal::GetCapturedStdout();
    // The loop below indexes five entries. The file names four tags; the fifth, NC, is added by
    // the reader.
    ASSERT_EQ(s.tags.size(), 5u);
    // codes: AAAA 0, ACGT and acgt 0b00011011, TTTT 0xFF; equal codes keep file order
    const char *tags[] = {"AAAA", "ACGT", "acgt", "TTTT", "NC"};
    // The line without an id takes its tag, AAAA, as the id.
    const char *ids[] = {"AAAA", "id1", "id4", "id3", "NC"};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(s.tags[i]->tag, tags[i]) << i;
        EXPECT_EQ(s.tags[i]->id, ids[i]) << i;
        EXPECT_EQ(s.tags[i]->folder, "out/");
    }
    EXPECT_EQ(s.tags[1]->code, 0x1Bu);
    EXPECT_EQ(s.tags[3]->code, 0xFFu);
    // Index 3 is the fourth base, T. Its value here is 8, not the two-bit 3 it has in code.
    EXPECT_EQ(s.tags[1]->iubcode[3], 8);
    EXPECT_EQ(s.tagPos[0], TAG3);
    EXPECT_EQ(s.tagPos[1], TAGNONE);
    EXPECT_EQ(s.distance, 2);
    EXPECT_EQ(s.tagLength, 4);
    // Not set by this test, so it ends up as the tag length.
    EXPECT_EQ(s.readTagLength, 4);
    EXPECT_EQ(out, "# Opening barcode tag file '" + f.path + "'...\n# Closing tag file.\n# Distance 2\n# Format r \n");
}

TEST(TagFile, FormatRecordPositions) {
    struct {
        const char *format;
        int inputFormat;
        int side1, side2;
    } cases[] = {
        {"Format 5 5", FMT_STDFQ, TAG5, TAG5},      {"format L", FMT_FA, TAG5, TAGNONE},
        {"Format N 5", FMT_STDFQ, TAGNONE, TAG5},   {"Format H", FMT_ILMFQ, TAGHDR, TAGNONE},
        {"Format h", FMT_ILM18, TAGHDR18, TAGNONE}, {"Format Q", FMT_QSEQ, TAGQSEQ, TAGNONE},
    };
    // H gives TAGHDR or TAGHDR18 depending on the input format, so each case carries its own. A
    // missing second value leaves side 2 at TAGNONE, and N does the same for the side it stands
    // on.
    for (auto &c : cases) {
        tagfile f(std::string("Distance 1\n") + c.format + "\nt ACGT\n");
        barcodes s;
        testing::internal::CaptureStdout();
        s.readTagFile(f.path, c.inputFormat);
        // The text is dropped, but the call is needed: gtest allows one stdout capture at a time,
        // and the next pass starts another.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(s.tagPos[0], c.side1) << c.format;
        EXPECT_EQ(s.tagPos[1], c.side2) << c.format;
    }
}

// Distance 0 counts as missing while -3 has its own message, and Format N alone counts as no
// Format. Two blanks between id and tag give an empty tag, so the length error names ''.
TEST(TagFileDeath, ErrorsEndTheRunWithTheirMessage) {
    const std::string t33(33, 'A');
    struct {
        std::string text;
        int format;
        int readTagLength;
        const char *message;
    } cases[] = {
        {"Format 5\nt ACGT\n", FMT_STDFQ, 0, "Error: Missing Distance record."},
        {"Distance 0\nFormat 5\nt ACGT\n", FMT_STDFQ, 0, "Error: Missing Distance record."},
        {"Distance 2\nt ACGT\n", FMT_STDFQ, 0, "Error: Missing Format record."},
        {"Distance 2\nFormat N\nt ACGT\n", FMT_STDFQ, 0, "Error: Missing Format record."},
        {"Distance 2\nFormat 5\nt ACGT\nu ACG\n", FMT_STDFQ, 0,
         "All bar code tags should be the same length, first tag was 4, this tag is 'ACG'."},
        {"Distance 2\nFormat 5\nt ACGT\nu  ACGT\n", FMT_STDFQ, 0, "first tag was 4, this tag is ''."},
        {"Distance 2\nFormat H\nt ACGT\n", FMT_STDFQ, 0,
         "Error: Header tags only work with ILMFQ and ILM1.8 File formats."},
        {"Distance 2\nFormat X 5\n", FMT_STDFQ, 0, "Error: Unrecognised option on tag file line 'Format X 5'"},
        {"Distance 2\nFormat 5 3\n", FMT_STDFQ, 0, "Error: Unrecognised option on tag file line 'Format 5 3'"},
        {"Distance 2\nFormat 5\nt ACGT\n", FMT_STDFQ, 3,
         "Error: Bar code read length (3) setting is shorter than the tags (4)"},
        {"Distance 2\nFormat 5\n", FMT_STDFQ, 0, "Error: No bar code tags in tag file"},
        {"Distance 2\nFormat 5\nt " + t33 + "\n", FMT_STDFQ, 0, "is longer than 32 bases."},
        {"Distance 2\nFormat 5\nt ..\n", FMT_STDFQ, 0, "Error: Tag '..' in tag file"},
        {"Distance 2\nFormat 5\nt A/\n", FMT_STDFQ, 0, "cannot name an output folder."},
        {"Distance 2\nFormat 5\nt NC\n", FMT_STDFQ, 0, "cannot name an output folder."},
        {"Distance 2\nFormat 5\nt\n", FMT_STDFQ, 0, "Error: Tag '' in tag file"},
        {"Distance -3\nFormat 5\nt ACGT\n", FMT_STDFQ, 0, "Error: Distance -3 in tag file"},
        {"Distance 2\nFormat 5\nt ACGT\n" + std::string(1100, 'x') + "\n", FMT_STDFQ, 0,
         "Error: Line exceeds buffer length in tag file"},
    };
    for (auto &c : cases) {
        tagfile f(c.text);
        // The block runs in a child process, so the reader's exit leaves the loop going, and the
        // message is matched against the child's stderr. HasSubstr takes the brackets and dots in
        // the messages literally.
        EXPECT_EXIT(
            {
                barcodes s;
                s.readTagLength = c.readTagLength;
                s.readTagFile(f.path, c.format);
            },
            testing::ExitedWithCode(255), testing::HasSubstr(c.message))
            << c.text;
    }
    EXPECT_EXIT(
        {
            barcodes s;
            s.readTagFile("/nonexistent/tags.txt", FMT_STDFQ);
        },
        testing::ExitedWithCode(255), testing::HasSubstr("Error: Opening barcode tag file '/nonexistent/tags.txt'"));
}
