// alttags: copies a reference FASTA, renaming each sequence through the NCBI
// assembly report and tagging its header with what it is: "rg:" parent
// region and "rl:" alt-scaffold, unlocalized or unplaced, "tp:circular".
#pragma once

#include "util/asmrename.h"

class alttags : public asmrename {
public:
    // argv[0] is the sub-command word. 0 after a run, -1 after the usage or an
    // unknown option.
    int main(int argc, char **argv);
    int usage() override;
};
