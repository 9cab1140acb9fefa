/*
 * Builds the character tables of the nucleotide codes from one constant record table and reverses
 * or complements sequences with them. The constructor derives both tables from the records, and
 * the string helpers size their output before revcompn fills it.
 */
#include "core/base/iubcodes.h"

#include <cstring>

// Indexed by the code itself, so the order of the rows is fixed. A complement swaps A with T and C
// with G in the set: M (A or C, 3) gives K (T or G, 12).
const iubrec iubcodes::rec[16] = {
    {0, 0, 0, {-30, -30, -30, -30}, 0, {0, 0, 0, 0}, 0},    {'A', 'T', 8, {30, -30, -30, -30}, 1, {0, 0, 0, 0}, 2},
    {'C', 'G', 4, {-30, 30, -30, -30}, 1, {1, 0, 0, 0}, 2}, {'M', 'K', 12, {0, 0, -30, -30}, 2, {0, 1, 0, 0}, 1},
    {'G', 'C', 2, {-30, -30, 30, -30}, 1, {2, 0, 0, 0}, 2}, {'R', 'Y', 10, {0, -30, 0, -30}, 2, {0, 2, 0, 0}, 1},
    {'S', 'S', 6, {-30, 0, 0, -30}, 2, {1, 2, 0, 0}, 1},    {'V', 'B', 14, {-3, -3, -3, -30}, 3, {0, 1, 2, 0}, 0},
    {'T', 'A', 1, {-30, -30, -30, 30}, 1, {3, 0, 0, 0}, 2}, {'W', 'W', 9, {0, -30, -30, 0}, 2, {0, 3, 0, 0}, 1},
    {'Y', 'R', 5, {-30, 0, -30, 0}, 2, {1, 3, 0, 0}, 1},    {'H', 'D', 13, {-3, -3, -30, -3}, 3, {0, 1, 3, 0}, 0},
    {'K', 'M', 3, {-30, -30, 0, 0}, 2, {2, 3, 0, 0}, 1},    {'D', 'H', 11, {-3, -30, -3, -3}, 3, {0, 2, 3, 0}, 0},
    {'B', 'V', 7, {-30, -3, -3, -3}, 3, {1, 2, 3, 0}, 0},   {'N', 'N', 15, {-5, -5, -5, -5}, 4, {0, 1, 2, 3}, 0},
};

iubcodes::iubcodes() {
    memset(code, 0, sizeof(code));
    for (int c = 1; c < 16; ++c) {
        unsigned char up = static_cast<unsigned char>(rec[c].letter);
        code[up] = static_cast<uint64_t>(c);
        code[up - 'A' + 'a'] = static_cast<uint64_t>(c);
    }
    code[static_cast<unsigned char>('.')] = 15;
    code[static_cast<unsigned char>('X')] = 15;
    code[static_cast<unsigned char>('x')] = 15;
    // Runs last because it reads the finished code table; characters without a code reach rec[0]
    // and get NUL.
    for (int c = 0; c < 256; ++c) complement[c] = static_cast<char>(rec[code[c]].complement);
}

const iubcodes iub;

void iubcodes::reverse(std::string &out, const std::string &in) { out.assign(in.rbegin(), in.rend()); }

void iubcodes::revcompn(char *buf, const char *text, size_t n) const {
    // buf must not overlap text, or letters would be overwritten before they are read.
    for (size_t i = 0; i < n; ++i) buf[i] = complementOf(text[n - 1 - i]);
}

void iubcodes::revcomp(std::string &out, const std::string &in) const {
    out.resize(in.size());
    revcompn(out.data(), in.data(), in.size());
}

void iubcodes::revcompc(std::string &out, const char *in) const {
    size_t n = strlen(in);
    out.resize(n);
    revcompn(out.data(), in, n);
}
