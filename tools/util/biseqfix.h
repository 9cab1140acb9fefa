// biseqstrandfixer: swaps the read-1/read-2 flags of properly paired
// bisulphite alignments whose orientation does not fit the strand-preserved
// pattern; every other byte of every record is copied.
#pragma once

#include "util/textio.h"

class biseqstrandfixer {
public:
    // Standard input to standard output; returns 0.
    int main(int argc, char **argv);
    // The usage on standard output; returns -1.
    int usage();
    // The filter itself, on any reader and writer; counts on standard error.
    int run(lineReader &in, textOut &out);

    long reversed = 0;
    long passed = 0;
};
