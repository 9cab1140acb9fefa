// The frame both long-read tools (tesklrpolish, tesklrcorrector) share: the
// entry point with its help and version words, the tool interface, and the
// run step that parses the options, makes the run context and calls the
// tool's own run.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "longread/lroptions.h"
#include "longread/region.h"

// What one run of a tool works with: the output stream (standard output
// unless the tool opens its -out file) and the BAM file's reference list.
struct lrRunContext {
    FILE *out = stdout;
    std::string outName = "stdout";
    std::vector<lrReference> references;

    // Opens the named file for writing (truncating) as the output. False,
    // with "bamtools Pileup ERROR: could not open NAME for output" on standard
    // error, when it cannot be opened.
    bool openOutput(const std::string &name);
    // Flushes the output and closes it when it is a file. False, with a
    // message naming the output, when any write failed.
    bool closeOutput(const char *program);
};

class lrTool {
public:
    // program: the program's name (help and messages); toolWord: the word
    // that may precede the options ("LRPolish"); the rest is the help text's
    // title, description and usage line.
    lrTool(std::string program, std::string toolWord, std::string title, std::string description, std::string usage);
    virtual ~lrTool() = default;
    lrTool(const lrTool &) = delete;
    lrTool &operator=(const lrTool &) = delete;

    // Prints the help text on standard output and ends with status 1.
    virtual int Help();
    // Parses the options (from argv[2] on when argv[1] is the tool word or
    // argv[0] is "bamtools", else from argv[1] on; errors end with status 1),
    // makes the run context and runs the tool: 0 when the run succeeded, 1
    // otherwise.
    virtual int Run(int argc, char **argv);

    const std::string &program() const { return _program; }

protected:
    // The tool's own run.
    virtual bool run(lrRunContext &context) = 0;

    lroptions _options;

private:
    std::string _program;
    std::string _toolWord;
    std::unique_ptr<lrRunContext> _context;
};

// Writes the three banner lines of the program on standard output; returns 0.
int lrShowVersion(const std::string &program);

// The entry point of a long-read tool: no arguments or a help word ("help",
// "--help", "-h") as the first argument print the tool's help (status 1); a
// version word ("version", "--version", "-v") prints the banner (status 0);
// anything else runs the tool.
int lrToolMain(int argc, char **argv, const std::string &program, std::unique_ptr<lrTool> (*make)());
