/*
 * Checks tagSums against sums added up in plain loops, on random penalties and base codes from a
 * fixed seed, for several tag lengths and strides. The codes are laid out by position: tag j at
 * position k stands at k * stride + j. The plain path is always checked, the shuffle path only
 * where haveTagSumsSIMD() is true.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "barcode/tagsums.h"

// Both paths give every tag the sum of its codes' penalties, up to the
// largest sums (32 positions of 255).
TEST(TagSums, ShuffleAndPlainPathsAddTheSamePenalties) {
    std::mt19937 rng(7);
    for (int length : {1, 6, 8, 32}) {
        for (int stride : {16, 48, 112}) {
            uint8_t window[32][16];
            for (auto &row : window)
                for (auto &v : row) v = uint8_t(rng() % 256);
            if (length == 32)
                for (auto &row : window) row[0] = 255;
            std::vector<uint8_t> codes(size_t(length) * size_t(stride));
            for (auto &c : codes) c = uint8_t(rng() % 16);
            std::vector<uint16_t> want(size_t(stride), 0);
            for (int j = 0; j < stride; j++)
                for (int k = 0; k < length; k++) want[size_t(j)] += window[k][codes[size_t(k * stride + j)]];
            // Column 0 holds 255 in each row, so code 0 throughout brings tag 0 to 8160. want was
            // added up before this change and is set by hand.
            if (length == 32) {
                for (int k = 0; k < length; k++) codes[size_t(k * stride)] = 0;
                want[0] = 32 * 255;
            }
            const size_t n = size_t(stride);
            std::vector<uint16_t> plain(n), shuffled(n);
            tagSums(window, length, codes.data(), stride, plain.data(), false);
            EXPECT_EQ(plain, want) << length << " " << stride;
            if (haveTagSumsSIMD()) {
                tagSums(window, length, codes.data(), stride, shuffled.data(), true);
                EXPECT_EQ(shuffled, want) << length << " " << stride;
            }
        }
    }
}
