// The penalties of the eleven IUB codes that are not single bases (M R W S Y
// K V H D B N) from the four base penalties of each position, as one pass over
// a read's penalty rows. The portable form goes position by position; the AVX2
// form, chosen when the program loads where the processor has it, looks up eight
// positions at a time. Both write the same rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace othercodes {

// Row c of code c (1 to 15) starts at pos0 + c * stride, at position 0.
// Positions [0, n) of the rows of codes 3, 5, 6, 7 and 9 to 15 are written
// from the rows of A, C, G and T (1, 2, 4, 8): the two- and three-base
// penalties of the run's quality tables (penalties above 60 count as 60) and
// 6 for N; with bs (a bisulphite mask) R and Y are the lesser penalty of
// their two bases instead.
void fill(uint8_t *pos0, ptrdiff_t stride, int n, bool bs);

// The forms themselves, for tests; avx2 only where avx2Supported().
void portable(uint8_t *pos0, ptrdiff_t stride, int n, bool bs);
void avx2(uint8_t *pos0, ptrdiff_t stride, int n, bool bs);
bool avx2Supported();
// The AVX-512 form (F, BW, VL and VBMI): sixteen positions at a time, the
// three-base penalties by byte permutes, the two-base ones from the least
// penalty and the distance (qualTables::twoBaseByDistance; the AVX2 form
// where the tables are not so); fill runs it where the processor has it.
// Only where avx512Supported().
void avx512(uint8_t *pos0, ptrdiff_t stride, int n, bool bs);
bool avx512Supported();

}  // namespace othercodes
