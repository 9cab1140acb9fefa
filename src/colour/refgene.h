// One line of a refGene (genePred) gene annotation: the first ten
// tab-separated fields (name, chrom, strand, txStart, txEnd, cdsStart, cdsEnd,
// exonCount, exonStarts, exonEnds) and the exon coordinates as numbers, as
// written (starts 0-based, ends exclusive). One record is reused line by line.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

class refgene {
public:
    enum { NAME = 0, CHROM, STRAND, TXSTART, TXEND, CDSSTART, CDSEND, EXONCOUNT, EXONSTARTS, EXONENDS, NFIELDS };

    // Copies the line (with or without its line break) and splits its first ten
    // fields at tabs; a line break ends the line, a field of exactly "." is
    // empty, missing fields are empty. The fields stay valid until the next call.
    void parse(std::string_view line);

    // Field i (0 to 9) as a NUL-terminated text; "" for other i.
    const char *field(int i) const { return i >= 0 && i < NFIELDS ? _fields[i] : ""; }
    // The exon count column (0 when missing, not a number or negative).
    int32_t exonCount() const { return _count; }
    // Exon j's start and end; 0 for an entry its list does not hold.
    int64_t exonStart(int32_t j) const { return j >= 0 && j < listedStarts() ? _starts[j] : 0; }
    int64_t exonEnd(int32_t j) const { return j >= 0 && j < listedEnds() ? _ends[j] : 0; }
    // How many numbers the start and end lists hold (at most the exon count).
    int32_t listedStarts() const { return static_cast<int32_t>(_starts.size()); }
    int32_t listedEnds() const { return static_cast<int32_t>(_ends.size()); }

    // Exon counts at or above this read as 0.
    static constexpr int32_t kMaxExons = 1 << 30;

private:
    std::vector<char> _line;
    const char *_fields[NFIELDS] = {"", "", "", "", "", "", "", "", "", ""};
    int32_t _count = 0;
    std::vector<int64_t> _starts;
    std::vector<int64_t> _ends;
};
