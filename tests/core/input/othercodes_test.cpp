// The rows of the codes that are not single bases, by each form, against the
// position-by-position definition, on random penalties.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/input/othercodes.h"
#include "core/input/qualtables.h"
#include "core/input/vectorforms.h"

namespace {

constexpr int STRIDE = 1024, GUARD = 16;

// The eleven codes of one position from its base penalties a, c, g, t.
int expected(int code, int a, int c, int g, int t, bool bs) {
    auto six = [](int x) { return std::min(x, 60); };
    const auto &two = qualityTables.twoBase;
    const auto &three = qualityTables.threeBase;
    switch (code) {
    case 3: return two[six(a)][six(c)];
    case 5: return bs ? std::min(a, g) : two[six(a)][six(g)];
    case 6: return two[six(c)][six(g)];
    case 7: return three[six(t)];
    case 9: return two[six(a)][six(t)];
    case 10: return bs ? std::min(c, t) : two[six(c)][six(t)];
    case 11: return three[six(g)];
    case 12: return two[six(g)][six(t)];
    case 13: return three[six(c)];
    case 14: return three[six(a)];
    default: return 6;  // N
    }
}

// One form against the definition, rows of random penalties of several lengths.
void checkForm(std::mt19937 &rng, const char *name, void (*fill)(uint8_t *, ptrdiff_t, int, bool)) {
    for (bool bs : {false, true})
        for (int n : {0, 1, 7, 8, 9, 15, 16, 17, 150, 950}) {
            // base penalties of 0 to 255 (above 60 the tables count 60)
            std::vector<uint8_t> rows(16 * size_t(STRIDE), 0xA5);
            uint8_t *pos0 = rows.data() + GUARD;
            for (int b : {1, 2, 4, 8})
                for (int p = 0; p < n; p++) pos0[b * STRIDE + p] = uint8_t(rng() % 3 == 0 ? rng() : rng() % 62);
            fill(pos0, STRIDE, n, bs);
            for (int code : {3, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15}) {
                const uint8_t *row = pos0 + code * STRIDE;
                for (int p = 0; p < n; p++)
                    ASSERT_EQ(row[p], expected(code, pos0[1 * STRIDE + p], pos0[2 * STRIDE + p], pos0[4 * STRIDE + p],
                                               pos0[8 * STRIDE + p], bs))
                        << name << " code " << code << " n " << n << " at " << p << (bs ? " bs" : "");
                for (int g = 0; g < GUARD; g++) {
                    ASSERT_EQ(row[n + g], 0xA5) << name << " wrote past the row, code " << code << " n " << n;
                    ASSERT_EQ(row[g - GUARD], 0xA5) << name << " wrote before the row, code " << code;
                }
            }
        }
}

TEST(OtherCodes, EveryFormMatchesTheDefinition) {
    std::mt19937 rng(3);
    auto check = [&rng](const char *name, auto fill) { checkForm(rng, name, fill); };
    const int ran =
        eachVectorForm(othercodes::portable, othercodes::avx2, othercodes::avx2Supported(), othercodes::fill, check);
    if (!othercodes::avx2Supported()) GTEST_SKIP() << "AVX2 form not run: the processor lacks AVX2";
    EXPECT_EQ(ran, 3);
}

TEST(OtherCodes, Avx512FormMatchesTheDefinition) {
    if (!othercodes::avx512Supported()) GTEST_SKIP() << "AVX-512 form not run: the processor lacks AVX-512 VBMI";
    std::mt19937 rng(4);
    checkForm(rng, "avx512", othercodes::avx512);
}

// The two-base penalties by distance hold for the caps a run may set, and
// the forms follow the tables of each.
TEST(OtherCodes, EveryFormFollowsTheCap) {
    std::mt19937 rng(8);
    for (int cap : {1, 3, 10, 45, 60}) {
        initQualityTables(qualityTables, cap);
        EXPECT_TRUE(qualityTables.twoBaseByDistance) << "cap " << cap;
        checkForm(rng, "portable", othercodes::portable);
        if (othercodes::avx2Supported()) checkForm(rng, "avx2", othercodes::avx2);
        if (othercodes::avx512Supported()) checkForm(rng, "avx512", othercodes::avx512);
    }
    initQualityTables(qualityTables, 30);
    if (!othercodes::avx512Supported()) GTEST_SKIP() << "AVX-512 form not run: the processor lacks AVX-512 VBMI";
}

}  // namespace
