// The normalisation of a read's penalty rows once its least base penalties
// are known: per position the base-call uncertainty from the four base rows
// as decoded, then every code's penalty less the least one, so that the best
// base costs 0; and the reversed copy of a row. The portable forms go
// position by position (16 at a time for the copies); the AVX2 forms, chosen
// when the program loads where the processor has it, take 32 positions at a
// time. Both write the same values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/input/penrows.h"

namespace normrows {

// Uncertainty of a byte base penalty x, 1/48 bit: a table for 0 to 30, 0 above.
int uncertainty(int x);

// Row c of code c (0 to 15) starts at pos0 + c * stride, at position 0. For
// every position p < n: unc[p] is 96 where least[p] is 30, else the sum of
// the uncertainties of the rows of A, C, G and T (1, 2, 4, 8) at p, at most
// 96; then rows 1 to 15 lose least[p] (stopping at 0) and row 0 is 255.
// Nothing outside positions [0, n) is read or written.
void fill(uint8_t *pos0, ptrdiff_t stride, int n, const uint8_t *least, uint8_t *unc);

// dst[i] = src[n - 1 - i] for i < n; dst and src must not overlap.
void reverse(uint8_t *dst, const uint8_t *src, int n);

// Rows 1 to 15 of dst (row c at dst0 + c * stride) from rows of src: reverse
// makes row c the reversed copy of src row from[c]; scale makes it src row c
// divided by sc (1 to 6) rounded half up (penrows::scaleOne). Positions [0, n)
// are written, nothing else; dst and src must not overlap.
void reverseRows(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, const uint8_t *from, int n);
void scaleRows(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, int n, int sc);

// penrows::baseRowStats; the AVX2 form takes 32 positions at a time and the
// AVX-512 form (chosen where the processor has it) 64, so the rows must be
// readable up to 63 bytes past position n - 1 and least and excess need room
// for n rounded up to 64.
void baseRowStats(const uint8_t *const rows[4], int n, uint8_t *least, uint8_t *excess, penrows::baseRowSums &out);

// The forms themselves, for tests; avx2 only where avx2Supported().
void baseRowStatsAvx2(const uint8_t *const rows[4], int n, uint8_t *least, uint8_t *excess, penrows::baseRowSums &out);
void portable(uint8_t *pos0, ptrdiff_t stride, int n, const uint8_t *least, uint8_t *unc);
void avx2(uint8_t *pos0, ptrdiff_t stride, int n, const uint8_t *least, uint8_t *unc);
void reversePortable(uint8_t *dst, const uint8_t *src, int n);
void reverseAvx2(uint8_t *dst, const uint8_t *src, int n);
void reverseRowsPortable(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, const uint8_t *from, int n);
void reverseRowsAvx2(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, const uint8_t *from, int n);
void scaleRowsPortable(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, int n, int sc);
void scaleRowsAvx2(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, int n, int sc);
bool avx2Supported();
// The AVX-512 forms of reverseRows (64 positions a byte permute) and
// scaleRows (64 positions a block), F, BW, VL and VBMI; reverseRows and
// scaleRows run them where the processor has it. Only where avx512Supported().
void reverseRowsAvx512(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, const uint8_t *from, int n);
void scaleRowsAvx512(uint8_t *dst0, const uint8_t *src0, ptrdiff_t stride, int n, int sc);
void baseRowStatsAvx512(const uint8_t *const rows[4], int n, uint8_t *least, uint8_t *excess,
                        penrows::baseRowSums &out);
bool avx512Supported();

}  // namespace normrows
