// Whole-row penalty operations against their one-byte-at-a-time definitions,
// with guard bytes around the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/input/penrows.h"

namespace {

// The scaled penalty as the read object has always defined it.
uint8_t scaledByFloat(int x, int sc) { return uint8_t(double(float(x) / float(sc)) + 0.5); }

TEST(PenRows, ScaleIsExactForEveryPenaltyAndScale) {
    for (int sc = 1; sc <= 6; sc++)
        for (int x = 0; x < 256; x++) ASSERT_EQ(penrows::scaleOne(x, sc), scaledByFloat(x, sc)) << x << " / " << sc;
}

TEST(PenRows, RowsMatchTheBytewiseDefinitionAtEveryLength) {
    std::mt19937 rng(19);
    const int GUARD = 32;
    for (int n : {0, 1, 7, 15, 16, 17, 31, 32, 33, 100, 150, 250, 1984}) {
        std::vector<uint8_t> src(size_t(n + 2 * GUARD));
        for (auto &b : src) b = uint8_t(rng());
        const uint8_t *s = src.data() + GUARD;
        std::vector<uint8_t> out(size_t(n + 2 * GUARD), 0xA5);
        penrows::reverseRow(out.data() + GUARD, s, n);
        for (int i = 0; i < n; i++) ASSERT_EQ(out[size_t(GUARD + i)], s[n - 1 - i]) << "n " << n << " at " << i;
        for (int sc = 1; sc <= 6; sc++) {
            std::vector<uint8_t> sout(size_t(n + 2 * GUARD), 0xA5);
            penrows::scaleRow(sout.data() + GUARD, s, n, sc);
            for (int i = 0; i < n; i++)
                ASSERT_EQ(sout[size_t(GUARD + i)], scaledByFloat(s[i], sc))
                    << "n " << n << " scale " << sc << " at " << i;
            for (int g = 0; g < GUARD; g++) {
                ASSERT_EQ(sout[size_t(g)], 0xA5);
                ASSERT_EQ(sout[size_t(GUARD + n + g)], 0xA5) << "written past the row, n " << n;
            }
        }
        for (int g = 0; g < GUARD; g++) {
            ASSERT_EQ(out[size_t(g)], 0xA5);
            ASSERT_EQ(out[size_t(GUARD + n + g)], 0xA5) << "written past the row, n " << n;
        }
    }
}

}  // namespace
