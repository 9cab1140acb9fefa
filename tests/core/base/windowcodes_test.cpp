// Reverse-complement window codes: each build against the code-by-code
// definition on random packed words.
#include "core/base/windowcodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/base/iubcodes.h"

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

// Forward: the codes as they are, the low half of each byte first; and the
// report of a zero code among those written (the words are random, so about
// one window in four holds none).
void checkforward(bool (*build)(const uint8_t *, uint8_t *, int), const char *name) {
    std::mt19937 g(777);
    std::vector<uint8_t> packed(96);
    for (int round = 0; round < 400; round++) {
        for (auto &b : packed) {
            b = static_cast<uint8_t>(g());
            if (g() % 8 != 0) b |= static_cast<uint8_t>(((b & 0x0f) ? 0 : 1) | ((b & 0xf0) ? 0 : 0x10));
        }
        const int total = 1 + static_cast<int>(g() % 160);
        const int words = (total + 15) / 16;
        alignas(16) uint8_t got[176];
        std::memset(got, 0xee, sizeof got);
        const bool zero = build(packed.data(), got, total);
        bool anyzero = false;
        for (int i = 0; i < 16 * words; i++) {
            const uint8_t byte = packed[i / 2];
            const uint8_t code = i % 2 == 0 ? byte & 15 : byte >> 4;
            ASSERT_EQ(got[i], code) << name << " total " << total << " code " << i;
            anyzero |= code == 0;
        }
        ASSERT_EQ(zero, anyzero) << name << " total " << total;
        ASSERT_EQ(got[16 * words], 0xee) << name << ": wrote past the last word";
    }
}

TEST(WindowCodes, PlainBuildForward) { checkforward(windowcodes::forwardplain, "plain"); }

TEST(WindowCodes, Avx2BuildForwardMatchesTheDefinition) {
    if (!windowcodes::avx2runs()) GTEST_SKIP() << "no AVX2 on this processor";
    checkforward(windowcodes::forwardavx2, "AVX2");
}

TEST(WindowCodes, ReverseComplementTellsOfZeroCodes) {
    // the build chosen at load; a zero code anywhere in the words written
    std::vector<uint8_t> packed(48, 0x12);
    for (int at : {-1, 0, 17, 47}) {
        for (auto &b : packed) b = 0x12;
        if (at >= 0) packed[static_cast<size_t>(at)] = 0x02;  // the low code of one byte is 0
        alignas(16) uint8_t got[96];
        EXPECT_EQ(windowcodes::reversecomplement(packed.data() + 40, got, 96), at >= 0) << at;
    }
}

// The AVX2 builds against the plain ones on windows of up to 400 codes (the
// longer steps of the AVX2 builds and every way they end), codes and the
// zero report alike.
TEST(WindowCodes, Avx2BuildsMatchThePlainOnesOnLongWindows) {
    if (!windowcodes::avx2runs()) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 g(31337);
    std::vector<uint8_t> packed(224);
    for (int round = 0; round < 2000; round++) {
        for (auto &b : packed) {
            b = static_cast<uint8_t>(g());
            if (g() % 64 != 0) b |= static_cast<uint8_t>(((b & 0x0f) ? 0 : 1) | ((b & 0xf0) ? 0 : 0x10));
        }
        const int total = 1 + static_cast<int>(g() % 400);
        const int words = (total + 15) / 16;
        alignas(16) uint8_t plain[416], avx2[416];
        std::memset(plain, 0xee, sizeof plain);
        std::memset(avx2, 0xee, sizeof avx2);
        const bool zp = windowcodes::forwardplain(packed.data() + 8, plain, total);
        const bool za = windowcodes::forwardavx2(packed.data() + 8, avx2, total);
        ASSERT_EQ(zp, za) << "forward, total " << total;
        ASSERT_EQ(std::memcmp(plain, avx2, sizeof plain), 0) << "forward, total " << total;
        const uint8_t *top = packed.data() + 8 * words;
        std::memset(plain, 0xee, sizeof plain);
        std::memset(avx2, 0xee, sizeof avx2);
        windowcodes::reversecomplementplain(top, plain, total);
        windowcodes::reversecomplementavx2(top, avx2, total);
        ASSERT_EQ(std::memcmp(plain, avx2, sizeof plain), 0) << "reverse complement, total " << total;
        const bool zero = std::memchr(plain, 0, static_cast<size_t>(16 * words)) != nullptr;
        ASSERT_EQ(windowcodes::reversecomplement(top, avx2, total), zero) << "reverse complement, total " << total;
    }
}

// Letters of codes: a build against iubcodes' table, on every code in any
// high half, for lengths around the AVX2 build's 16 codes a step.
void checkletters(void (*build)(const uint8_t *, char *, int), const char *name) {
    std::mt19937 g(99);
    std::vector<uint8_t> codes(200);
    for (auto &c : codes) c = static_cast<uint8_t>(g());
    for (int n : {0, 1, 15, 16, 17, 31, 32, 33, 150, 199}) {
        std::vector<char> out(static_cast<size_t>(n) + 1, '#');
        build(codes.data() + 1, out.data(), n);
        for (size_t i = 0; i < static_cast<size_t>(n); i++)
            ASSERT_EQ(out[i], static_cast<char>(iubcodes::rec[codes[i + 1] & 15].letter))
                << name << " n " << n << " at " << i;
        ASSERT_EQ(out[static_cast<size_t>(n)], '#') << name << ": wrote past " << n;
    }
}

TEST(WindowCodes, LettersAreTheIubLetters) {
    checkletters(windowcodes::lettersplain, "plain");
    checkletters(windowcodes::letters, "chosen at load");
}

TEST(WindowCodes, Avx2LettersAreTheIubLetters) {
    if (!windowcodes::avx2runs()) GTEST_SKIP() << "no AVX2 on this processor";
    checkletters(windowcodes::lettersavx2, "AVX2");
}

}  // namespace
