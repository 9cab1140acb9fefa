#include "align/texthash.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// The tie-break seeds follow from this value: a change of it changes which of
// equal hits a run reports.
TEST(TextHash, ValueOfAShortText) {
    const uint64_t want = ((((5381ull * 33 + 'A') * 33 + 'C') * 33 + 'G') * 33 + 'T');
    EXPECT_EQ(texthash::plain("ACGT", 4), want);
    EXPECT_EQ(texthash::of(""), 5381u);
    EXPECT_EQ(texthash::of("ACGT"), want);
}

// The 32-byte steps give the byte-wise value at every length around the step
// (the tail is byte-wise), on bytes of either sign.
TEST(TextHash, StepsEqualBytewise) {
    if (!texthash::avx2able()) GTEST_SKIP() << "AVX2 form not run: the processor lacks AVX2";
    std::mt19937 rng(19);
    for (int extreme = 0; extreme < 3; extreme++)
        for (size_t n : {0, 1, 31, 32, 33, 63, 64, 65, 100, 150, 151, 300, 1000}) {
            std::string s(n, '\0');
            for (char &c : s) {
                const unsigned r = rng();
                // random bytes, then all -128, then all 127 (the sizes the steps' sums reach)
                c = extreme == 0 ? (char)(r & 255) : extreme == 1 ? (char)-128 : (char)127;
            }
            EXPECT_EQ(texthash::avx2(s.data(), n), texthash::plain(s.data(), n))
                << "length " << n << " kind " << extreme;
        }
}

}  // namespace
