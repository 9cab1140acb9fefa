// The normalised rows and uncertainties of a read, by each form, against the
// position-by-position definition, on random penalties.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "core/input/normrows.h"
#include "core/input/vectorforms.h"

namespace {

// Runs the implementations of each row operation on random bytes and compares the results with a
// plain formula. A table has sixteen rows of STRIDE bytes, and position 0 lies GUARD bytes into a
// row, so there is space on both sides of the n positions. Output memory is first filled with
// 0xA5, and bytes outside the range must keep that value, which exposes a vector form that stores
// too much. Where there are portable, AVX2 and dispatching forms, eachVectorForm hands them to the
// test's check and returns how many ran; the AVX-512 forms are called directly.
constexpr int STRIDE = 1024, GUARD = 32;

TEST(NormRows, EveryFormMatchesTheDefinition) {
    std::mt19937 rng(5);
    // Generic in fill, so the same check takes any form. The generator is shared by reference, so
    // each form gets new data.
    auto check = [&rng](const char *name, auto fill) {
        // Lengths around multiples of 32 test the change from whole vectors to the rest, and 0
        // must write nothing. The longest fits its row with both guards: 32 + 950 + 32 = 1014 of
        // 1024 bytes.
        for (int n : {0, 1, 15, 31, 32, 33, 63, 64, 100, 150, 950}) {
            // penalties of 0 to 255, most of them small; least penalties of 0
            // to 40 (30 has its own rule), some of them above a row's value
            std::vector<uint8_t> rows(16 * size_t(STRIDE), 0xA5), least(size_t(n) + GUARD, 0xA5);
            // The uncertainties are output and need guards on both sides; the least penalties are
            // only read and have spare bytes at the end.
            std::vector<uint8_t> unc(size_t(n) + 2 * GUARD, 0xA5);
            uint8_t *pos0 = rows.data() + GUARD;
            for (int c = 0; c < 16; c++)
                for (int p = 0; p < n; p++) pos0[c * STRIDE + p] = uint8_t(rng() % 4 == 0 ? rng() : rng() % 34);
            for (int p = 0; p < n; p++) least[size_t(p)] = uint8_t(rng() % 3 == 0 ? 30 : rng() % 41);
            // fill overwrites the rows in place, so the expected values are worked out from this
            // copy.
            const std::vector<uint8_t> before = rows;
            fill(pos0, STRIDE, n, least.data(), unc.data() + GUARD);
            for (int p = 0; p < n; p++) {
                auto was = [&](int c) { return int(before[size_t(GUARD + c * STRIDE + p)]); };
                const int mp = least[size_t(p)];
                // Uses the four single-base rows as they were before the subtraction.
                const int u = normrows::uncertainty(was(1)) + normrows::uncertainty(was(2)) +
                              normrows::uncertainty(was(4)) + normrows::uncertainty(was(8));
                // A least penalty of 30 means a fully uncertain position and gives 96 whatever the
                // rows hold; otherwise the sum is capped at 96.
                ASSERT_EQ(unc[size_t(GUARD + p)], mp == 30 ? 96 : std::min(u, 96)) << name << " n " << n << " at " << p;
                ASSERT_EQ(pos0[p], 255) << name << " row 0, n " << n << " at " << p;
                // The subtraction stops at 0: a value of 5 with a least penalty of 30 gives 0, not
                // 231.
                for (int c = 1; c < 16; c++)
                    ASSERT_EQ(pos0[c * STRIDE + p], std::max(0, was(c) - mp))
                        << name << " code " << c << " n " << n << " at " << p;
            }
            for (int g = 0; g < GUARD; g++) {
                ASSERT_EQ(unc[size_t(g)], 0xA5) << name << " wrote before the uncertainties, n " << n;
                ASSERT_EQ(unc[size_t(GUARD + n + g)], 0xA5) << name << " wrote past the uncertainties, n " << n;
                for (int c = 0; c < 16; c++) {
                    ASSERT_EQ(pos0[c * STRIDE + n + g], 0xA5) << name << " wrote past row " << c << ", n " << n;
                    // The guard in front of a row is also the end of the row's own stride, so row
                    // 0 is covered too.
                    ASSERT_EQ(pos0[c * STRIDE + g - GUARD], 0xA5) << name << " wrote before row " << c;
                }
            }
        }
    };
    const int ran =
        eachVectorForm(normrows::portable, normrows::avx2, normrows::avx2Supported(), normrows::fill, check);
    // By now the other forms have been checked; skipping only reports that the AVX2 form was left
    // out, and it comes before the count, which would be short.
    if (!normrows::avx2Supported()) GTEST_SKIP() << "AVX2 form not run: the processor lacks AVX2";
    EXPECT_EQ(ran, 3);
}

TEST(NormRows, EveryFormReversesARow) {
    std::mt19937 rng(7);
    auto check = [&rng](const char *name, auto reverse) {
        for (int n : {0, 1, 15, 16, 17, 31, 32, 33, 64, 100, 150, 950}) {
            const size_t len = size_t(n);
            // The source has exactly n bytes and no guard, so a form can't count on readable bytes
            // around it.
            std::vector<uint8_t> src(len), dst(len + 2 * GUARD, 0xA5);
            for (uint8_t &b : src) b = uint8_t(rng());
            reverse(dst.data() + GUARD, src.data(), n);
            for (int i = 0; i < n; i++)
                ASSERT_EQ(dst[size_t(GUARD + i)], src[size_t(n - 1 - i)]) << name << " n " << n << " at " << i;
            for (int g = 0; g < GUARD; g++) {
                ASSERT_EQ(dst[size_t(g)], 0xA5) << name << " wrote before the row, n " << n;
                ASSERT_EQ(dst[size_t(GUARD + n + g)], 0xA5) << name << " wrote past the row, n " << n;
            }
        }
    };
    const int ran = eachVectorForm(normrows::reversePortable, normrows::reverseAvx2, normrows::avx2Supported(),
                                   normrows::reverse, check);
    if (!normrows::avx2Supported()) GTEST_SKIP() << "AVX2 form not run: the processor lacks AVX2";
    EXPECT_EQ(ran, 3);
}

// Rows 1 to 15 of a table as want(c, p) gives them over positions [0, n), and
// every other byte of the table (row 0, the guards, the rest) untouched.
void expectRows(const char *name, const std::vector<uint8_t> &table, int n, const std::function<int(int, int)> &want) {
    // The loop starts at -GUARD and ends at STRIDE - GUARD, so it visits all 1024 bytes of a row.
    // want is called only for rows 1 to 15 inside the range. A failed ASSERT leaves this function
    // only, so the caller goes on to its next length.
    const uint8_t *pos0 = table.data() + GUARD;
    for (int c = 0; c < 16; c++)
        for (int p = -GUARD; p < STRIDE - GUARD; p++) {
            const int expected = c > 0 && p >= 0 && p < n ? want(c, p) : 0xA5;
            ASSERT_EQ(pos0[c * STRIDE + p], expected) << name << " row " << c << " n " << n << " at " << p;
        }
}

TEST(NormRows, EveryFormReversesRows) {
    std::mt19937 rng(9);
    const uint8_t from[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    auto check = [&](const char *name, auto reverseRows) {
        for (int n : {0, 1, 15, 31, 32, 33, 64, 100, 150, 950}) {
            std::vector<uint8_t> src(16 * size_t(STRIDE)), dst(16 * size_t(STRIDE), 0xA5);
            // The whole source is random, row 0 and the guards included, so a form that reads from
            // a wrong offset gives a visible difference.
            for (uint8_t &b : src) b = uint8_t(rng());
            const uint8_t *src0 = src.data() + GUARD;
            reverseRows(dst.data() + GUARD, src0, STRIDE, from, n);
            // Output row c is source row from[c] read backwards: with n = 31, row 3 at position 0
            // comes from row 12 at position 30. The entry for row 0 has no effect, as that row
            // must stay untouched.
            expectRows(name, dst, n, [&](int c, int p) { return src0[from[c] * STRIDE + n - 1 - p]; });
        }
    };
    const int ran = eachVectorForm(normrows::reverseRowsPortable, normrows::reverseRowsAvx2, normrows::avx2Supported(),
                                   normrows::reverseRows, check);
    if (!normrows::avx2Supported()) GTEST_SKIP() << "AVX2 form not run: the processor lacks AVX2";
    EXPECT_EQ(ran, 3);
}

TEST(NormRows, Avx512FormReversesRows) {
    // Checked before anything else, because the AVX-512 form is called directly and its
    // instructions would end the program on a processor without them.
    if (!normrows::avx512Supported()) GTEST_SKIP() << "AVX-512 form not run: the processor lacks AVX-512 VBMI";
    std::mt19937 rng(10);
    const uint8_t from[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    // The lengths lie around 64 and 128, since these vectors hold 64 bytes.
    for (int n : {0, 1, 31, 63, 64, 65, 100, 127, 128, 150, 950}) {
        std::vector<uint8_t> src(16 * size_t(STRIDE)), dst(16 * size_t(STRIDE), 0xA5);
        for (uint8_t &b : src) b = uint8_t(rng());
        const uint8_t *src0 = src.data() + GUARD;
        normrows::reverseRowsAvx512(dst.data() + GUARD, src0, STRIDE, from, n);
        expectRows("avx512", dst, n, [&](int c, int p) { return src0[from[c] * STRIDE + n - 1 - p]; });
    }
}

TEST(NormRows, EveryFormScalesRows) {
    std::mt19937 rng(13);
    auto check = [&](const char *name, auto scaleRows) {
        for (int n : {0, 1, 15, 31, 32, 33, 64, 100, 150, 950})
            for (int sc = 1; sc <= 6; sc++) {
                std::vector<uint8_t> src(16 * size_t(STRIDE)), dst(16 * size_t(STRIDE), 0xA5);
                for (uint8_t &b : src) b = uint8_t(rng());
                const uint8_t *src0 = src.data() + GUARD;
                scaleRows(dst.data() + GUARD, src0, STRIDE, n, sc);
                // x / sc rounded half up
                expectRows(name, dst, n, [&](int c, int p) { return (2 * src0[c * STRIDE + p] + sc) / (2 * sc); });
            }
    };
    const int ran = eachVectorForm(normrows::scaleRowsPortable, normrows::scaleRowsAvx2, normrows::avx2Supported(),
                                   normrows::scaleRows, check);
    if (!normrows::avx2Supported()) GTEST_SKIP() << "AVX2 form not run: the processor lacks AVX2";
    EXPECT_EQ(ran, 3);
}

TEST(NormRows, Avx512FormScalesRows) {
    if (!normrows::avx512Supported()) GTEST_SKIP() << "AVX-512 form not run: the processor lacks AVX-512 VBMI";
    std::mt19937 rng(14);
    for (int n : {0, 1, 63, 64, 65, 100, 128, 150, 950})
        for (int sc = 1; sc <= 6; sc++) {
            std::vector<uint8_t> src(16 * size_t(STRIDE)), dst(16 * size_t(STRIDE), 0xA5);
            for (uint8_t &b : src) b = uint8_t(rng());
            const uint8_t *src0 = src.data() + GUARD;
            normrows::scaleRowsAvx512(dst.data() + GUARD, src0, STRIDE, n, sc);
            expectRows("avx512", dst, n, [&](int c, int p) { return (2 * src0[c * STRIDE + p] + sc) / (2 * sc); });
        }
}

}  // namespace
