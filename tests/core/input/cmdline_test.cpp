// Every option's error report, from the table shared with the command-line
// tests: the exact text on standard error and status 255.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/input/teskparam.h"

namespace {

// The args leave out the program name, which parseWords puts in front; expected holds the text
// with its escapes already resolved.
struct errorCase {
    std::vector<std::string> args;
    std::string expected;
};

std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            out += s[i + 1] == 'n' ? '\n' : s[i + 1];
            i++;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A table that cannot be opened gives an empty list rather than an error here; the size check in
// the test catches that.
std::vector<errorCase> loadCases() {
    std::vector<errorCase> cases;
    std::ifstream in(std::string(TESK_TEST_DIR) + "/cli/settings/arg_errors.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        errorCase c;
        std::istringstream words(line.substr(0, tab));
        // Words are split on white space, so an argument in the table cannot itself contain a
        // space.
        for (std::string w; words >> w;) c.args.push_back(w);
        c.expected = unescape(line.substr(tab + 1));
        cases.push_back(c);
    }
    return cases;
}

// A parameter object whose parser state points at the words, at the given argument.
struct parserAt {
    std::vector<std::string> words;
    std::vector<char *> argv;
    teskparam p{nullptr};
    // argv points into this object's own words, so they must not be changed or resized once the
    // constructor has run.
    parserAt(std::vector<std::string> w, int index) : words(std::move(w)) {
        for (auto &x : words) argv.push_back(x.data());
        p.argValues = argv.data();
        p.argCount = static_cast<int32_t>(words.size());
        p.argIndex = index;
    }
};

void parseWords(std::vector<std::string> words) {
    // The program name goes in before the pointers are taken, because the insertion moves the
    // strings.
    words.insert(words.begin(), "teskalign");
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    // The closing null is not part of the count passed to parse, which is words.size().
    argv.push_back(nullptr);
    teskparam p(nullptr);
    p.parse(static_cast<int>(words.size()), argv.data(), true);
}

}  // namespace

TEST(CommandLineDeathTest, EveryOptionErrorIsReportedWithItsPosition) {
    const std::vector<errorCase> cases = loadCases();
    ASSERT_GT(cases.size(), 100u);
#ifdef __SANITIZE_ADDRESS__
    const size_t stride = 4;  // a fork under the address sanitizer is slow: a spread of the table
#else
    const size_t stride = 1;
#endif
    for (size_t i = 0; i < cases.size(); i += stride) {
        const errorCase &c = cases[i];
        const std::string full = c.expected + "\nFor full list of options enter teskalign --help\n";
        // The death test runs the parser in a child process, so its exit does not end the loop. Eq
        // demands the whole of standard error, not a part of it.
        EXPECT_EXIT(parseWords(c.args), testing::ExitedWithCode(255), testing::Eq(full))
            << testing::PrintToString(c.args);
    }
}

TEST(CommandLine, ArgIgnoredKeepsGoing) {
    // Index 3 is '-C', the word the message must name.
    parserAt at({"teskalign", "-d", "x", "-C"}, 3);
    teskparam &p = at.p;
    testing::internal::CaptureStderr();
    p.argIgnored("Not used here");
    p.argError(nullptr);  // a null format returns without output
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Command line argument ignored: Not used here at '-C'\nteskalign -d x -C \n");
}

TEST(CommandLineDeathTest, BarcodeClassifierVariant) {
    parserAt at({"teskbarcode", "-x", "9"}, 1);
    teskparam &p = at.p;
    EXPECT_EXIT(p.barcodeArgError("Bad value."), testing::ExitedWithCode(255),
                testing::Eq("teskbarcode: Problem processing command line arguments: Bad value. at '-x'\n"
                            "teskbarcode: For full list of options enter teskbarcode --help\n"));
    // Index 3 equals the argument count, so there is no current word and the expected text drops
    // the "at" part.
    p.argIndex = 3;
    EXPECT_EXIT(p.barcodeArgError("Missing."), testing::ExitedWithCode(255),
                testing::Eq("teskbarcode: Problem processing command line arguments: Missing.\n"
                            "teskbarcode: For full list of options enter teskbarcode --help\n"));
}
