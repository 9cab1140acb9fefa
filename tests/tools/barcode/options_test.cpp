/*
 * Runs barcodeParse on made-up command lines and checks what it leaves in the shared parameters
 * and in the barcode options. Accepted lines go through a small holder that builds argv, parses in
 * its constructor and keeps the results for inspection. Rejected lines use the same holder inside
 * a death test, since the parser ends the process on an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "barcode/barcodeopts.h"
#include "core/input/teskparam.h"

namespace {

struct parsed {
    std::unique_ptr<teskparam> P = std::make_unique<teskparam>(nullptr);
    barcodeopts o;
    std::vector<std::string> words;
    // Points into the strings of words, so words must not change once this is filled.
    std::vector<char *> argv;
    explicit parsed(std::vector<std::string> args) : words(std::move(args)) {
        // The program name goes in before any pointer is taken, because inserting moves the
        // strings.
        words.insert(words.begin(), "teskbarcode");
        for (auto &w : words) argv.push_back(w.data());
        // The closing null follows the convention for argv and is not counted in the argc passed
        // below.
        argv.push_back(nullptr);
        barcodeParse(*P, o, int(words.size()), argv.data());
    }
};

}  // namespace

TEST(BarcodeOptions, FormatKeywordsByUniquePrefix) {
    // Case does not matter and one letter can do, as with "q". "PRB" is accepted although "prbn"
    // selects another format with the same start.
    const struct {
        const char *value;
        int code;
    } cases[] = {{"ilmf", FMT_ILMFQ}, {"fa", FMT_FA},       {"PRB", FMT_PRB}, {"prbn", FMT_PRBNSEQ},
                 {"ILM1", FMT_ILM18}, {"bamse", FMT_BAMSE}, {"q", FMT_QSEQ}};
    for (auto &c : cases) EXPECT_EQ(parsed({"-b", "t", "-F", c.value, "-f", "r"}).P->readFormat, c.code) << c.value;
}

TEST(BarcodeOptions, ValuesFilesAndSwitches) {
    // Covers a value joined to its switch (-bt.txt), a negative threshold that ends up as 30, and
    // -a directly followed by another switch, which selects the default adapter.
    parsed a({"-bt.txt", "-d", "out", "-t", "-30", "-l", "9", "-a", "-f", "r1.fq", "r2.fq", "--gzip", "--NC_OFF",
              "--qseq_out", "--ILQ_USE", "null"});
    EXPECT_EQ(a.o.tagFile, "t.txt");
    EXPECT_EQ(a.o.folder, "out/");
    EXPECT_EQ(a.o.threshold, 30);
    EXPECT_EQ(a.o.readTagLength, 9);
    EXPECT_EQ(a.o.adapter, adapterMode::SET);
    EXPECT_EQ(a.o.adapterText, DEFAULT_ADAPTER);
    EXPECT_EQ(a.P->readFile[0], "r1.fq");
    EXPECT_EQ(a.P->readFile[1], "r2.fq");
    EXPECT_TRUE(a.P->paired);
    EXPECT_TRUE(a.o.gzip);
    EXPECT_FALSE(a.o.ncOutput);
    EXPECT_TRUE(a.o.qseqOut);
    EXPECT_EQ(a.P->ilqMode, 0);
    EXPECT_EQ(a.P->adapterCount, 0);
    EXPECT_EQ(a.P->gapOpen, 255);

    // The counterpart with one read file, an explicit adapter that keeps its lower case, and
    // defaults for the folder and ilqMode.
    parsed b({"-b", "t", "-f", "r.fq", "-t", "5", "-a", "acgt"});
    EXPECT_TRUE(b.P->readFile[1].empty());
    EXPECT_EQ(b.o.threshold, 5);
    EXPECT_EQ(b.o.adapterText, "acgt");
    EXPECT_EQ(b.o.folder, "./");
    EXPECT_EQ(b.P->ilqMode, 1);
}

// Each line is parsed in a child process, which must exit with 255 and print the message to
// stderr. The match is on a substring, so rows without "at '...'" leave the named argument
// unchecked.
TEST(BarcodeOptionsDeath, ErrorsNameTheArgument) {
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-b", "t", "-F", "ilm", "-f", "r"}, "Ambiguous -F option. at '-F'"},
        {{"-b", "t", "-F", "BAM", "-f", "r"}, "Ambiguous -F option."},
        {{"-b", "t", "-F", "fasta", "-f", "r"}, "Unknown -F option."},
        {{"-b", "t", "-f", "r", "-l", "3x"}, "Expecting integer value for the bar code read length."},
        {{"-b", "t", "-f", "r", "-t", "5x"}, "Expecting integer value for score threshold."},
        {{"-b", "t", "-f", "r", "-a", "ACGN"}, "Expecting ACGT sequence for adapter."},
        {{"-b", "t", "-f", "r", "--FOO"}, "Unrecognised option code."},
        {{"x", "-b", "t", "-f", "r"}, "Unrecognised option. at 'x'"},
        {{"-b", "t", "-f", "r", "-q", "1"}, "Unknown option."},
        {{"-b", "t", "-f"}, "Expecting a filename for -f option."},
        {{"-f", "r", "-b"}, "Expecting a filename for -b option."},
        {{"-f", "r", "-b", "t", "-d"}, "Expecting a folder name for -d option."},
        {{"-f", "r"}, "A barcode tag file must be specified using the -b option."},
        {{"-b", "t"}, "A sequencing read file, or pair of files, must be specified using the -f option."},
        {{"version", "x"}, "Unrecognised option. at 'version'"},
    };
    for (auto &c : cases)
        EXPECT_EXIT(
            parsed p(c.args), testing::ExitedWithCode(255),
            testing::HasSubstr("teskbarcode: Problem processing command line arguments: " + std::string(c.message)))
            << c.args.back();
}
