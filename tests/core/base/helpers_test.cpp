/*
 * Checks the base code tables, command line printing, the tokenizer, file checks, host and CPU
 * names and the colour conversion, each on its own. Where a table or a formula is tested, the
 * expected values are worked out again from the bits instead of being copied.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/colour.h"
#include "core/base/helpers.h"
#include "core/base/iubcodes.h"

TEST(IubCodes, CharacterTable) {
    // A code is a set of bits with A = 1, C = 2, G = 4 and T = 8, so M, which stands for A or C,
    // is 3. U, gaps and other characters without a base give 0.
    struct {
        char c;
        int code;
    } cases[] = {{'A', 1},  {'c', 2},  {'M', 3},  {'g', 4},  {'R', 5},  {'S', 6},  {'v', 7},  {'T', 8},
                 {'W', 9},  {'y', 10}, {'H', 11}, {'K', 12}, {'d', 13}, {'B', 14}, {'N', 15}, {'n', 15},
                 {'.', 15}, {'X', 15}, {'x', 15}, {'u', 0},  {'U', 0},  {'-', 0},  {'\0', 0}, {'*', 0}};
    for (auto &k : cases) EXPECT_EQ(iub.codeOf(k.c), k.code) << k.c;
}

TEST(IubCodes, RecordsAreConsistent) {
    for (int c = 0; c < 16; ++c) {
        const iubrec &r = iubcodes::rec[c];
        int bits = __builtin_popcount(c);
        EXPECT_EQ(r.nbases, bits);
        // The complement swaps A<->T and C<->G bit by bit.
        int comp = ((c & 1) << 3) | ((c & 8) >> 3) | ((c & 2) << 1) | ((c & 4) >> 1);
        EXPECT_EQ(r.complementCode, comp);
        EXPECT_EQ(r.complement, iubcodes::rec[comp].letter);
        // The fewer bases a code allows, the higher a match scores. For code 0 no bit is set, so
        // each of the four scores is -30 and want is not used.
        int want = bits == 1 ? 30 : bits == 2 ? 0 : bits == 3 ? -3 : -5;
        for (int b = 0; b < 4; ++b) EXPECT_EQ(r.score[b], (c >> b) & 1 ? want : -30) << c << " " << b;
        EXPECT_EQ(r.kind, bits == 1 ? 2 : bits == 2 ? 1 : 0);
        // The bases are listed in ascending order without gaps: code 10 (C and T) has base[0] = 1
        // and base[1] = 3.
        for (int i = 0, k = 0; i < 4; ++i)
            if ((c >> i) & 1) {
                EXPECT_EQ(r.base[k++], i);
            }
    }
    EXPECT_EQ(iub.baseIndex('T'), 3);
    // N shares index 0 with A, so the index alone cannot tell them apart.
    EXPECT_EQ(iub.baseIndex('N'), 0);
}

TEST(IubCodes, ReverseComplement) {
    std::string out;
    iub.revcomp(out, "ACGTN");
    EXPECT_EQ(out, "NACGT");
    iub.revcomp(out, "AMRW");
    EXPECT_EQ(out, "WYKT");
    iub.revcompc(out, "acgu");
    // The u has code 0, whose complement is written as a NUL and comes first after reversing. The
    // explicit length keeps it in the comparison.
    EXPECT_EQ(out, std::string("\0CGT", 4));
    iubcodes::reverse(out, "abc");
    EXPECT_EQ(out, "cba");
    char buf[4] = {'#', '#', '#', '#'};
    iub.revcompn(buf, "GGA", 3);
    // The untouched fourth character shows that no NUL is written behind the result.
    EXPECT_EQ(std::string(buf, 4), "TCC#");
}

TEST(Helpers, PrintCommandLine) {
    // The program name is left out of the output. Arguments that are empty or hold a blank, a
    // control character or a backslash are quoted, while a lone quote inside a word is not.
    const char *argv[] = {"prog", "-d", "ref file", "", "\t", "a\"b", "x\\y", "\x01z"};
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    printCommandLine(8, const_cast<char **>(argv), f);
    // buf and len are only valid once the stream is flushed or closed, and the buffer must be
    // freed by hand.
    fclose(f);
    EXPECT_EQ(std::string(buf, len), " -d \"ref file\" \"\" \"\\t\" a\"b \"x\\y\" \"\\o001z\"");
    free(buf);
}

TEST(Helpers, Tokenizer) {
    tokenizer t;
    // With the newline among the separators the line ends there and no empty field follows;
    // without it, as in the second split, the newline stays in the last field.
    ASSERT_EQ(t.split("a\t\tb\n", "\t\n"), 3);
    EXPECT_STREQ(t.fields[0], "a");
    EXPECT_STREQ(t.fields[1], "");
    EXPECT_STREQ(t.fields[2], "b");
    EXPECT_STREQ(t.field(7), "");
    ASSERT_EQ(t.split(std::string("a\t\tb\n"), "\t"), 3);
    EXPECT_STREQ(t.fields[2], "b\n");
    // The entry behind the last field points to an empty string.
    EXPECT_EQ(*t.fields[3], '\0');
    // A longer line replaces the buffer; the empty line is one empty field.
    std::string longLine(1000, 'x');
    longLine += ",y";
    ASSERT_EQ(t.split(longLine, ","), 2);
    EXPECT_EQ(strlen(t.fields[0]), 1000u);
    EXPECT_STREQ(t.fields[1], "y");
    ASSERT_EQ(t.split("", ","), 1);
    EXPECT_STREQ(t.fields[0], "");
    // A carriage return among the separators also ends the line, so b is dropped.
    ASSERT_EQ(t.split("a\rb", "\r"), 1);
    EXPECT_STREQ(t.fields[0], "a");
}

TEST(Helpers, FileChecks) {
    char dir[] = "/tmp/helpersXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string file = std::string(dir) + "/f", fifo = std::string(dir) + "/p";
    FILE *f = fopen(file.c_str(), "w");
    fclose(f);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(isReadable(file));
    EXPECT_FALSE(isReadable(file + "x"));
    EXPECT_TRUE(isAccessible(dir));
    EXPECT_FALSE(isAccessible((std::string(dir) + "/none").c_str()));
    EXPECT_TRUE(isPipeName("-"));
    EXPECT_TRUE(isPipeName(fifo));
    EXPECT_FALSE(isPipeName(file));
    EXPECT_FALSE(isPipeName(file + "x"));
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_TRUE(isFifoFd(p[0]));
    close(p[0]);
    close(p[1]);
    EXPECT_TRUE(isFifoFd(p[0]));  // closed: fstat fails
    FILE *g = fopen(file.c_str(), "r");
    EXPECT_FALSE(isFifoFd(fileno(g)));
    fclose(g);
    unlink(file.c_str());
    unlink(fifo.c_str());
    rmdir(dir);
}

TEST(Helpers, HostAndCpuSuffix) {
    EXPECT_GT(strlen(hostName()), 0u);
    std::string s = cpusuffix();
    __builtin_cpu_init();
    // AVX2 is asked first because such a CPU supports AVX as well.
    EXPECT_EQ(s, __builtin_cpu_supports("avx2") ? " (AVX2)" : __builtin_cpu_supports("avx") ? " (AVX)" : "");
}

TEST(Colour, MatchesXorOfNeighbours) {
    std::mt19937_64 rng(7);
    for (int k = 1; k <= 16; ++k) {
        for (int i = 0; i < 200; ++i) {
            // k colours need k + 1 bases of two bits each, up to 34 bits for k = 16.
            uint64_t v = rng() & ((1ULL << (2 * (k + 1))) - 1);
            // Each base is combined with its left neighbour. The mask removes the topmost base,
            // which has none.
            uint64_t want = (v ^ (v >> 2)) & ((1ULL << (2 * k)) - 1);
            ASSERT_EQ(baseToColour(v, k), want) << k << " " << v;
        }
    }
    // ACGT -> A^C=1, C^G=3, G^T=1.
    EXPECT_EQ(baseToColour(0b00011011, 3), 0b011101u);
}
