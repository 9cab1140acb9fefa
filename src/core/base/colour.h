// Base-to-colour conversion for colour-space k-mers: the colour between two
// adjacent bases (2 bits each, A 0, C 1, G 2, T 3) is their XOR.
#pragma once

#include <cstdint>

// v holds k+1 bases of 2 bits, the first base most significant; k is 1 to 16.
// Returns the k colours packed 2 bits each, the first colour most significant.
uint32_t baseToColour(uint64_t v, int k);
