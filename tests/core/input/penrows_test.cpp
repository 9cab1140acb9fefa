// Whole-row penalty operations against their one-byte-at-a-time definitions,
// with guard bytes around the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/base/iubcodes.h"
#include "core/input/normrows.h"
#include "core/input/penrows.h"
#include "core/input/vectorforms.h"

namespace {

// The scaled penalty as the read object has always defined it.
uint8_t scaledByFloat(int x, int sc) { return uint8_t(double(float(x) / float(sc)) + 0.5); }

// The reference rounds halves up, so 5 / 2 = 2.5 becomes 3. The 6 scales and 256 byte values are
// few enough to try every pair.
TEST(PenRows, ScaleIsExactForEveryPenaltyAndScale) {
    for (int sc = 1; sc <= 6; sc++)
        for (int x = 0; x < 256; x++) ASSERT_EQ(penrows::scaleOne(x, sc), scaledByFloat(x, sc)) << x << " / " << sc;
}

TEST(PenRows, RowsMatchTheBytewiseDefinitionAtEveryLength) {
    std::mt19937 rng(19);
    const int GUARD = 32;
    // Lengths sit on and next to multiples of 8, 16 and 32, where a row handled in blocks changes
    // over to its remainder. Length 0 must leave the whole buffer as it was.
    for (int n : {0, 1, 7, 15, 16, 17, 31, 32, 33, 100, 150, 250, 1984}) {
        // The source has GUARD random bytes on both sides of the row, so a result taken from
        // beyond either end shows up as a wrong value, not as a bad read.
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

// The base-row statistics one position at a time, as the read object computed
// them before they went whole-row.
void rowStatsByPosition(const uint8_t *const rows[4], int n, std::vector<int> &least, std::vector<int> &excess,
                        int64_t (&homopolymer)[4], int64_t (&alternating)[6]) {
    // The order of the pairs fixes the index into alternating: entry 0 is rows 0 and 1, entry 5 is
    // rows 2 and 3. The forms are compared index by index, so they must use the same order.
    static const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    int prev[4] = {0, 0, 0, 0};
    for (auto &h : homopolymer) h = 0;
    for (auto &d : alternating) d = 0;
    for (int p = 0; p < n; p++) {
        int v[4], cur[4];
        for (int m = 0; m < 4; m++) v[m] = rows[m][p];
        const int mp = std::min(std::min(v[0], v[1]), std::min(v[2], v[3]));
        least[size_t(p)] = mp;
        // The mean of the other three penalties above the least, rounded down: 0, 30, 30, 31 gives
        // 91 / 3 = 30. The sum is at least 4 * mp, so the unsigned value cannot wrap, and the
        // largest case, 0 with three times 255, gives 765 / 3 = 255, which still fits a byte.
        excess[size_t(p)] = int((unsigned(v[0] + v[1] + v[2] + v[3] - 4 * mp) / 3) & 0xFF);
        for (int m = 0; m < 4; m++) {
            cur[m] = v[m] - mp;
            // Each row sums its penalties above the position's least, so a row that is cheapest at
            // every position totals 0.
            homopolymer[m] += cur[m];
        }
        // A step needs a position before it, so rows of length 0 or 1 leave all six alternating
        // sums at 0.
        if (p >= 1)
            for (int k = 0; k < 6; k++) {
                const int x = pairs[k][0], y = pairs[k][1];
                // The cheaper of x then y and y then x, chosen anew at each step and not once for
                // the row. With x, y at 0, 30 and then 30, 0, the two orders cost 0 and 60, so the
                // step adds 0.
                alternating[k] += std::min(prev[x] + cur[y], prev[y] + cur[x]);
            }
        // Must follow the pair loop, which still needs the previous position's values.
        for (int m = 0; m < 4; m++) prev[m] = cur[m];
    }
}

using rowStatsForm = void (*)(const uint8_t *const[4], int, uint8_t *, uint8_t *, penrows::baseRowSums &);

// A form of the base-row statistics against rowStatsByPosition.
void checkRowStats(const char *name, rowStatsForm form) {
    // Seeded afresh in each call, so every form is checked on the same rows. The kinds capture
    // this generator by reference and draw from it in turn.
    std::mt19937 rng(7);
    // byte penalties of every size; quality-like rows with one cheap base a
    // position; rows at the byte's top, where sums reach their largest
    const std::function<uint8_t(int)> kinds[] = {
        [&](int) { return uint8_t(rng()); },
        [&](int m) { return uint8_t(rng() % 4 == unsigned(m) ? rng() % 3 : 10 + rng() % 31); },
        [&](int) { return uint8_t(250 + rng() % 6); },
    };
    for (const auto &kind : kinds)
        for (int n : {0, 1, 2, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 150, 250, 950}) {
            // each row has 64 readable bytes past its end, holding values that must not count
            std::vector<uint8_t> store(4 * size_t(n + 64));
            const uint8_t *rows[4];
            for (int m = 0; m < 4; m++) {
                uint8_t *row = store.data() + size_t(m) * size_t(n + 64);
                for (int p = 0; p < n; p++) row[p] = kind(m);
                for (int p = n; p < n + 64; p++) row[p] = uint8_t(rng());
                rows[m] = row;
            }
            // The outputs have 64 spare bytes as well, which leaves room for writes past n. Only
            // the first n bytes are compared.
            std::vector<uint8_t> least(size_t(n + 64)), excess(size_t(n + 64));
            penrows::baseRowSums got;
            form(rows, n, least.data(), excess.data(), got);
            // The static_cast keeps these as vectors: wantLeast(size_t(n)) would be read as the
            // declaration of a function taking a size_t named n.
            std::vector<int> wantLeast(static_cast<size_t>(n)), wantExcess(static_cast<size_t>(n));
            int64_t hom[4], alt[6];
            rowStatsByPosition(rows, n, wantLeast, wantExcess, hom, alt);
            for (int p = 0; p < n; p++) {
                ASSERT_EQ(least[size_t(p)], wantLeast[size_t(p)]) << name << " n " << n << " at " << p;
                ASSERT_EQ(excess[size_t(p)], wantExcess[size_t(p)]) << name << " n " << n << " at " << p;
            }
            for (int m = 0; m < 4; m++) ASSERT_EQ(got.homopolymer[m], hom[m]) << name << " n " << n << " base " << m;
            for (int k = 0; k < 6; k++) ASSERT_EQ(got.alternating[k], alt[k]) << name << " n " << n << " pair " << k;
        }
}

TEST(PenRows, BaseRowStatisticsMatchThePositionwiseDefinition) { checkRowStats("portable", penrows::baseRowStats); }

TEST(PenRows, EveryFormOfTheBaseRowStatisticsMatchesTheDefinition) {
    const int ran = eachVectorForm<rowStatsForm>(penrows::baseRowStats, normrows::baseRowStatsAvx2,
                                                 normrows::avx2Supported(), normrows::baseRowStats, checkRowStats);
    // Skipping comes after the comparisons, so those made without AVX2 still count. It also
    // returns from the test, so the count of three forms is required only where AVX2 is present.
    if (!normrows::avx2Supported()) GTEST_SKIP() << "AVX2 form not run: the processor lacks AVX2";
    EXPECT_EQ(ran, 3);
}

TEST(PenRows, Avx512FormOfTheBaseRowStatisticsMatchesTheDefinition) {
    // The check must come before the call, because running AVX-512 instructions on a processor
    // without them ends the whole test program.
    if (!normrows::avx512Supported()) GTEST_SKIP() << "AVX-512 form not run: the processor lacks AVX-512 VBMI";
    checkRowStats("avx512", normrows::baseRowStatsAvx512);
}

TEST(PenRows, BaseCallsMatchTheCallOfEachPosition) {
    std::mt19937 rng(5);
    const int n = 950;
    // penalties of 0 or 1, so that every pattern of zeros occurs
    std::vector<uint8_t> store(4 * size_t(n + 16));
    const uint8_t *rows[4];
    for (int m = 0; m < 4; m++) {
        uint8_t *row = store.data() + size_t(m) * size_t(n + 16);
        for (int p = 0; p < n + 16; p++) row[p] = uint8_t(rng() % 2);
        rows[m] = row;
    }
    struct variant {
        uint8_t cv, gv, tv;
    };
    // The second variant gives two calls the same value, and the third gives one call the value 0,
    // which is also the result for no call.
    for (const variant &v : {variant{1, 2, 3}, variant{3, 2, 3}, variant{1, 0, 3}})
        for (int len : {0, 1, 15, 16, 17, 150, n}) {
            std::vector<uint8_t> calls(size_t(len + 16), 0xA5);
            penrows::baseCalls(rows, len, v.cv, v.gv, v.tv, calls.data());
            for (int p = 0; p < len; p++) {
                int mask = 0;
                // Bit m is set where row m has penalty 0, so the mask runs from 0 to 15.
                for (int m = 0; m < 4; m++)
                    if (rows[m][p] == 0) mask |= 1 << m;
                // A zero in row 0 does not change the call: rows 0 and 2 at zero give mask 5, and
                // so v.gv, just as mask 4 does. No zero, row 0 alone, or two or more of rows 1 to
                // 3 at zero give 0.
                const int want = mask == 2 || mask == 3   ? v.cv
                                 : mask == 4 || mask == 5 ? v.gv
                                 : mask == 8 || mask == 9 ? v.tv
                                                          : 0;
                ASSERT_EQ(calls[size_t(p)], want) << "mask " << mask << " at " << p;
            }
        }
}

TEST(PenRows, PlainReverseComplementMatchesTheLetterTable) {
    std::mt19937 rng(23);
    for (int n : {0, 1, 5, 15, 16, 17, 31, 32, 33, 150, 950})
        for (int kind = 0; kind < 3; kind++) {
            // plain letters; one other character (lower case, an ambiguity code
            // or any byte) at a random place; plain letters again
            std::string in;
            for (int i = 0; i < n; i++) in += "ACGTN"[rng() % 5];
            // An empty string has no place to change, and the remainder by 0 would be undefined.
            const int at = n > 0 ? int(rng() % unsigned(n)) : 0;
            if (n > 0 && kind == 1) in[size_t(at)] = "acgtnRYU-"[rng() % 9];
            if (n > 0 && kind == 2) in[size_t(at)] = char(rng() % 256);
            // Worked out from the finished string and not from kind, since the random byte of kind
            // 2 may itself be one of the plain letters.
            const bool plain = in.find_first_not_of("ACGTN") == std::string::npos;
            std::vector<uint8_t> out(size_t(n + 32), 0xA5);
            const bool ok = penrows::revcompPlain(out.data() + 16, reinterpret_cast<const uint8_t *>(in.data()), n);
            ASSERT_EQ(ok, plain) << "n " << n << " kind " << kind;
            // The guards are checked before the result is looked at, so a refused row must not
            // write outside its n bytes either.
            for (int g = 0; g < 16; g++) {
                ASSERT_EQ(out[size_t(g)], 0xA5) << "written before the row, n " << n;
                ASSERT_EQ(out[size_t(n + 16 + g)], 0xA5) << "written past the row, n " << n;
            }
            // After a refusal the n output bytes are left unchecked; only the return value and the
            // guards matter.
            if (!ok) continue;
            std::string want;
            iub.revcomp(want, in);
            for (int i = 0; i < n; i++)
                ASSERT_EQ(char(out[size_t(16 + i)]), want[size_t(i)]) << "n " << n << " at " << i;
        }
}

}  // namespace
