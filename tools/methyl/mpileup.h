// One line of a text pileup (samtools' mpileup layout), split into fields of a
// private copy: 0 chromosome, 1 position, 2 reference base, then groups of six
// (depth, bases and qualities of the CT-strand reads, then of the GA-strand reads).
#pragma once

#include <cstddef>
#include <vector>

class mpileup {
public:
    // Splits the line (without its newline) into fields, padding with empty
    // fields until the count past the first three is a multiple of six.
    void parse(const char *line, size_t len, long lineno);

    // Field i, or the empty text past the last one.
    char *field(int i) const { return i < nfields ? fields[i] : const_cast<char *>(""); }
    int fieldcount() const { return nfields; }

    int groups = 0;
    bool valid = false;
    long lineno = 0;

private:
    std::vector<char> text;
    std::vector<char *> fields;
    int nfields = 0;
};
