// Reference windows as one 4-bit code a byte: the packed codes of the
// sequence (two a byte, the even position in the low half) read a word at a
// time, forward, or backwards with each code complemented (its four bits
// reversed: A<->T, C<->G). Built plain and for AVX2; the index uses the build
// chosen when the program loads.
#pragma once

#include <cstdint>

namespace windowcodes {

// Writes 16 codes per 8-byte word to buf (16-byte aligned), from the word at w
// down, until total codes are written (rounded up to 16): the word's bytes in
// reverse order, the high code of each byte first, complemented. True when a
// code written is 0 (a separator).
bool reversecomplement(const uint8_t *w, uint8_t *buf, int total);
// The same forward: from the word at w up, the low code of each byte first,
// as they are.
bool forward(const uint8_t *w, uint8_t *buf, int total);

// The two builds of each; the AVX2 ones only where the processor has AVX2.
// Both read the same words.
void reversecomplementplain(const uint8_t *w, uint8_t *buf, int total);
void reversecomplementavx2(const uint8_t *w, uint8_t *buf, int total);
bool forwardplain(const uint8_t *w, uint8_t *buf, int total);
bool forwardavx2(const uint8_t *w, uint8_t *buf, int total);
bool avx2runs();

// The letters of n codes (the low four bits of each byte: the IUB letters,
// NUL for code 0) into out, plain and AVX2 (16 codes a step); letters takes
// the build chosen at load.
void letters(const uint8_t *codes, char *out, int n);
void lettersplain(const uint8_t *codes, char *out, int n);
void lettersavx2(const uint8_t *codes, char *out, int n);

}  // namespace windowcodes
