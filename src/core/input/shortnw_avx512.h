// AVX-512 kernels for the candidate checks: several windows of one read side
// by side in 512-bit vectors. They run inside the AVX2 build (which stays the
// build the program names) where the processor and the operating system
// support AVX-512; shortnw dispatches to them.
#pragma once

#include "core/input/shortnw.h"

namespace nw_avx512 {

// Whether this processor runs the kernels here: AVX-512 F, BW, VL and VBMI
// in CPUID, and the operating system saving the opmask and 512-bit register
// state (XGETBV). Decided once per process.
bool runs();

// Bands 1 to 7 on 2 to 8 windows of the same read: the same scores and
// positions as the 16-lane kernel on each window.
void ck7many(const nwread &r, int a, t_qscore bound, const uint8_t *const *windows, int n, int reach, t_qscore *score,
             int *position);

// Bands 1 to 7 on one window, as the 16-lane kernel.
t_qscore ck7one(const nwread &r, int a, t_qscore bound, const uint8_t *window, int &position, int reach);

// Band 15 on 1 to 4 windows of the same read: the same scores and positions
// as the 32-lane kernel on each window.
void ck15many(const nwread &r, t_qscore bound, const uint8_t *const *windows, int n, int reach, t_qscore *score,
              int *position);

}  // namespace nw_avx512
