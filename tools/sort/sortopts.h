// Run settings of tesksort and the command-line parser that fills them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sort/headermerge.h"

struct sortsettings {
    int32_t threads = 1;        // worker threads T (never below 1)
    int64_t memory = 0;         // sort memory in bytes
    int64_t bufsize = 2097152;  // file buffer size of readers and writers
    int32_t level = -1;         // output compression level, -1 = zlib default
    int32_t tmplevel = 3;       // temporary file compression level
    std::string tmpdir = "/tmp";
    std::string output;  // empty: standard output
    bool strand = false;
    bool forcesort = false;
    bool assumesorted = false;
    bool index = false;
    bool namesort = false;
    bool removedups = false;
    bool markdups = false;
    bool pcrfree = false;
    bool opticalonly = false;
    bool keeptags = false;
    bool excludesecondary = false;
    bool includese = false;
    bool strandspecific = false;
    bool bowtiehack = false;
    bool u15off = false;
    bool delayflush = false;
    std::vector<std::string> uniquetags;
    std::string readnameregex = ":([0-9]+):([0-9]+):([0-9]+):([0-9]+)";
    int32_t opticaldistance = 100;
    bool rgGiven = false;
    rgoverride rg;                    // --rg override
    std::vector<std::string> inputs;  // input files, "-" is standard input
};

// The settings of the running program (read by the sort jobs and the writers).
extern sortsettings sortcfg;

// Total physical memory in bytes.
int64_t physicalMemory();

// Result of parsing: run, or stop with the given exit status.
enum class parseresult { RUN, STOP };

// Sets the defaults (from the machine and $TMPDIR), then parses the command
// line into `cfg`. Errors print their message and the "full list of options"
// hint and end the process with status 255; --help and unknown options print
// their text and return STOP.
parseresult parseSortArgs(sortsettings &cfg, int argc, char **argv);

// The help text on standard output.
void sortusage(const sortsettings &cfg);
