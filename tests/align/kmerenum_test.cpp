#include "align/kmerenum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "seedtestread.h"

namespace {

uint64_t kmer(const std::string &s) {
    uint64_t v = 0;
    for (char c : s) v = v * 4 + std::string("ACGT").find(c);
    return v;
}

std::vector<std::string> variants(seedenum &e, int a, int b, int c, int d, int W) {
    std::vector<std::string> out;
    if (!e.start(a, b, c, d)) return out;
    do {
        std::string v(W, ' ');
        uint64_t code = e.variant();
        for (int i = W - 1; i >= 0; i--, code >>= 2) v[i] = "ACGT"[code & 3];
        out.push_back(v);
    } while (e.step());
    return out;
}

TEST(KmerEnumerator, ZeroBudgetYieldsTheReadItself) {
    seedtestread rd("ACGTTGCAAC");
    seedenum e;
    e.setup(40, 6, 4, 3, &rd.view, false, 0);  // W = 6
    auto v = variants(e, 2, 8, 0, 0, 6);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0], "GTTGCA");
    ASSERT_TRUE(e.start(2, 8, 0, 0));
    EXPECT_EQ(e.kmerat(0), (int64_t)kmer("GTTG"));
    EXPECT_EQ(e.kmerat(1), (int64_t)kmer("TTGC"));
    EXPECT_EQ(e.kmerat(2), (int64_t)kmer("TGCA"));
    EXPECT_EQ(e.kmerat(0), -1);  // the same k-mer again at one offset
    EXPECT_EQ(e.gaps(), 0);
    EXPECT_FALSE(e.start(2, 8, 1, 1));  // positive budget: nothing
}

TEST(KmerEnumerator, LowQualityPositionsAreCheapToChange) {
    seedtestread rd("ACGTACGT", {30, 30, 30, 5, 30, 30, 30, 30});
    seedenum e;
    e.setup(40, 6, 4, 1, &rd.view, false, 0);
    auto v = variants(e, 0, 4, -10, -10, 4);
    EXPECT_EQ(v, (std::vector<std::string>{"ACGA", "ACGC", "ACGG", "ACGT"}));  // lexicographic
}

TEST(KmerEnumerator, GapCount) {
    seedtestread rd("ACGTACGTACGT");
    seedenum e;
    e.setup(40, 6, 4, 1, &rd.view, false, 0);
    const struct { int c, gaps; } cases[] = {{-45, 0}, {-46, 1}, {-57, 2}, {-200, 2}};
    for (auto cs : cases) {
        e.start(0, 4, cs.c, cs.c);
        EXPECT_EQ(e.gaps(), cs.gaps) << cs.c;
    }
}

TEST(KmerEnumerator, GapVariantsNeedTheGapBudget) {
    // Against the window ACGT of the read, "ACCG" (a C inserted) and "ACTA"
    // (the G deleted) are two mismatches (60) but one gap (46). One gap lane
    // (budget -46) covers insertions only, two (-57) deletions too.
    seedtestread rd("ACGTACGTACGT");
    seedenum e;
    e.setup(40, 6, 4, 1, &rd.view, false, 0);
    const struct {
        int c;
        bool ins, del;
    } cases[] = {{-45, false, false}, {-46, true, false}, {-57, true, true}};
    for (auto cs : cases) {
        auto v = variants(e, 0, 4, cs.c, cs.c, 4);
        std::set<std::string> got(v.begin(), v.end());
        EXPECT_EQ(got.size(), v.size()) << cs.c;  // each variant once
        EXPECT_EQ(got.count("ACCG"), cs.ins ? 1u : 0u) << cs.c;
        EXPECT_EQ(got.count("ACTA"), cs.del ? 1u : 0u) << cs.c;
        // two mismatches (60), or a gap and a mismatch (76): beyond every budget
        EXPECT_EQ(got.count("AAGA"), 0u) << cs.c;
        EXPECT_EQ(got.count("GGAA"), 0u) << cs.c;
        size_t close = 0;  // the read and its 12 single mismatches, at every budget
        for (const auto &x : got) {
            int diff = 0;
            for (int i = 0; i < 4; i++) diff += x[i] != "ACGT"[i];
            close += diff <= 1;
        }
        EXPECT_EQ(close, 13u) << cs.c;
        if (!cs.ins) {
            EXPECT_EQ(v.size(), 13u) << cs.c;
        }
    }
}

TEST(KmerEnumerator, SecondBudgetAppliesPastTheSegment) {
    seedtestread rd("ACGTACGTAC");
    seedenum e;
    e.setup(255, 100, 6, 1, &rd.view, false, 0);  // no gaps
    // one mismatch (30) allowed in the first three bases, 60 in total
    auto v = variants(e, 0, 3, -30, -60, 6);
    EXPECT_EQ(v.size(), 1u + 9 + 9 + 81 + 27);
    EXPECT_EQ(variants(e, 0, 3, -30, -30, 6).size(), 1u + 18);
    // a shallower budget past the window: a mismatch inside it never reaches the end
    EXPECT_EQ(variants(e, 0, 3, -30, -10, 6), std::vector<std::string>{"ACGTAC"});
}

TEST(KmerEnumerator, DeepBudgetSaturatesInsteadOfWrapping) {
    seedtestread rd("ACGTACGT");
    seedenum e;
    e.setup(255, 200, 4, 1, &rd.view, false, 0);  // no gaps up to a budget of -454
    size_t at254 = variants(e, 0, 4, -254, -254, 4).size();
    EXPECT_EQ(at254, 256u);  // every variant: at most 4 mismatches cost 120
    EXPECT_EQ(variants(e, 0, 4, -300, -300, 4).size(), at254);
    EXPECT_EQ(variants(e, 0, 4, -454, -454, 4).size(), at254);
}

TEST(KmerEnumerator, OffsetsNeedAFreePrefix) {
    seedtestread rd("ACGTAC");
    seedenum e;
    e.setup(40, 6, 3, 2, &rd.view, false, 0);  // W = 4
    ASSERT_TRUE(e.start(0, 4, -30, -30));
    std::map<int, std::vector<int64_t>> got;
    int nvar = 0;
    do {
        nvar++;
        for (int o = 0; o < 2; o++) {
            int64_t c = e.kmerat(o);
            if (c >= 0) got[o].push_back(c);
        }
    } while (e.step());
    EXPECT_EQ(nvar, 13);  // the read and 12 single mismatches
    for (int o = 0; o < 2; o++) {
        std::set<int64_t> uniq(got[o].begin(), got[o].end());
        EXPECT_EQ(got[o].size(), 10u) << o;  // read's k-mer + 9 single mismatches
        EXPECT_EQ(uniq.size(), got[o].size()) << o;
    }
    EXPECT_TRUE(std::set<int64_t>(got[1].begin(), got[1].end()).count(kmer("CGT")));
    EXPECT_FALSE(std::set<int64_t>(got[1].begin(), got[1].end()).count(kmer("GTA")));
}

TEST(KmerEnumerator, CountingMode) {
    std::vector<uint32_t> khash(65);
    for (int c = 0; c < 64; c++) khash[c + 1] = khash[c] + (c % 5) + 1;
    seedtable t{khash.data(), 65, false};
    auto n = [&](const std::string &s) {
        uint64_t c = kmer(s);
        return (int64_t)(khash[c + 1] - khash[c]);
    };

    seedtestread rd("ACGTT");
    seedenum e;
    e.setup(40, 6, 3, 1, &rd.view, false, 0);
    std::vector<int64_t> counts(31, -7);
    e.run(1, -30, counts.data(), 0, t);
    int64_t all = n("CGT");
    for (const char *m : {"AGT", "GGT", "TGT", "CAT", "CCT", "CTT", "CGA", "CGC", "CGG"}) all += n(m);
    EXPECT_EQ(counts[0], n("CGT"));
    EXPECT_EQ(counts[29], n("CGT"));
    EXPECT_EQ(counts[30], all);

    // the same k-mer at two offsets counts twice
    seedtestread aa("AAAAAA");
    e.setup(40, 6, 3, 2, &aa.view, false, 0);
    std::vector<int64_t> c0(1, 0);
    e.run(0, 0, c0.data(), 0, t);
    EXPECT_EQ(c0[0], 2 * n("AAA"));

    std::vector<int64_t> untouched(2, 5);
    e.run(0, 1, untouched.data(), 0, t);
    EXPECT_EQ(untouched, (std::vector<int64_t>{5, 5}));
}

TEST(KmerEnumerator, FreeBasesByVectorEqualTheDefinition) {
    std::mt19937 rng(19);
    for (int round = 0; round < 200; round++) {
        // rows of 32 depths with many free bases, ties and the extremes 1 and 255
        uint8_t rows[4][40];
        for (auto &row : rows)
            for (auto &p : row) {
                const unsigned r = rng() % 8;
                p = r < 3 ? 0 : r == 3 ? 1 : r == 4 ? 255 : uint8_t(rng());
            }
        const uint8_t *ptr[4] = {rows[0], rows[1], rows[2], rows[3]};
        for (int nrows : {3, 4})
            for (int W = 1; W < seedenum::MAXDEPTH; W++) {
                freebases want, got;
                freebasesScalar(ptr, nrows, W, want);
                freebasesOf(ptr, nrows, W, got);
                for (int t = 1; t <= W; t++) {
                    ASSERT_EQ(got.count[t], want.count[t]) << W << " " << t;
                    ASSERT_EQ(got.last[t], want.last[t]) << W << " " << t;
                    ASSERT_EQ(got.minother[t], want.minother[t]) << W << " " << t;
                }
            }
    }
}

// A random read with an N at about one position in ten and mismatch
// penalties cheap (1..8) at three in ten, dear (12..41) elsewhere.
seedtestread noisyread(int L, uint32_t seed, std::mt19937 &rng) {
    std::string bases = randomBases(L, seed);
    std::vector<int> mism(L);
    for (int j = 0; j < L; j++) {
        const unsigned r = rng() % 10;
        if (r == 0) bases[j] = 'N';
        mism[j] = r < 3 ? 1 + (int)(rng() % 8) : 12 + (int)(rng() % 30);
    }
    return seedtestread(bases, mism);
}

// The walk by its definition: a plain recursion over the bases of each depth,
// one row at a time, with the offsets' bookkeeping of kmerat() (an offset
// yields the k-mers of the first free prefix that reaches a variant, each k-mer
// once in a row) and the penalties the walk gives each offset's k-mer.
struct walkrecord {
    uint64_t code;
    std::vector<int> penalty;
    std::vector<int64_t> kmer;
    bool operator==(const walkrecord &o) const { return code == o.code && penalty == o.penalty && kmer == o.kmer; }
};

std::vector<walkrecord> definedwalk(const seedread &rd, int g, int x, int k, int s, int alphabet, int a, int b, int c,
                                    int d) {
    static const uint8_t alpha4[3][4] = {{1, 2, 4, 8}, {1, 4, 10, 0}, {5, 2, 8, 0}};
    static const uint8_t alpha2[3][4] = {{0, 1, 2, 3}, {0, 2, 3, 0}, {0, 1, 3, 0}};
    const int nbases = alphabet ? 3 : 4, W = k + s - 1;
    auto sat = [](int v) { return std::min(v, 255); };
    uint8_t allow[64];
    const int n = std::min(45, std::max(0, b - a + 1));
    for (int i = 0; i < 64; i++) allow[i] = (uint8_t)std::clamp(1 - (i < n ? c : d), 0, 255);
    const int q = -c - g;
    const int G = q > 0 ? (x > 0 ? std::min(2, q / x) : 2) : 0;
    const int live = std::max(1, 2 * G);
    using row = std::array<int, 6>;
    std::vector<row> M(W + 1), H(W + 1);
    M[0].fill(255);
    H[0].fill(255);
    M[0][G] = 0;
    std::vector<int> state(s, 0), bases(W + 1);
    std::vector<int64_t> last(s, -1);
    std::vector<walkrecord> out;
    const uint64_t mask = (1ULL << (2 * k)) - 1;
    std::function<void(int, uint64_t)> visit = [&](int t, uint64_t code) {
        for (int i = 0; i < nbases; i++) {
            const uint8_t *pen = rd.pen[alpha4[alphabet][i]] + (a - G - 1);
            row &m = M[t], &h = H[t];
            const row &mp = M[t - 1], &hp = H[t - 1];
            m.fill(255);
            h.fill(255);
            bool pass = false;
            if (G == 0) {
                m[0] = sat(mp[0] + pen[t]);
                pass = m[0] < allow[t];
            } else {
                int e[4], f[4];
                for (int j = 0; j < live; j++) e[j] = std::min(sat(mp[j] + pen[t + j]), hp[j]);
                for (int j = 0; j < live; j++) {
                    f[j] = j ? sat(e[j - 1] + g + x) : 255;
                    m[j] = std::min({e[j], f[j], j ? sat(f[j - 1] + x) : 255});
                }
                for (int j = 0; j < live; j++) h[j] = std::min(sat(hp[j + 1] + x), sat(m[j + 1] + g + x));
                for (int j = 0; j < live; j++) pass |= m[j] < allow[t - 1 + j];
            }
            if (!pass) continue;
            const uint64_t cd = code * 4 + alpha2[alphabet][i];
            if (t < W) {
                visit(t + 1, cd);
                continue;
            }
            walkrecord r{cd, {}, {}};
            for (int o = 0; o < s; o++) {
                const row &mk = M[o + k];
                r.penalty.push_back(*std::min_element(mk.begin(), mk.begin() + live));
                const int64_t kc = (int64_t)((cd >> (2 * (s - 1 - o))) & mask);
                if (state[o] == 0 && M[o][G] == 0) state[o] = 1;
                r.kmer.push_back(state[o] == 1 && kc != last[o] ? kc : -1);
                if (r.kmer.back() >= 0) last[o] = kc;
            }
            out.push_back(r);
        }
        // every base of depth t is done: the prefix before it is closed
        if (t <= s && state[t - 1] == 1) state[t - 1] = 2;
    };
    visit(1, 0);
    return out;
}

TEST(KmerEnumerator, WalksEqualTheDefinition) {
    // Random reads with cheap and ambiguous positions, budgets of no gap to
    // two gap lanes, segments shorter and longer than the window, all alphabets.
    std::mt19937 rng(23);
    const struct {
        int g, x, k, s;
    } shapes[] = {{40, 6, 5, 1}, {12, 4, 4, 3}, {10, 3, 6, 2}, {20, 9, 7, 1}, {8, 2, 3, 4}};
    int gapped[3] = {};
    for (int round = 0; round < 60; round++) {
        const auto sh = shapes[round % 5];
        const int L = 24;
        const seedtestread rd = noisyread(L, 100 + round, rng);
        const int W = sh.k + sh.s - 1;
        for (int alphabet = 0; alphabet < 3; alphabet++) {
            seedenum e;
            e.setup(sh.g, sh.x, sh.k, sh.s, &rd.view, alphabet > 0, alphabet == 2 ? 1 : 0);
            for (int c : {0, -15, -30, -45}) {
                const int a = (int)(rng() % (L - W + 4));
                const int b = a + 1 + (int)(rng() % (W + 2));
                const int d = c - (int)(rng() % 20);
                const auto want = definedwalk(rd.view, sh.g, sh.x, sh.k, sh.s, alphabet, a, b, c, d);
                std::vector<walkrecord> got;
                if (e.start(a, b, c, d)) {
                    do {
                        walkrecord r{e.variant(), {}, {}};
                        for (int o = 0; o < sh.s; o++) {
                            r.penalty.push_back(e.kmerpenalty(o));
                            r.kmer.push_back(e.kmerat(o));
                        }
                        got.push_back(r);
                    } while (e.step());
                }
                ASSERT_EQ(got.size(), want.size()) << round << " " << alphabet << " " << c;
                for (size_t i = 0; i < got.size(); i++)
                    ASSERT_TRUE(got[i] == want[i]) << round << " " << alphabet << " " << c << " variant " << i;
                gapped[e.gaps()] += !want.empty();
            }
        }
    }
    for (int G = 0; G < 3; G++) EXPECT_GT(gapped[G], 20) << G;  // every gap count was walked
}

TEST(KmerEnumerator, CountingModeEqualsTheDefinedWalk) {
    // The counting mode walks a window's whole neighbourhood in one call: its
    // counts must be those of the defined walk's k-mers, by penalty, for every
    // gap count, step and alphabet, from khash alone and with a byte table.
    // Buckets of 1..7 positions; a table too short for some codes skips them.
    std::mt19937 rng(41);
    const struct { int g, x, k, s; } shapes[] = {{40, 6, 5, 1}, {12, 4, 4, 3}, {10, 3, 6, 2}, {8, 2, 3, 4}};
    int gapped[3] = {};
    for (int round = 0; round < 24; round++) {
        const auto sh = shapes[round % 4];
        const int L = 24;
        const seedtestread rd = noisyread(L, 300 + round, rng);
        const int W = sh.k + sh.s - 1;
        const int64_t nhash = (int64_t)1 << (2 * sh.k - (round % 3 == 0));
        std::vector<uint32_t> khash(nhash);
        for (int64_t c = 1; c < nhash; c++) khash[c] = khash[c - 1] + 1 + (uint32_t)(rng() % 7);
        std::vector<uint8_t> bytes(nhash - 1);
        std::mt19937 escapes(round);
        for (int64_t c = 0; c + 1 < nhash; c++) bytes[c] = escapes() % 4 ? (uint8_t)(khash[c + 1] - khash[c]) : 255;
        for (int alphabet = 0; alphabet < 3; alphabet++) {
            const int kind = alphabet == 2 ? 1 : 0;
            seedtable t{khash.data(), nhash, alphabet > 0};
            seedenum e;
            e.setup(sh.g, sh.x, sh.k, sh.s, &rd.view, alphabet > 0, kind);
            for (int c : {0, -15, -30, -45}) {
                const int a = (int)(rng() % (L - W + 1));
                std::vector<int64_t> want(1 - c, 0);
                const auto walk = definedwalk(rd.view, sh.g, sh.x, sh.k, sh.s, alphabet, a, a + W, c, c);
                for (const walkrecord &r : walk)
                    for (int o = 0; o < sh.s; o++) {
                        if (r.kmer[o] < 0) continue;
                        const int64_t idx = alphabet ? seedenum::base3((uint64_t)r.kmer[o], sh.k, kind) : r.kmer[o];
                        if (idx + 1 < nhash) want[std::min(r.penalty[o], -c)] += khash[idx + 1] - khash[idx];
                    }
                for (size_t p = 1; p < want.size(); p++) want[p] += want[p - 1];
                std::vector<int64_t> got(1 - c, -1);
                e.run(a, c, got.data(), kind, t);
                ASSERT_EQ(got, want) << round << " " << alphabet << " " << c;
                // the same from a byte table of bucket sizes, some of whose
                // codes say "look it up in khash"
                seedtable tb = t;
                tb.bytes = bytes.data();
                std::fill(got.begin(), got.end(), -1);
                e.run(a, c, got.data(), kind, tb);
                ASSERT_EQ(got, want) << round << " " << alphabet << " " << c << " bytes";
                gapped[e.gaps()] += !walk.empty();
            }
        }
    }
    for (int G = 0; G < 3; G++) EXPECT_GT(gapped[G], 10) << G;  // every gap count was counted
}

TEST(KmerEnumerator, CodeConversions) {
    EXPECT_EQ(seedenum::revcomp(kmer("AACGT"), 5), kmer("ACGTT"));
    EXPECT_EQ(seedenum::revcomp(kmer("ACGT"), 4), kmer("ACGT"));  // palindrome
    // base-3 digits, last base lowest: kind 0 A0 C2 G1 T2, kind 1 A0 C1 G0 T2
    EXPECT_EQ(seedenum::base3(kmer("CG"), 2, 0), 2 * 3 + 1);
    EXPECT_EQ(seedenum::base3(kmer("CG"), 2, 1), 1 * 3 + 0);
    EXPECT_EQ(seedenum::base3(kmer("TTA"), 3, 0), 2 * 9 + 2 * 3);
}

}  // namespace
