// The quality scores of every tag against one window of a read: for each tag,
// the sum over its positions of the read's penalty of the tag's code there.
#pragma once

#include <cstdint>

// window[k] holds the read's penalties of the 16 IUB codes at window position
// k (k < length). codes holds the tags' codes position by position: code of
// tag j at position k is codes[k * stride + j]; stride is a multiple of 16 and
// at least the tag count. out receives stride sums (tags beyond the count add
// up their padding). simd chooses the byte-shuffle path, which needs SSSE3
// (see haveTagSumsSIMD).
void tagSums(const uint8_t (*window)[16], int length, const uint8_t *codes, int stride, uint16_t *out, bool simd);
// The processor can run the byte-shuffle path.
bool haveTagSumsSIMD();
