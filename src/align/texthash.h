// The hash of a read's texts that seeds its random tie-breaks: h = 33 h + c
// over the text's signed bytes, from 5381 (mod 2^64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace texthash {

// The hash of n bytes from p, one byte at a time.
uint64_t plain(const char *p, size_t n);
// The same value, 32 bytes a step (AVX2); only where avx2able().
uint64_t avx2(const char *p, size_t n);
bool avx2able();
// The hash of the text by the fastest form the processor runs.
uint64_t of(const std::string &s);

}  // namespace texthash
