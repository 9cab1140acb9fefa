// rename: copies a BED or VCF file, renaming the chromosome of each data line
// and the ID of each "##contig=<ID=" line through the NCBI assembly report.
#pragma once

#include "util/asmrename.h"

class chromrename : public asmrename {
public:
    // argv[0] is the sub-command word. 0 after a run, -1 after the usage or an
    // unknown option.
    int main(int argc, char **argv);
    int usage() override;
};
