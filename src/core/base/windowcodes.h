// Reference windows in the reverse-complement direction: the packed 4-bit
// codes of the sequence (two a byte, the even position in the low half) read
// backwards a word at a time, each code complemented (its four bits reversed:
// A<->T, C<->G). Built plain and for AVX2; the index uses the build chosen
// when the program loads.
#pragma once

#include <cstdint>

namespace windowcodes {

// Writes 16 codes per 8-byte word to buf (16-byte aligned), from the word at w
// down, until total codes are written (rounded up to 16): the word's bytes in
// reverse order, the high code of each byte first, complemented.
void reversecomplement(const uint8_t *w, uint8_t *buf, int total);

// The two builds; the AVX2 one only where the processor has AVX2.
void reversecomplementplain(const uint8_t *w, uint8_t *buf, int total);
void reversecomplementavx2(const uint8_t *w, uint8_t *buf, int total);
bool avx2runs();

}  // namespace windowcodes
