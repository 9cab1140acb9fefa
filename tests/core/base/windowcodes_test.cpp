// Reverse-complement window codes: each build against the code-by-code
// definition on random packed words.
#include "core/base/windowcodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

uint8_t complement4(uint8_t c) {
    return static_cast<uint8_t>(((c & 1) << 3) | ((c & 2) << 1) | ((c & 4) >> 1) | ((c & 8) >> 3));
}

void check(void (*build)(const uint8_t *, uint8_t *, int), const char *name) {
    std::mt19937 g(4242);
    std::vector<uint8_t> packed(96);
    for (int round = 0; round < 200; round++) {
        for (auto &b : packed) b = static_cast<uint8_t>(g());  // every code 0-15 in either half
        const int total = 1 + static_cast<int>(g() % 160);
        const int words = (total + 15) / 16;
        const uint8_t *top = packed.data() + 8 * (words - 1);  // the first word read, the others below it
        alignas(16) uint8_t got[176];
        std::memset(got, 0xee, sizeof got);
        build(top, got, total);
        for (int i = 0; i < 16 * words; i++) {
            // code i: byte 7 - i/2 % 8 of word i/16 down from top, high half first
            const uint8_t byte = top[-8 * (i / 16) + 7 - (i % 16) / 2];
            const uint8_t code = i % 2 == 0 ? byte >> 4 : byte & 15;
            ASSERT_EQ(got[i], complement4(code)) << name << " total " << total << " code " << i;
        }
        ASSERT_EQ(got[16 * words], 0xee) << name << ": wrote past the last word";
    }
}

TEST(WindowCodes, PlainBuildReversesAndComplements) { check(windowcodes::reversecomplementplain, "plain"); }

TEST(WindowCodes, Avx2BuildMatchesTheDefinition) {
    if (!windowcodes::avx2runs()) GTEST_SKIP() << "no AVX2 on this processor";
    check(windowcodes::reversecomplementavx2, "AVX2");
}

}  // namespace
