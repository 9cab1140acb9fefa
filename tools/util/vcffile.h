// SNPs and homozygous indels of one genotype, from a VCF file or a wgsim
// mutation list, in per-chromosome lists sorted by position, each list ending
// with a sentinel (position 4294967295) so that forward scans need no bound test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct vcfsnp {
    uint32_t position;  // 1-based; the sentinel has 4294967295
    char reference;     // REF base as written
    char genotype;      // IUPAC letter of the genotype's bases
};

struct vcfindel {
    uint32_t position;     // 1-based VCF POS; the sentinel has 4294967295
    int32_t lengthChange;  // the chromosome's running change up to and including this indel
    int32_t refLength;     // length of REF; 0 for the sentinel
    std::string alternate;
};

struct vcfchrom {
    std::string name;
    std::vector<vcfsnp> snps;
    std::vector<vcfindel> indels;
    size_t snpCursor = 0;
    size_t indelCursor = 0;
    int32_t mismatches = 0;
    // Records arrived in decreasing position order (or in two runs).
    bool unsorted = false;

    void addindel(uint32_t position, int32_t refLength, const std::string &alt);
};

class vcffile {
public:
    vcffile();
    // Minimum quality; sample is 1-based, -1 for none. Fatal when the file
    // cannot be opened or a chosen sample column is missing.
    void load(const std::string &path, double minQuality, int sample);
    void loadwgsim(const std::string &path);
    // The record of a FASTA name (case-insensitive; "chr" + one equal to the
    // other also matches), or the empty record.
    vcfchrom &chromosome(const std::string &name);
    const vcfchrom &chromosome(const std::string &name) const;
    // "VCF Load Complete" table on standard error.
    void report() const;

    std::vector<vcfchrom> chromosomes;
    vcfchrom none;

private:
    vcfchrom &current(const std::string &chrom, uint32_t pos, const std::string &path);
    void finish(const std::string &path);

    int _current = -1;
    int _lineNumber = 0;
    int _dotWarnings = 0;
};

// Zygosity of one VCF data line from its genotype text (the GT subfield, up to
// ':' or the end). Returns -1 no call, 0 homozygous (only non-reference
// alleles), 1 heterozygous, -2 malformed (an allele above 3 or of several
// digits, or characters a genotype does not hold). codeOut gets the OR of the
// allele codes (codes[0..3]: REF and up to three ALT bases); allele gets the
// non-reference allele when every allele names that one, else 0.
int genotypeOf(std::string_view gt, const int codes[4], int &codeOut, int &allele);
