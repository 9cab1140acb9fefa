// Brackets for code built for a wider instruction set than the program's
// baseline: every function between TESK_AVX2_BEGIN and TESK_AVX2_END may use
// AVX2 and must only run where the processor has it.
#pragma once

#if defined(__clang__)
#define TESK_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define TESK_AVX2_END _Pragma("clang attribute pop")
#else
#define TESK_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define TESK_AVX2_END _Pragma("GCC pop_options")
#endif
