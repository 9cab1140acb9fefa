/*
 * Runs a small tool through the shared main function and checks how help, version and option words
 * become exit codes and output. The main function gets a factory, builds the tool, parses the
 * options after any tool word and turns the result of run into status 0 or 1. The last test works
 * on the run context alone: opening, closing and failing output streams.
 */
#include "longread/lrtool.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace {

// A tool with one number option whose run succeeds when the number is 7.
struct sevenTool : lrTool {
    sevenTool() : lrTool("tesktool", "Tool", "Test Tool", "Checks the frame.", "[-n <number>]") {
        _options.group("Options:");
        _options.number("n", "unsigned int", "the number", nullptr, &n);
    }
    bool run(lrRunContext &context) override {
        ran = true;
        // Also checks that the context writes to standard output when no output file was asked
        // for.
        return context.out == stdout && n == 7;
    }
    uint32_t n = 3;
    bool ran = false;
};

std::unique_ptr<lrTool> makeSeven() { return std::make_unique<sevenTool>(); }

// Takes the strings by value so that the writable argv pointers stay valid for the whole call. The
// closing null pointer is not counted in the argument count, as for a real main.
int runMain(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return lrToolMain(int(args.size()), argv.data(), "tesktool", makeSeven);
}

TEST(LrTool, HelpAndVersionWords) {
    for (const char *word : {"help", "--help", "-h"})
        EXPECT_EXIT(runMain({"tesktool", word}), testing::ExitedWithCode(1), "") << word;
    // No arguments at all ends like a help word. The empty pattern matches any text, so just the
    // status is checked here.
    EXPECT_EXIT(runMain({"tesktool"}), testing::ExitedWithCode(1), "");
    for (const char *word : {"version", "--version", "-v"}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(runMain({"tesktool", word}), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "tesktool V1.02.01\nBased on bamtools 2.1.0\nPart of BamTools API and toolkit\n");
    }
    // Other case: not a version word, so an unknown argument.
    EXPECT_EXIT(runMain({"tesktool", "Version"}), testing::ExitedWithCode(1), "unknown argument 'Version'");
}

// After "tesktool" the word "Tool" is skipped, while another word such as "x" is parsed and
// refused. After "bamtools" the second word is skipped even when it is "x". A run that returns
// false gives status 1 by returning, unlike a parse error, which exits.
TEST(LrTool, OptionsStartAfterTheToolWord) {
    EXPECT_EQ(runMain({"tesktool", "-n", "7"}), 0);
    EXPECT_EQ(runMain({"tesktool", "Tool", "-n", "7"}), 0);
    EXPECT_EQ(runMain({"bamtools", "x", "-n", "7"}), 0);
    EXPECT_EQ(runMain({"tesktool", "-n", "8"}), 1);
    EXPECT_EXIT(runMain({"tesktool", "x", "-n", "7"}), testing::ExitedWithCode(1), "unknown argument 'x'");
}

class LrRunContext : public scratchTest {};

TEST_F(LrRunContext, OutputOpenAndWriteErrors) {
    lrRunContext c;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c.openOutput(dir + "/no/such/folder/out.fa"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "bamtools Pileup ERROR: could not open " + dir + "/no/such/folder/out.fa for output\n");
    // A failed open must leave the context usable, with its stream still standard output.
    EXPECT_EQ(c.out, stdout);

    ASSERT_TRUE(c.openOutput(dir + "/out.fa"));
    fputs(">a\nACGT\n", c.out);
    EXPECT_TRUE(c.closeOutput("tesktool"));
    // Written text may sit in the stream's buffer until closeOutput, so the file is read after it.
    EXPECT_EQ(fileText(dir + "/out.fa"), ">a\nACGT\n");
    EXPECT_EQ(c.out, stdout);

    // A stream that refuses writes: the failure is reported, not success.
    c.out = fopen(write("ro", "").c_str(), "r");
    // The stream was opened by hand, so the name used in the error message has to be set by hand
    // as well.
    c.outName = "ro";
    ASSERT_NE(c.out, nullptr);
    fputs("lost", c.out);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(c.closeOutput("tesktool"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("tesktool: Error writing 'ro': "), std::string::npos);
}

}  // namespace
