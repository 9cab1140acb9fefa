/*
 * Runs the sort option parser on made-up command lines and checks the settings, the RUN or STOP
 * result, and the messages. Each call goes through parse(), which builds a writable argv with a
 * program name in front and hands it to parseSortArgs. Bad values end the process, so those cases
 * run as death tests, while help and missing input merely return STOP.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sort/sortopts.h"

namespace {

// Owns writable copies of the arguments, as the parser lower-cases in place.
struct argv_t {
    // Owns the text that ptrs points into, so it must not change once the pointers are taken; a
    // copied argv_t would still point into the original's strings.
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    explicit argv_t(std::vector<std::string> w) : words(std::move(w)) {
        // Inserted before any pointer is taken, because the insertion moves the other strings.
        words.insert(words.begin(), "tesksort");
        for (auto &s : words) ptrs.push_back(s.data());
        // Closes the list as in a real argv; argc() counts words and so leaves it out.
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char **argv() { return ptrs.data(); }
};

parseresult parse(sortsettings &cfg, std::vector<std::string> args) {
    // The words die when this returns, so the tests can read cfg afterwards only if it keeps no
    // pointers into them.
    argv_t a(std::move(args));
    return parseSortArgs(cfg, a.argc(), a.argv());
}

}  // namespace

TEST(SortOptions, LongOptionNamesAreCaseFreeButValuesKeepTheirCase) {
    sortsettings cfg;
    ASSERT_EQ(parse(cfg, {"--Threads", "4", "--OUTPUT=Run1.bam", "--TmpDir=/Tmp/Mixed", "--RNR=Lane:([0-9]+)",
                          "--rg=@RG\\tID:Grp1\\tSM:Bob", "in.bam"}),
              parseresult::RUN);
    EXPECT_EQ(cfg.threads, 4);
    EXPECT_EQ(cfg.output, "Run1.bam");
    EXPECT_EQ(cfg.tmpdir, "/Tmp/Mixed");
    EXPECT_EQ(cfg.readnameregex, "Lane:([0-9]+)");
    EXPECT_TRUE(cfg.rgGiven);
    // The argument holds a backslash followed by t, two characters, which the parser turns into a
    // real tab.
    EXPECT_EQ(cfg.rg.line, "@RG\tID:Grp1\tSM:Bob");
    // The tag is in BAM form without its closing NUL: name RG, type Z, then the ID value.
    EXPECT_EQ(cfg.rg.tag, "RGZGrp1");
    ASSERT_EQ(cfg.inputs.size(), 1u);
    EXPECT_EQ(cfg.inputs[0], "in.bam");
}

// Sizes come out adjusted: 1000 is raised to 65536, and 70000 drops to 69632, which is 17 * 4096.
// A thread count of -1 in the table means that it is not checked.
TEST(SortOptions, ValuesAndPrefixes) {
    struct {
        std::vector<std::string> args;
        int threads;
        int64_t bufsize;
    } cases[] = {
        {{"--thr", "3"}, 3, 2097152}, {{"-c", "0"}, 1, 2097152},  // no threads would leave the pools empty
        {{"-c", ""}, 1, 2097152},     {{"-b", "1000"}, -1, 65536}, {{"--bufsize", "70000"}, -1, 69632},
        {{"-b", "3M"}, -1, 3145728},  {{"-b", "64k"}, -1, 65536},
    };
    for (auto &c : cases) {
        // Fresh settings for each case, so that the default of 2097152 shows wherever -b is not
        // given.
        sortsettings cfg;
        auto args = c.args;
        // Without an input file the parser would answer STOP.
        args.push_back("x.bam");
        ASSERT_EQ(parse(cfg, args), parseresult::RUN) << c.args[0];
        if (c.threads >= 0) {
            EXPECT_EQ(cfg.threads, c.threads) << c.args[0];
        }
        EXPECT_EQ(cfg.bufsize, c.bufsize) << c.args[0] << " " << c.args[1];
    }
}

TEST(SortOptions, FlagsLevelsAndMemory) {
    sortsettings cfg;
    ASSERT_EQ(parse(cfg, {"-7", "-x", "0", "-m", "1.5M", "-n", "-s", "--xs", "--opticalonly", "--df", "a", "b"}),
              parseresult::RUN);
    EXPECT_EQ(cfg.level, 7);
    EXPECT_EQ(cfg.tmplevel, 0);
    // The fraction is applied before rounding to bytes: 1.5 * 1048576 = 1572864.
    EXPECT_EQ(cfg.memory, 1572864);
    EXPECT_TRUE(cfg.namesort && cfg.strand && cfg.excludesecondary && cfg.pcrfree && cfg.delayflush);
    EXPECT_EQ(cfg.inputs.size(), 2u);
    ASSERT_EQ(parse(cfg, {"--compression=2", "-m", "100000G", "a"}), parseresult::RUN);
    EXPECT_EQ(cfg.level, 2);
    // A request beyond the machine is cut to 0.8 of its physical memory, so the expected value is
    // computed at run time.
    EXPECT_EQ(cfg.memory, static_cast<int64_t>(0.8 * static_cast<double>(physicalMemory())));
}

// Errors are looked for on stderr and the help text on stdout, so each stream is captured
// separately around its own calls.
TEST(SortOptions, UnknownOptionsHelpAndNoInputStop) {
    sortsettings cfg;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse(cfg, {"--excludeSecondaries", "a"}), parseresult::STOP);
    EXPECT_EQ(parse(cfg, {"-c", "2"}), parseresult::STOP);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error no input files were specified."), std::string::npos);
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse(cfg, {"--help"}), parseresult::STOP);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Defaults to $TMPDIR if set or /tmp\n"), std::string::npos);
    EXPECT_NE(out.find("Keep SAM tags added for duplicate detection :-  Z5 & Zq.\n"), std::string::npos);
    EXPECT_NE(out.find("50% of RAM"), std::string::npos);
}

// No case names an input file, so these errors must be raised before the check for missing input.
// A number with trailing text, a suffix without digits and a level above 9 are all refused.
TEST(SortOptionsDeath, BadArgumentsExitWithTheirMessage) {
    struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-c", "4x"}, "-c 9 option must have a numeric argument"},
        {{"-m", "lots"}, "-m option must have a numeric argument"},
        {{"-b", "K"}, "--bufsize option must have a numeric argument"},
        {{"--compression", "12"}, "Compression levels must be in range 0-9"},
        {{"--compression", "x"}, "-z 9 option must have an argument in range 0-9"},
        {{"-x", "10"}, "Temporary file compression levels must be in range 0-9"},
        {{"--rg", "ID:x"}, "RG entry must start with @RG. 'ID:x'"},
        {{"--rg=@RG\\tSM:y"}, "Expecting ID:<rgid> tag on @RG record."},
        {{"--ut", "RG,X"}, "--uniqueTags option must specify"},
        {{"--odd", "-1"}, "--opticalDuplicateDistance option must have a numeric argument."},
        {{"-o"}, "-o option must specify a filename"},
    };
    for (auto &c : cases) {
        sortsettings cfg;
        // The parse runs in a child process, so its exit does not end the test run. HasSubstr
        // takes the message literally; a plain string would be read as a regular expression.
        EXPECT_EXIT(parse(cfg, c.args), testing::ExitedWithCode(255), testing::HasSubstr(c.message)) << c.args[0];
    }
}
