// teskbarcode's command line: the option parser, its usage text and the run banner.
#pragma once

#include <cstdint>
#include <string>

class teskparam;

constexpr const char *BARCODE_VERSION = "1.00";
constexpr const char *DEFAULT_ADAPTER = "TCGTATGCCGTCTTCTGCTTG";

enum class adapterMode { OFF, DEFAULT, SET };

// The tool's own settings; the read input's settings go to the parameter object.
struct barcodeopts {
    std::string tagFile;
    std::string folder = "./";
    std::string indexFile;
    int32_t readTagLength = 0;  // 0: the tag length
    int64_t threshold = 0;      // 0: 15 x Distance
    adapterMode adapter = adapterMode::OFF;
    std::string adapterText;
    bool ncOutput = true;
    bool gzip = false;
    bool qseqOut = false;
};

// Parses the command line into the options and the parameter object (read
// files, format, QC mode, the aligner fields the tool fixes). Errors end the
// run through the parameter object's argument reporter. Returns the index at
// which parsing stopped.
int barcodeParse(teskparam &param, barcodeopts &opts, int argc, char **argv);
// Prints the usage text on standard output and ends the run with status 255.
[[noreturn]] void barcodeUsage();
void printBanner(int argc, char **argv);
