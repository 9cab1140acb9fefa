#include "align/mateoverlap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "align/wmsearch.h"
#include "core/input/nawm.h"
#include "core/input/teskparam.h"
#include "searchfixture.h"
#include "seedtestread.h"

namespace {

// The overlap table cell by cell: H(i, k) over side-0 positions i and
// positions k of side 1's reverse complement; H of row -1 and of column -1 is 0.
struct overlapmodel {
    std::vector<std::vector<int>> H;
    static int sat(int x) { return std::min(255, x); }
    static int code(char c) { return c == 'C' ? 1 : c == 'G' ? 2 : c == 'T' ? 3 : 0; }  // N as A
    static int qual(const std::string &q, size_t i) { return std::clamp(q[i] - 33, 0, 30); }
    static int matchcost(int q) { return q <= 4 ? 1 : 0; }
    static int mismatchcost(int q) { return q <= 3 ? 1 : q <= 9 ? 2 : q <= 15 ? 3 : q <= 21 ? 4 : 5; }

    void run(const overlapwork &w) {
        const std::string &s0 = w.seq[0], &s1 = w.seq[1];
        const int L1 = (int)s0.size(), L2 = (int)s1.size(), K = (L2 + 15) / 16 * 16;
        H.assign(L1, std::vector<int>(K, 0));
        std::vector<int> S(K);
        for (int i = 0; i < L1; i++) {
            const int q0 = s0[i] == 'N' ? 0 : qual(w.qual[0], i);
            for (int k = 0; k < K; k++) {
                int pair = 0;  // past side 1's end: free
                if (k < L2) {
                    const size_t j = (size_t)(L2 - 1 - k);
                    const bool same = 3 - code(s1[j]) == code(s0[i]);
                    const int q1 = qual(w.qual[1], j);
                    pair = s1[j] == 'N' ? 1 : same ? (q1 >= 30 ? 0 : matchcost(q1)) : (q1 >= 30 ? 5 : mismatchcost(q1));
                }
                const int cost = std::max(std::min(pair, mismatchcost(q0)), matchcost(q0));
                const int up = i > 0 ? H[i - 1][k] : 0, diag = i > 0 && k > 0 ? H[i - 1][k - 1] : 0;
                S[k] = sat(diag + cost);
                // a block's first column takes the left neighbour's H, the others its S
                const int left = k == 0 ? 0 : k % 16 == 0 ? H[i][k - 1] : S[k - 1];
                H[i][k] = std::min({S[k], sat(up + 7), sat(left + 7)});
            }
        }
    }
};

void setwork(overlapwork &w, const std::string &r0, const std::string &r1) {
    for (int s = 0; s < 2; s++) {
        w.seq[s] = w.prefix[s] + (s ? r1 : r0);
        w.qual[s] = w.prefixqual[s] + std::string((s ? r1 : r0).size(), 'I');
    }
}

TEST(MateOverlap, TableAgreesWithTheModel) {
    std::mt19937 rng(24);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto overlapwork_ = std::make_unique<overlapwork>();
    overlapwork &w = *overlapwork_;
    for (int round = 0; round < 200; round++) {
        const int frag = pick(20, 300);
        const std::string f = randomBases(frag, (uint32_t)round + 1);
        std::string r[2] = {f.substr(0, std::min(frag, pick(20, 200))),
                            reverseComplement(f).substr(0, std::min(frag, pick(20, 200)))};
        for (std::string &x : r) {
            x += randomBases(pick(0, 40), (uint32_t)round + 500);
            for (char &c : x)
                if (pick(0, 30) == 0) c = pick(0, 1) ? 'N' : "ACGT"[pick(0, 3)];
        }
        w.setadapters(randomBases(pick(5, 40), 7), randomBases(pick(5, 40), 8), pick(0, 2));
        for (int s = 0; s < 2; s++) {
            w.seq[s] = w.prefix[s] + r[s];
            w.qual[s] = w.prefixqual[s];
            for (size_t i = 0; i < r[s].size(); i++) w.qual[s] += (char)(33 + pick(0, 41));
        }
        overlapdp(w);
        overlapmodel m;
        m.run(w);
        const int L1 = (int)w.seq[0].size(), L2 = (int)w.seq[1].size(), K = (L2 + 15) / 16 * 16;
        for (int i = 0; i < L1; i++) ASSERT_EQ(w.lastcol[i], m.H[i][K - 1]) << "round " << round << " row " << i;
        for (int k = 0; k < K; k++) ASSERT_EQ(w.bottom[k], m.H[L1 - 1][k]) << "round " << round << " column " << k;
    }
}

TEST(MateOverlap, FragmentEstimates) {
    auto wp = std::make_unique<overlapwork>();
    overlapwork &w = *wp;
    const std::string f = randomBases(300, 5);
    const std::string ad1 = "AGATCGGAAGAGCACACGTCTGAACTCCAGTCAC", ad2 = "AGATCGGAAGAGCGTCGTGTAGGGAAAGAGTGT";
    struct fragcase {
        const char *name;
        int frag, len;  // fragment length and read length
        bool adapters;
        int expect;
    } cases[] = {
        {"exact reverse complements", 100, 100, false, 100},
        {"reads longer than the fragment run into the adapters", 80, 100, true, 80},
        {"partial overlap", 150, 100, false, 150},
        {"partial overlap with adapters set", 150, 100, true, 150},
        {"an overlap of 10 bases is never reported", 190, 100, false, 0},
    };
    for (const fragcase &c : cases) {
        w.setadapters(ad1, ad2, c.adapters ? 2 : 0);
        const std::string fr = f.substr(0, (size_t)c.frag);
        // a read past the fragment's end reads the adapter that follows it there
        std::string r0 = (fr + ad1).substr(0, (size_t)c.len),
                    r1 = (reverseComplement(fr) + ad2).substr(0, (size_t)c.len);
        setwork(w, r0, r1);
        EXPECT_EQ(overlapdp(w), c.expect) << c.name;
    }
    // unrelated reads
    w.setadapters(ad1, ad2, 0);
    setwork(w, randomBases(100, 41), randomBases(100, 42));
    EXPECT_EQ(overlapdp(w), 0);
    // an N in either read costs 1 against anything, so the overlap still shows
    std::string r0 = f.substr(0, 100), r1 = reverseComplement(f.substr(0, 100));
    r0[30] = 'N';
    r1[60] = 'N';
    setwork(w, r0, r1);
    EXPECT_EQ(overlapdp(w), 100);
}

TEST(MateOverlap, ClippedBasesCountForTheOverlapOnly) {
    fragdist *fd[2] = {nullptr, nullptr};
    auto param = std::make_unique<teskparam>(fd);
    loadFixtureIndex(*param, {randomBases(2000, 3)}, 10, 2);
    setFixtureSearch(*param);
    auto srch = std::make_unique<wmsearch>(param.get(), fd);
    const std::string f = randomBases(100, 77);
    auto load = [&](int side, const std::string &bases, int t5) {
        nawm &r = *srch->getwm(side, wmsearch::FWD);
        r.seqUntrimmed = bases;
        r.phredQualUntrimmed.assign(bases.size(), 'I');
        r.trim5count = t5;
        r.seq = bases.substr((size_t)t5);
        r.phredQual.assign(r.seq.size(), 'I');
        r.calQual.clear();
    };
    load(0, f, 0);
    load(1, reverseComplement(f), 0);
    EXPECT_EQ(srch->mateoverlap(), 100);
    // five bases clipped from read 1's 5' end: the fragment of the clipped reads is 95
    load(0, f, 5);
    EXPECT_EQ(srch->mateoverlap(), 95);
    // the clipped bases are put back for the overlap: 12 overlapping bases alone would not show
    load(0, f.substr(0, 60), 48);
    load(1, reverseComplement(f).substr(0, 60), 0);
    EXPECT_EQ(srch->mateoverlap(), 100 - 48);
    // without the clip, an overlap of 20 bases shows as the fragment
    load(0, f.substr(0, 60), 0);
    EXPECT_EQ(srch->mateoverlap(), 100);
    // a fragment shorter than the clip gives no negative estimate
    const std::string ad = randomBases(40, 91);
    load(0, (f.substr(0, 30) + ad).substr(0, 60), 0);
    load(1, (reverseComplement(f.substr(0, 30)) + reverseComplement(ad)).substr(0, 60), 0);
    const int whole = srch->mateoverlap();
    EXPECT_GT(whole, 0);
    EXPECT_LT(whole, 48);
    load(0, (f.substr(0, 30) + ad).substr(0, 60), 48);
    EXPECT_EQ(srch->mateoverlap(), 0);
}

}  // namespace
