// tesklrcleaver: cuts SMRTbell adaptors out of PacBio long reads. It indexes
// the reads with teskindex, aligns the adaptor to them with teskalign (both
// child processes found through PATH, started with an argument vector, never
// through a shell), and trims or splits the reads at the hits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "longread/subreads.h"

constexpr const char *kCleaverName = "tesklrcleaver";
constexpr const char *kCleaverVersion = "1.02.00";
constexpr const char *kDefaultAdapter = "ATCTCTCTCTTTTCCTCCTCCTCCGTTGTTGTTGTTGAGAGAGAT";

struct cleaverOptions {
    std::string input;
    int64_t threshold = 150;
    int64_t gapPenalty = 10;
    int64_t forceSplit = 120;
    int64_t endGap = 50;    // accepted; no effect
    int64_t nSubreads = 1;  // accepted; no effect
    int64_t minLength = 300;
    bool rmkdx = false;
    std::string adapter = kDefaultAdapter;
};

// Parses the command line (long option names lower-cased first). Bad values
// and unknown options are fatal; -h prints the usage and ends with status 0.
// Returns false when no input file is named (after its message).
bool parseCleaverOptions(int argc, char **argv, cleaverOptions &opt);

// The file to index: the input itself when its first non-empty line starts
// with '>', else a FASTA copy input + ".tesklrcleaver.fasta".
std::string makeFasta(const std::string &input);

// The aligner's arguments after its name.
std::vector<std::string> alignerArgs(const cleaverOptions &opt, const std::string &index);

// Runs teskindex on the file and waits for it; any failure is fatal.
void runIndexer(const std::string &index, const std::string &fasta);
// Runs teskalign with the arguments, sends it the adaptor record, reads its
// SAM output and waits for it; any failure is fatal. Returns the hits.
std::vector<adaptorHit> runAligner(const std::vector<std::string> &args, const std::string &adapter);

// The whole run; returns the exit status.
int runCleaver(int argc, char **argv);
