// Brackets for code built for a wider instruction set than the program's
// baseline: every function between TESK_AVX2_BEGIN and TESK_AVX2_END may use
// AVX2 and must only run where the processor has it; between
// TESK_AVX512_BEGIN and TESK_AVX512_END also AVX-512 F, BW, VL and VBMI.
#pragma once

#if defined(__clang__)
#define TESK_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define TESK_AVX2_END _Pragma("clang attribute pop")
#else
#define TESK_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define TESK_AVX2_END _Pragma("GCC pop_options")
#endif

// _Pragma takes a single string literal, which must not be split.
// clang-format off
#if defined(__clang__)
#define TESK_AVX512_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2,avx512f,avx512bw,avx512vl,avx512vbmi\"))), apply_to = function)")
#define TESK_AVX512_END _Pragma("clang attribute pop")
#else
#define TESK_AVX512_BEGIN \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,avx512f,avx512bw,avx512vl,avx512vbmi\")")
#define TESK_AVX512_END _Pragma("GCC pop_options")
#endif
// clang-format on
