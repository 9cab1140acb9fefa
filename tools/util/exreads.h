// exreads: the reads of a Native report as FASTQ, all of them or those of a
// region, the two reads of a pair kept together; report names may be
// translated through a name table first.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/chromtrans.h"

// The options, parsed by a parser shared with the structural-variant tool,
// whose -t and -f are kept but not used here.
class exreadsopts {
public:
    // Fills the options from argv (argv[0] the sub-command word); an option
    // error prints the problem, the arguments and the usage and ends with 255.
    void parse(int argc, char **argv);

    std::string chrom;  // region chromosome (hasChrom)
    bool hasChrom = false;
    int64_t from = 0;
    int64_t to = INT64_MAX;
    int32_t fragLimit = 400;
    bool hasRange = false;
    float tscore = 6.0f;
    chromtrans table;
    std::string input = "-";  // the report; standard input by default

private:
    [[noreturn]] void error(const char *message);

    int _argc = 0;
    char **_argv = nullptr;
    int _i = 0;
};

// The usage of the option parser on standard output, then status 255.
[[noreturn]] void svusage();

// One report line cut into its first 14 tab-separated fields; a field that is
// exactly "." is empty.
class reportline {
public:
    void split(std::string_view line);
    std::string_view field(int i) const;
    // Replaces the reference column (7) with a translated name.
    void setReference(const std::string &name);

private:
    static constexpr int kFields = 14;
    std::string _text;
    std::array<uint32_t, kFields> _start{};
    std::array<uint32_t, kFields> _len{};
    std::string _reference;
    bool _translated = false;
};

// The sub-command: argv[0] is the sub-command word. Returns 0 after a run.
int extractreads(int argc, char **argv);
