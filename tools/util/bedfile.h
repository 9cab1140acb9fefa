// BED table of teskutil: reads BED text, holds records of 3 to 12 columns,
// sorts, moves coordinates by the indels applied to a reference, and writes each
// record with the columns it was read with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class vcffile;

struct bedrecord {
    int ncols = 0;  // columns the record carries (3 to 8 as numbers and texts, more as rest)
    std::string chrom;
    uint32_t start = 0;
    uint32_t end = 0;
    std::string name;
    std::string score;   // as read (man2bed writes 0)
    std::string strand;  // as read
    uint32_t thickStart = uint32_t(-1);
    uint32_t thickEnd = uint32_t(-1);
    std::string rest;  // columns 9 and on, tab-separated, as read

    bool operator<(const bedrecord &o) const;
};

// Record orders: chromosome byte-wise, then the numbers as unsigned values.
bool bedByEnd(const bedrecord &a, const bedrecord &b);

class bedfile {
public:
    bedfile() { records.reserve(10000); }

    // Appends a record parsed from one BED line (no line end).
    void addline(std::string_view line);
    void add(const std::string &chrom, uint32_t start, uint32_t end, const std::string &name);
    void add(const std::string &chrom, uint32_t start, uint32_t end, const std::string &name, int score, char strand,
             uint32_t thickStart, uint32_t thickEnd);

    // Reads the BED file; lines that are not records (track, browser, comments,
    // short lines, lines whose start or end is not a number) are kept to be
    // written first. The relocated copy is "new." + the last path component.
    void relocate(const std::string &path);
    // Moves every coordinate by the indels of the vcffile (none: unchanged) and
    // leaves the table sorted by chromosome, start, end.
    void shift(const vcffile *vcf);
    // Writes the kept lines and the records to path (empty: the relocation's
    // new path). Failures end the program.
    void write(const std::string &path = std::string());

    int count() const { return static_cast<int>(records.size()); }
    const std::string &newpath() const { return _newpath; }
    static std::string relocatedPath(const std::string &path);

    std::vector<bedrecord> records;

private:
    std::string _path;
    std::string _newpath;
    std::vector<std::string> _passLines;
    int _fd = -1;  // the relocated copy, created by relocate
};
