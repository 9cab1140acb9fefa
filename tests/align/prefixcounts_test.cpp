// The index's cached prefix counts agree with direct look-ups in the k-mer
// table, and a request for another prefix length gets no table; so does a
// table derived from them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/base/ksindex.h"
#include "searchfixture.h"
#include "seedtestread.h"

namespace {

TEST(PrefixCounts, MatchDirectLookups) {
    char tmpl[] = "/tmp/teskprefixXXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string path = writeFixtureIndex(dir, {randomBases(5000, 31), randomBases(800, 7) + "ACGTACGTACGT"}, 8, 1);
    ksindex idx;
    idx.load("test", path.c_str(), {.validate = true});
    std::remove(path.c_str());
    rmdir(dir.c_str());
    const uint32_t *kh = idx.khash[0];
    // prefixes of 5 bases: 4^3 k-mer codes per prefix
    const uint64_t span = 64, n = 1024;
    const int32_t *t = idx.prefixcounts(0, span, n);
    ASSERT_NE(t, nullptr);
    int64_t total = 0;
    for (uint64_t h = 0; h < n; h++) {
        ASSERT_EQ(t[h], int64_t(kh[(h + 1) * span]) - int64_t(kh[h * span])) << h;
        total += t[h];
    }
    EXPECT_EQ(total, idx.hdr().noffsets[0]);
    EXPECT_EQ(idx.prefixcounts(0, span, n), t);         // built once
    EXPECT_EQ(idx.prefixcounts(0, 16, 4096), nullptr);  // another length: look up directly
    EXPECT_EQ(idx.prefixcounts(0, span * 4, n), nullptr);
    EXPECT_EQ(idx.prefixcounts(1, span, n), nullptr);  // no second table in this index
    // a derived table: built once from the counts, refused to another builder or size
    auto sums = [](const int32_t *counts, uint64_t m, int32_t *out) {
        for (uint64_t h = 0; h < m / 2; h++) out[h] = counts[2 * h] + counts[2 * h + 1];
    };
    auto nothing = [](const int32_t *, uint64_t, int32_t *) {};
    const int32_t *d = idx.prefixderived(0, span, n, n / 2, sums);
    ASSERT_NE(d, nullptr);
    for (uint64_t h = 0; h < n / 2; h++) ASSERT_EQ(d[h], t[2 * h] + t[2 * h + 1]) << h;
    EXPECT_EQ(idx.prefixderived(0, span, n, n / 2, sums), d);
    EXPECT_EQ(idx.prefixderived(0, span, n, n / 4, sums), nullptr);
    EXPECT_EQ(idx.prefixderived(0, span, n, n / 2, nothing), nullptr);
    EXPECT_EQ(idx.prefixderived(0, 16, 4096, 1024, sums), nullptr);  // no counts of that length
    // a table too large to cache, or one that would read past the k-mer table, is refused
    ksindex other;
    char tmpl2[] = "/tmp/teskprefixXXXXXX";
    std::string dir2 = mkdtemp(tmpl2);
    std::string path2 = writeFixtureIndex(dir2, {randomBases(3000, 3)}, 8, 1);
    other.load("test", path2.c_str(), {.validate = true});
    std::remove(path2.c_str());
    rmdir(dir2.c_str());
    EXPECT_EQ(other.prefixcounts(0, 1, uint64_t(1) << 30), nullptr);
    EXPECT_EQ(other.prefixcounts(0, span, n * 2), nullptr);
}

TEST(PrefixCounts, KmerBytesMatchDirectLookups) {
    // a run of 600 A's: one bucket past a byte, which must say "look it up"
    char tmpl[] = "/tmp/teskprefixXXXXXX";
    std::string dir = mkdtemp(tmpl);
    const std::vector<std::string> seqs = {randomBases(5000, 11), std::string(600, 'A') + randomBases(300, 5)};
    // a 100-base unit 300 times: 100 large buckets, too many to gain from bytes
    std::string repeat;
    for (int i = 0; i < 300; i++) repeat += randomBases(100, 13);
    const struct {
        int k;
        bool bisulphite, usable;
        std::vector<std::string> seqs;
    } cases[] = {{6, false, true, seqs}, {7, true, true, seqs}, {6, false, false, {repeat}}};
    for (const auto &c : cases) {
        std::string path = writeFixtureIndex(dir, c.seqs, c.k, 1, c.bisulphite);
        ksindex idx;
        idx.load("test", path.c_str(), {.validate = true});
        std::remove(path.c_str());
        for (int kind = 0; kind < (c.bisulphite ? 2 : 1); kind++) {
            const uint8_t *t = idx.kmerbytes(kind);
            if (!c.usable) {
                EXPECT_EQ(t, nullptr) << c.k;
                continue;
            }
            ASSERT_NE(t, nullptr) << c.k << " " << kind;
            const uint32_t *kh = idx.khash[kind];
            int large = 0;
            for (int64_t h = 0; h + 1 < idx.hdr().nhash[kind]; h++) {
                const uint32_t n = kh[h + 1] - kh[h];
                ASSERT_EQ(t[h], n < 255 ? n : 255) << c.k << " " << kind << " " << h;
                large += n >= 255;
            }
            EXPECT_GT(large, 0) << c.k << " " << kind;
            EXPECT_EQ(idx.kmerbytes(kind), t);  // built once
        }
        if (!c.bisulphite) {
            EXPECT_EQ(idx.kmerbytes(1), nullptr);  // no second table in this index
        }
    }
    rmdir(dir.c_str());
}

}  // namespace
