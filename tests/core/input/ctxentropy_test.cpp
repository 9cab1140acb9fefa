// The context entropies of read positions by each form, against the counts
// binned one at a time, on random prefix tables and k-mer codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "core/input/ctxentropy.h"
#include "core/input/nawm.h"
#include "core/input/vectorforms.h"

namespace {

// A form under test. The arguments of fill are the prefix counts, the codes, the step, the number
// of positions, then the two outputs, entropies and sums. A form with runs false is skipped, since
// its instructions would not execute on this processor.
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
    // Eight extra elements follow each output, enough to notice a full vector of eight 32-bit
    // values stored past position n.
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
            // Of 100 draws, 90 stay below 200, 6 below 2000, 2 take any 32-bit pattern, negative
            // ones included, and 2 lie between -4 and 0.
            for (int32_t &c : prefix) {
                const unsigned r = rng() % 100;
                c = r < 90   ? int32_t(rng() % 200)
                    : r < 96 ? int32_t(rng() % 2000)
                    : r < 98 ? int32_t(rng())
                             : -int32_t(rng() % 5);
            }
            // The lengths lie on both sides of multiples of 8, so whole vectors, leftovers and the
            // empty input are covered.
            for (int n : {0, 1, 7, 8, 9, 15, 16, 17, 150}) {
                // The shift is even because a base takes two bits. With kk 3 it is 0, 2 or 4, so
                // step is 1, 4 or 16.
                const int shift = 2 * int(rng() % unsigned(kk));
                const uint32_t step = uint32_t(1) << shift;
                std::vector<uint32_t> x0(static_cast<size_t>(n));
                // Clearing the two bits at step leaves room for the base: x + b * step for b 0 to
                // 3 changes just that digit and stays inside the table. With step 4 the mask
                // clears the value 12.
                for (uint32_t &x : x0) x = uint32_t(rng() % prefix.size()) & ~(3u * step);
                std::vector<int32_t> e(size_t(n + GUARD), 12345), o(size_t(n + GUARD), 12345);
                f.fill(prefix.data(), x0.data(), step, n, e.data(), o.data());
                for (int j = 0; j < n; j++) {
                    // The sum starts at 4, so four zero counts still give a positive total. It is
                    // 64 bits wide because four large counts could overflow an int32_t.
                    int64_t c[4], sum = 4;
                    for (int b = 0; b < 4; b++) sum += c[b] = prefix[x0[j] + b * step];
                    // Counts adding up to 4092 give a sum of 4096 and are still usual; one more,
                    // or a negative count, sends the position the long way.
                    const bool usual = c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[3] >= 0 && sum <= 4096;
                    if (!usual) {
                        slow++;
                        // An entropy of -1 marks such a position. Its sum is not compared.
                        ASSERT_EQ(e[j], -1) << f.name << " kk " << kk << " n " << n << " at " << j;
                        continue;
                    }
                    const frequencyBins bin(sum);
                    int want = 0;
                    // The expected value is the entropy of the four binned counts added up, with
                    // the bins built for this position's own sum.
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
    // Without enough of these positions the -1 branch would pass almost unexercised.
    EXPECT_GT(slow, 100);  // the long way was asked for often enough
    if (!ctxentropy::avx2Supported()) GTEST_SKIP() << "AVX2 form not run: the processor lacks AVX2";
    EXPECT_EQ(ran, 3);
}

// fromCalls against its definition: the window of each position, its code
// with the own call cleared, and fill's values for that code.
// fromCalls against its definition: the window of each position, its code
// with the own call cleared, and fill's values for that code.
void checkFromCalls(std::mt19937 &rng, const char *name,
                    void (*fromCalls)(const int32_t *, const uint8_t *, int, int, uint32_t *, int32_t *, int32_t *)) {
    constexpr int GUARD = 8;
    for (int kk = 1; kk <= 10; kk++) {
        std::vector<int32_t> prefix(size_t(1) << (2 * kk));
        // About one count in 50 is -1 and the rest are below 300. Four of those add up to at most
        // 1196 + 4 = 1200, so here the long way comes from negative counts alone.
        for (int32_t &c : prefix) c = rng() % 50 == 0 ? -1 : int32_t(rng() % 300);
        // The shortest read is one window long, as the clamp below needs n - kk to be at least 0.
        // Lengths kk + 6 to kk + 8 give 7 to 9 windows, around a vector of eight.
        for (int n : {kk, kk + 6, kk + 7, kk + 8, kk + 15, 100, 150, 151}) {
            std::vector<uint8_t> calls(static_cast<size_t>(n));
            for (uint8_t &c : calls) c = uint8_t(rng() % 4);
            std::vector<uint32_t> x0(size_t(n + GUARD), 77);
            std::vector<int32_t> e(size_t(n + GUARD), 12345), o(size_t(n + GUARD), 12345);
            fromCalls(prefix.data(), calls.data(), kk, n, x0.data(), e.data(), o.data());
            for (int l = 0; l < n; l++) {
                // The window is centred on the position and pushed inward at the read ends. With
                // kk 5 and n 20, position 0 starts at 0, position 10 at 8 and position 19 at 15.
                const int s = std::min(std::max(l - kk / 2, 0), n - kk);
                uint32_t code = 0;
                // Two bits per call, with the first call of the window in the highest digit.
                for (int i = 0; i < kk; i++) code = code * 4 + calls[size_t(s + i)];
                // The place value of the position's own call. With kk 5, position 10 and start 8
                // the call is digit 2 from the left, so the shift is 4 and step is 16.
                const uint32_t step = uint32_t(1) << (2 * (kk - 1 - (l - s)));
                const uint32_t want = code - calls[size_t(l)] * step;
                ASSERT_EQ(x0[size_t(l)], want) << name << " kk " << kk << " n " << n << " at " << l;
                int32_t we = 0, wo = 0;
                // The portable form, run on this single code, gives the reference values; the
                // first test checks it against plain counting.
                ctxentropy::portable(prefix.data(), &want, step, 1, &we, &wo);
                ASSERT_EQ(e[size_t(l)], we) << name << " kk " << kk << " n " << n << " at " << l;
                // The sum is compared just where the entropy is valid, since a -1 position
                // promises nothing about it.
                if (we >= 0) {
                    ASSERT_EQ(o[size_t(l)], wo) << name << " kk " << kk << " n " << n << " at " << l;
                }
            }
            for (int g = 0; g < GUARD; g++) {
                ASSERT_EQ(x0[size_t(n + g)], 77u) << name << " wrote past the end, n " << n;
                ASSERT_EQ(e[size_t(n + g)], 12345) << name << " wrote past the end, n " << n;
                ASSERT_EQ(o[size_t(n + g)], 12345) << name << " wrote past the end, n " << n;
            }
        }
    }
}

TEST(CtxEntropy, FromCallsBuildsEachPositionsCodeAndBinsIt) {
    std::mt19937 rng(5);
    auto check = [&rng](const char *name, auto fromCalls) { checkFromCalls(rng, name, fromCalls); };
    // The portable, AVX2 and chosen forms go through the same check. They share one generator, so
    // each form meets different random tables.
    const int ran = eachVectorForm(ctxentropy::fromCallsPortable, ctxentropy::fromCallsAvx2,
                                   ctxentropy::avx2Supported(), ctxentropy::fromCalls, check);
    if (!ctxentropy::avx2Supported()) GTEST_SKIP() << "AVX2 form not run: the processor lacks AVX2";
    EXPECT_EQ(ran, 3);
}

// A form of fromCallsTable as a form of fromCalls: the context table of the
// prefix counts built first.
template <void (*Form)(const int32_t *, const int32_t *, const uint8_t *, int, int, uint32_t *, int32_t *, int32_t *)>
void viaContextTable(const int32_t *prefix, const uint8_t *calls, int kk, int n, uint32_t *x0, int32_t *e, int32_t *o) {
    // One entry for each setting of the other kk - 1 calls, so kk 1 gives a single entry. The
    // filler 999999 makes an entry that contextTable leaves unwritten stand out.
    std::vector<int32_t> contexts(size_t(1) << (2 * (kk - 1)), 999999);
    // The second argument is the number of prefix counts, 4 to the power kk.
    ctxentropy::contextTable(prefix, uint64_t(1) << (2 * kk), contexts.data());
    Form(prefix, contexts.data(), calls, kk, n, x0, e, o);
}

TEST(CtxEntropy, FromCallsTableLooksUpWhatFromCallsBins) {
    std::mt19937 rng(7);
    auto check = [&rng](const char *name, auto fromCalls) { checkFromCalls(rng, name, fromCalls); };
    const int ran = eachVectorForm(viaContextTable<ctxentropy::fromCallsTablePortable>,
                                   viaContextTable<ctxentropy::fromCallsTableAvx2>, ctxentropy::avx2Supported(),
                                   viaContextTable<ctxentropy::fromCallsTable>, check);
    if (!ctxentropy::avx512Supported()) GTEST_SKIP() << "AVX-512 form not run: the processor lacks AVX-512 VBMI";
    // The AVX-512 form is checked separately and is not part of the count in ran.
    checkFromCalls(rng, "avx512", viaContextTable<ctxentropy::fromCallsTableAvx512>);
    EXPECT_EQ(ran, 3);
}

TEST(CtxEntropy, FromCallsAvx512MatchesItsDefinition) {
    if (!ctxentropy::avx512Supported()) GTEST_SKIP() << "AVX-512 form not run: the processor lacks AVX-512 VBMI";
    // A fixed seed repeats the same tables and calls on each run, so a failure can be reproduced.
    std::mt19937 rng(6);
    checkFromCalls(rng, "avx512", ctxentropy::fromCallsAvx512);
}

}  // namespace
