/*
 * Drives the command-line parser with argument lists and checks the variables it fills, its error
 * messages and its help text. The fixture registers options that point at a settings struct;
 * parsing then writes through those pointers, and the tests read the struct. Errors and help end
 * the process, so those cases run as death tests in a child process.
 */
#include "longread/lroptions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// An option that is not given leaves its variable alone, so these initial values are the defaults.
// The Given members tell a value that was set from a default that happens to be equal.
struct settings {
    bool inGiven = false, fq = false, minqGiven = false;
    std::string in = "stdin";
    uint32_t minq = 30, baseq = 30;
    bool useGiven = false;
    float use = 0.33f;
};

// The options hold pointers into this object's own s, so a copied parser would still write to the
// settings of the original.
struct parser {
    settings s;
    lroptions o{"tesklrtool", "Long Read Tool", "Does things.", "[-in <filename>]"};
    parser() {
        o.group("Options:");
        o.text("in", "BAM filename", "the input BAM file", &s.inGiven, &s.in, "stdin");
        o.flag("fq", "Output is in FASTQ.", &s.fq);
        o.number("minq", "unsigned int", "Minimum quality.", &s.minqGiven, &s.minq);
        o.number("baseq", "unsigned int", "Assumed quality.", nullptr, &s.baseq);
        o.real("use", "0.0 to 1.0", "Fraction used.", &s.useGiven, &s.use, "0.33");
    }
    // Puts the program name at index 0, as in a real argv. With first = 0 parsing starts at the
    // word after it; each step of first skips one more word.
    void run(std::vector<const char *> args, int first = 0) {
        args.insert(args.begin(), "tesklrtool");
        o.parse(int(args.size()), const_cast<char **>(args.data()), first);
    }
};

TEST(LrOptions, TypedValuesSwitchesAndDefaults) {
    parser p;
    // A repeated option takes its last value, here the largest that 32 unsigned bits can hold.
    p.run({"-in", "x.bam", "-fq", "-minq", "20", "-minq", "4294967295"});
    EXPECT_TRUE(p.s.inGiven);
    EXPECT_EQ(p.s.in, "x.bam");
    EXPECT_TRUE(p.s.fq);
    EXPECT_TRUE(p.s.minqGiven);
    EXPECT_EQ(p.s.minq, 4294967295u);
    EXPECT_EQ(p.s.baseq, 30u);
    EXPECT_FALSE(p.s.useGiven);
    for (const char *v : {"0.5", ".5", "5e-1"}) {
        p.run({"-use", v});
        EXPECT_TRUE(p.s.useGiven);
        EXPECT_FLOAT_EQ(p.s.use, 0.5f) << v;
    }
    // The range "0.0 to 1.0" is label text for the help; the parser does not enforce it as an
    // upper limit.
    p.run({"-use", "2"});
    EXPECT_FLOAT_EQ(p.s.use, 2.0f);

    parser q;
    q.run({});
    EXPECT_FALSE(q.s.inGiven);
    EXPECT_EQ(q.s.in, "stdin");
    EXPECT_FALSE(q.s.fq);
    EXPECT_FALSE(q.s.minqGiven);
}

TEST(LrOptions, OffsetSkipsTheToolWord) {
    parser p;
    p.run({"LRPolish", "-baseq", "12"}, 1);
    EXPECT_EQ(p.s.baseq, 12u);
    // A value that starts with a dash is still the option's value.
    p.run({"-in", "-"});
    EXPECT_EQ(p.s.in, "-");
}

// The number cases include the first values that do not fit: 4294967296 is one above the 32-bit
// maximum, and 1e40 is beyond a float's largest value of about 3.4e38. Empty text, a leading blank
// and trailing letters are refused too, so the whole word must be a number.
TEST(LrOptions, ErrorsGoToStandardErrorWithStatusOne) {
    const struct {
        std::vector<const char *> args;
        const char *message;
    } cases[] = {
        {{"-bogus"}, "tesklrtool: Error: unknown argument '-bogus'.\nFor full list of options enter tesklrtool --help"},
        {{"Version"}, "unknown argument 'Version'"},
        {{"--in", "x"}, "unknown argument '--in'"},
        {{"-in"}, "option '-in' needs a value."},
        {{"-minq", "2x"}, "option '-minq' needs an unsigned number, not '2x'."},
        {{"-minq", "-3"}, "needs an unsigned number"},
        {{"-minq", ""}, "needs an unsigned number"},
        {{"-minq", "4294967296"}, "needs an unsigned number"},
        {{"-use", "0.3x"}, "option '-use' needs a number of 0 or more, not '0.3x'."},
        {{"-use", "-0.1"}, "needs a number of 0 or more"},
        {{"-use", ""}, "needs a number of 0 or more"},
        {{"-use", " 1"}, "needs a number of 0 or more"},
        {{"-use", "nan"}, "needs a number of 0 or more"},
        {{"-use", "1e40"}, "needs a number of 0 or more"},
    };
    for (const auto &c : cases) {
        parser p;
        // The message is a regular expression searched for in the child's standard error, so a
        // fragment of the text is enough.
        EXPECT_EXIT(p.run(c.args), testing::ExitedWithCode(1), c.message) << c.args[0];
    }
}

// The unknown option after the help word must not be reached, since help ends the parse first. In
// the child, the flush comes before the redirection so that inherited buffered text does not land
// in the captured stream, and descriptor 2 is duplicated before it is pointed at /dev/null, or the
// way to the death test would be lost.
TEST(LrOptions, HelpOnStandardOutputWithStatusOne) {
    // In the child, standard output goes where the death test looks and
    // standard error nowhere: the help must come on standard output.
    for (const char *word : {"-h", "--help"}) {
        parser p;
        EXPECT_EXIT(
            {
                fflush(nullptr);
                int captured = dup(2);
                int null = open("/dev/null", O_WRONLY);
                dup2(null, 2);
                dup2(captured, 1);
                p.run({"-fq", word, "-bogus"});
            },
            testing::ExitedWithCode(1), "Description: Does things.");
    }
    parser p;
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    p.o.help(f);
    // Closing the stream brings buf and len up to date, so it must come before they are read; the
    // buffer then belongs to the caller, who frees it.
    fclose(f);
    std::string text(buf, len);
    free(buf);
    EXPECT_NE(text.find("Long Read Tool"), std::string::npos);
    EXPECT_NE(text.find("Usage: tesklrtool [-in <filename>]"), std::string::npos);
    // Descriptions line up after two blanks of indent and a 23-character option field: "-in <BAM
    // filename>" has 18 characters and gets 5 blanks. The [30] of -minq comes from the variable
    // itself, as no default text was registered for it.
    EXPECT_NE(text.find("Options:\n  -in <BAM filename>     the input BAM file [stdin]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  -fq                    Output is in FASTQ.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  -minq <unsigned int>   Minimum quality. [30]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  -use <0.0 to 1.0>      Fraction used. [0.33]\n"), std::string::npos) << text;
}

}  // namespace
