// IUB nucleotide codes: a base or set of bases is a 4-bit code (A 1, C 2, G 4,
// T 8, the ambiguity letters their unions, N 15; 0 is no base), with the
// character table, the per-code records and reverse / reverse-complement helpers.
#pragma once

#include <cstdint>
#include <string>

struct iubrec {
    int32_t letter;          // the code's letter (NUL for code 0)
    int32_t complement;      // letter of the complementary code
    int32_t complementCode;  // the complementary code
    int32_t score[4];        // against A, C, G, T
    int32_t nbases;          // how many bases the code stands for
    int32_t base[4];         // base indices (A 0, C 1, G 2, T 3) it stands for; unused 0
    int32_t kind;            // 2 one base, 1 two bases, 0 three or four bases and code 0
};

class iubcodes {
public:
    iubcodes();

    // Code of a character: letters of both cases, '.', 'X' and 'x' (N); others 0.
    uint64_t code[256];
    static const iubrec rec[16];
    // Letter of the complementary code of a character (NUL for no code).
    char complement[256];

    int codeOf(char c) const { return static_cast<int>(code[static_cast<unsigned char>(c)]); }
    const iubrec &recOf(char c) const { return rec[code[static_cast<unsigned char>(c)]]; }
    // Base index (A 0, C 1, G 2, T 3) of a letter; N and characters without a code give 0.
    int baseIndex(char c) const { return recOf(c).base[0]; }
    char complementOf(char c) const { return complement[static_cast<unsigned char>(c)]; }

    // All helpers replace the output's contents.
    static void reverse(std::string &out, const std::string &in);
    void revcomp(std::string &out, const std::string &in) const;
    void revcompc(std::string &out, const char *in) const;
    // Writes the n complement letters of text, reversed, into buf (no NUL).
    void revcompn(char *buf, const char *text, size_t n) const;
};

// The process-wide tables, built before main.
extern const iubcodes iub;
