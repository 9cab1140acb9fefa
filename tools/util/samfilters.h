// SAM pair filters: `qfilter` keeps the header and the pairs whose two records
// both reach a mapping quality (single-end records judged alone); `extractsv`
// lists the own and mate positions of chimeric records. Both read SAM text on
// standard input and write standard output.
#pragma once

#include "util/textio.h"

extern const char *const usageQfilter;
extern const char *const usageExtractsv;

// Filters in to out; returns 0.
int qualityfilter(long threshold, lineReader &in, textOut &out);
// Writes "RNAME\tPOS\tRNEXT-or-RNAME\tPNEXT" for every paired, mapped record
// with a mapped mate that is neither a proper pair nor a duplicate; returns 0.
int extractchimeras(lineReader &in, textOut &out);
