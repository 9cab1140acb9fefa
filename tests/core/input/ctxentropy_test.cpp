// The context entropies of read positions by each form, against the counts
// binned one at a time, on random prefix tables and k-mer codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "core/input/ctxentropy.h"
#include "core/input/nawm.h"

namespace {

struct form {
    const char *name;
    void (*fill)(const int32_t *, const uint32_t *, uint32_t, int, int32_t *, int32_t *);
    bool runs;
};

TEST(CtxEntropy, EveryFormMatchesTheCountsBinnedOneByOne) {
    const form forms[] = {
        {"portable", ctxentropy::portable, true},
        {"avx2", ctxentropy::avx2, ctxentropy::avx2Supported()},
        {"chosen", ctxentropy::fill, true},
    };
    std::mt19937 rng(11);
    constexpr int GUARD = 8;
    int ran = 0, slow = 0;
    for (const form &f : forms) {
        if (!f.runs) {
            std::printf("[ SKIPPED  ] %s: the processor lacks its instruction set\n", f.name);
            continue;
        }
        ran++;
        for (int kk = 1; kk <= 10; kk++) {
            // counts mostly small, some large enough for a sum above 4096, a
            // few above 4096 or below 0 on their own
            std::vector<int32_t> prefix(size_t(1) << (2 * kk));
            for (int32_t &c : prefix) {
                const unsigned r = rng() % 100;
                c = r < 90   ? int32_t(rng() % 200)
                    : r < 96 ? int32_t(rng() % 2000)
                    : r < 98 ? int32_t(rng())
                             : -int32_t(rng() % 5);
            }
            for (int n : {0, 1, 7, 8, 9, 15, 16, 17, 150}) {
                const int shift = 2 * int(rng() % unsigned(kk));
                const uint32_t step = uint32_t(1) << shift;
                std::vector<uint32_t> x0(static_cast<size_t>(n));
                for (uint32_t &x : x0) x = uint32_t(rng() % prefix.size()) & ~(3u * step);
                std::vector<int32_t> e(size_t(n + GUARD), 12345), o(size_t(n + GUARD), 12345);
                f.fill(prefix.data(), x0.data(), step, n, e.data(), o.data());
                for (int j = 0; j < n; j++) {
                    int64_t c[4], sum = 4;
                    for (int b = 0; b < 4; b++) sum += c[b] = prefix[x0[j] + b * step];
                    const bool usual = c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[3] >= 0 && sum <= 4096;
                    if (!usual) {
                        slow++;
                        ASSERT_EQ(e[j], -1) << f.name << " kk " << kk << " n " << n << " at " << j;
                        continue;
                    }
                    const frequencyBins bin(sum);
                    int want = 0;
                    for (int b = 0; b < 4; b++) want += ctxentropy::entropy(bin(c[b]));
                    ASSERT_EQ(e[j], want) << f.name << " kk " << kk << " n " << n << " at " << j;
                    ASSERT_EQ(o[j], sum) << f.name << " kk " << kk << " n " << n << " at " << j;
                }
                for (int g = 0; g < GUARD; g++) {
                    ASSERT_EQ(e[size_t(n + g)], 12345) << f.name << " wrote past the end, n " << n;
                    ASSERT_EQ(o[size_t(n + g)], 12345) << f.name << " wrote past the end, n " << n;
                }
            }
        }
    }
    EXPECT_GT(slow, 100);  // the long way was asked for often enough
    if (!ctxentropy::avx2Supported()) GTEST_SKIP() << "AVX2 form not run: the processor lacks AVX2";
    EXPECT_EQ(ran, 3);
}

}  // namespace
