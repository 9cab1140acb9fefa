// Read file formats: names of the format codes, companion file names and the
// detection of a read file's format from its name and contents.
#pragma once

#include <string>

// The -F keyword of a format code ("" for codes without one).
const char *readFormatName(int code);
// The description of a format code in the run log ("unknown" for other values).
const char *readFormatDescription(int code);

// The name of a format's companion file: the _seq.txt file of a prb file, the
// .qual file of a FASTA file with qualities; "" for formats without one. A
// trailing .gz or .bz2 is kept at the end.
std::string companionFileName(const std::string &name, int code);

// Detects the format of a read file (dir may be empty). forced is the -F code
// or 0. Returns the format code, or 0 after printing why none could be chosen.
int detectReadFormat(const std::string &dir, const std::string &name, int forced);
