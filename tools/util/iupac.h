// iupac: a personalised reference. The SNPs of one genotype go into FASTA as
// IUPAC letters, homozygous indels are applied with -i, and BED files among
// the inputs are relocated through the applied indels.
#pragma once

#include <string>

#include "util/textio.h"
#include "util/vcffile.h"

class iupac {
public:
    // argv[0] is the sub-command word. 0 after a run; -1 after the usage or a
    // refused option.
    int main(int argc, char **argv);
    // The usage on standard output; -1.
    int usage();

private:
    struct sequenceState {
        std::string name;
        vcfchrom *chrom = nullptr;
        long inputLength = 0;
        long outputCount = 0;
        int snps = 0;
        int ns = 0;
        int indels = 0;
        int pending = 0;  // reference bases of an indel still to consume
        const std::string *pendingAlt = nullptr;
    };

    // From the file's first line (in line) to its end.
    void fasta(lineReader &in, const std::string &path, std::string &line, textOut &out);
    void endSequence(const std::string &path, textOut &out);
    void putBase(char c, textOut &out) {
        out.put(c);
        if (++_seq.outputCount % 60 == 0) out.put('\n');
    }

    int _minQuality = 30;
    bool _genotype = false;
    bool _homozygous = false;
    bool _indels = false;
    bool _wgsim = false;
    int _sample = -1;
    vcffile _vcf;
    sequenceState _seq;
};
