// man2bed: an Illumina amplicon manifest to the amplicon BED file that
// teskalign --amplicons reads and a target-region BED file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct manprobe {
    std::string targetId;
    std::string chrom;
    int64_t start = 0;
    int64_t end = 0;
    int32_t ulsoLength = 0;
    int32_t dlsoLength = 0;
};

class man2bed {
public:
    // argv[0] is the sub-command word; the manifest path follows. 0 after both
    // files are written, -1 after the usage or when no amplicon was made.
    int main(int argc, char **argv);
    // The usage on standard output; -1.
    int usage();
    // Output base name: the path without a final ".txt".
    static std::string basename(const std::string &path);

    std::vector<manprobe> probes;
};
