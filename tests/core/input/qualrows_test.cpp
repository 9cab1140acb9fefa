// The Phred match and mismatch penalties of 16 qualities, by each form,
// against the run's tables one quality at a time, for the usual cap and the
// largest.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/input/qualrows.h"
#include "core/input/qualtables.h"
#include "core/input/vectorforms.h"

namespace {

TEST(QualRows, EveryFormMatchesTheTables) {
    std::mt19937 rng(13);
    auto check = [&rng](const char *name, auto lookup) {
        for (int cap : {30, 60}) {
            initQualityTables(qualityTables, cap);
            for (int round = 0; round < 64; round++) {
                // every quality once in the first rounds, then random ones
                uint8_t q[16], match[16], mismatch[16];
                for (int k = 0; k < 16; k++) q[k] = uint8_t(round < 16 ? 16 * round + k : rng());
                lookup(q, match, mismatch);
                for (int k = 0; k < 16; k++) {
                    const int qq = std::min(int(q[k]), 60);
                    auto held = [](int x) { return std::clamp(x, 0, 255); };
                    ASSERT_EQ(match[k], held(qualityTables.phredMatch[qq]))
                        << name << " q " << int(q[k]) << " cap " << cap;
                    ASSERT_EQ(mismatch[k], held(qualityTables.phredMismatch[qq]))
                        << name << " q " << int(q[k]) << " cap " << cap;
                }
            }
        }
        initQualityTables(qualityTables, 30);
    };
    const int ran =
        eachVectorForm(qualrows::portable, qualrows::avx2, qualrows::avx2Supported(), qualrows::lookup, check);
    if (!qualrows::avx2Supported()) GTEST_SKIP() << "AVX2 form not run: the processor lacks AVX2";
    EXPECT_EQ(ran, 3);
    if (!qualrows::avx512Supported()) GTEST_SKIP() << "AVX-512 form not run: the processor lacks AVX-512 VBMI";
    check("avx512", qualrows::avx512);
}

}  // namespace
