// Candidate kernels: every build against a plain per-lane model of the banded
// recurrence, plus hand-computed alignments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "align/shortnw.h"
#include "core/base/helpers.h"

namespace {

// A read's penalty tables as the read object lays them out.
struct testread {
    uint8_t pen[16][2048];
    uint8_t spen[16][2048];
    std::vector<uint8_t> bases;  // 4-bit codes
    nwread view;

    testread() {
        std::memset(pen, 0, sizeof pen);
        std::memset(spen, 0, sizeof spen);
        view.pen = pen;
        view.spen = spen;
    }
    // Base b at every position; a mismatch costs mis[q], code 0 costs 255.
    void set(const std::vector<uint8_t> &b, const std::vector<int> &mis, int scale, int p0, int p1, int p2) {
        bases = b;
        const int L = int(b.size());
        for (int q = 0; q < L; q++) {
            for (int c = 1; c < 16; c++) pen[c][q + 32] = (c & b[q]) ? 0 : uint8_t(mis[q]);
            pen[15][q + 32] = 3;
            pen[0][q + 32] = 255;
            for (int c = 0; c < 16; c++) {
                const int v = int(float(pen[c][q + 32]) / float(scale) + 0.5);
                spen[c][q + 32] = uint8_t(c == 0 ? 255 : v);
            }
        }
        view.length = L;
        view.scale = scale;
        view.gapOpenScaled = uint8_t(p0);
        view.gapExtendScaled = uint8_t(p1);
        view.gapExtendRewardScaled = uint8_t(p2);
    }
};

int sat(int x) { return x > 255 ? 255 : x; }

// The recurrence written out lane by lane. kmax limits the insertions at one
// window base (0: unlimited); overhang allows unaligned read ends.
t_qscore model(const nwread &r, int a, t_qscore bound, const uint8_t *window, int &position, int reach, int kmax,
               bool overhang) {
    const int L = r.length, lanes = 2 * a + 1, steps = L + 2 * a;
    const int P0 = r.gapOpenScaled, P1 = r.gapExtendScaled, P2 = r.gapExtendRewardScaled;
    const int T = shortnw::limit(bound, reach, r.scale);
    auto pen = [&](int c, int q) { return q < -32 || q >= 2016 ? 0 : int(r.spen[c][q + 32]); };
    std::vector<int> M(lanes, 0), D(lanes, 255), E(lanes), I(lanes), Dt(lanes);
    int F = 9999, Fpos = 0;
    position = 0;
    for (int t = 0; t < steps; t++) {
        const int w = steps - 1 - t, c = window[w];
        for (int j = 0; j < lanes; j++) E[j] = std::min(D[j], sat(M[j] + pen(c, L - 1 - t + j)));
        for (int j = lanes - 1; j >= 0; j--) {
            if (kmax == 0) {
                if (j == lanes - 1) I[j] = overhang ? (w >= L ? sat(P0 + P2) : sat(P0 + P2 * (L - w))) : 255;
                else I[j] = std::min(sat(E[j + 1] + P0 + P2), sat(I[j + 1] + P2));
            } else {
                I[j] = 255;
                for (int k = 1; k <= kmax && j + k < lanes; k++) I[j] = std::min(I[j], sat(E[j + k] + P0 + k * P2));
            }
        }
        for (int j = 0; j < lanes; j++) {
            M[j] = std::min(E[j], I[j]);
            Dt[j] = std::min(sat(D[j] + P1), sat(E[j] + P0 + P1));
        }
        D[0] = 255;
        for (int j = 1; j < lanes; j++) D[j] = Dt[j - 1];
        if (overhang) {
            const int n = L - 1 - t;
            if (n >= 1 && c != 0) {
                const int cand = std::min(E[0] + P0 + n * P2, I[0] + n * P2);
                if (cand < 255 - P2 && cand < F) {
                    F = cand;
                    Fpos = w;
                }
            }
            const int j = t - (L - 1);
            if (j >= 0 && j < lanes && M[j] < F) {
                F = M[j];
                Fpos = w;
            }
        }
        if (*std::min_element(M.begin(), M.end()) >= T) return overhang && F < 9999 ? -F * r.scale : shortnw::NOALIGN;
    }
    const int lane = int(std::min_element(M.begin(), M.end()) - M.begin());
    int pos = 2 * a - lane;
    while (pos < 2 * a + L - 1 && window[pos] == 0) pos++;
    if (!overhang || M[lane] < F) {
        position = pos;
        return -M[lane] * r.scale;
    }
    if (F >= 9999) return shortnw::NOALIGN;
    position = Fpos;
    return -F * r.scale;
}

const uint8_t BASES[4] = {1, 2, 4, 8};

// A random read and a window of band a around a mutated copy of it.
struct randomcase {
    std::unique_ptr<testread> rd = std::make_unique<testread>();
    std::vector<uint8_t> window;
    t_qscore bound;
    int reach;

    randomcase(std::mt19937 &g, int a, int L) {
        std::uniform_int_distribution<int> base(0, 3), pct(0, 99);
        std::vector<uint8_t> b(L);
        std::vector<int> mis(L);
        for (int q = 0; q < L; q++) {
            b[q] = BASES[base(g)];
            mis[q] = 2 + pct(g) % 39;
        }
        const int scale = 1 + pct(g) % 6;
        const int p0 = pct(g) % 12, p1 = 1 + pct(g) % 6, p2 = 1 + pct(g) % 8;
        rd->set(b, mis, scale, p0, p1, p2);
        newwindow(g, a);
        bound = -(pct(g) * 3);
        reach = pct(g);
    }

    // A fresh window of band a for the same read.
    void newwindow(std::mt19937 &g, int a) {
        std::uniform_int_distribution<int> base(0, 3), pct(0, 99);
        const std::vector<uint8_t> &b = rd->bases;
        const int L = int(b.size());
        window.assign(L + 2 * a + 1, 0);
        for (auto &x : window) x = BASES[base(g)];
        if (pct(g) < 85) {
            // the read with a few edits, placed somewhere inside the band
            std::vector<uint8_t> copy;
            for (int q = 0; q < L; q++) {
                const int e = pct(g);
                if (e < 3) continue;                             // read base deleted from window
                if (e < 6) copy.push_back(BASES[base(g)]);       // extra window base
                copy.push_back(e < 12 ? BASES[base(g)] : b[q]);  // substitution
            }
            const int spread = std::max(0, int(window.size()) - int(copy.size()));
            const int start = std::min(spread, std::max(0, a + int(pct(g) % (2 * a + 1)) - a));
            for (size_t i = 0; i < copy.size() && start + i < window.size(); i++) window[start + i] = copy[i];
        }
        // reference gaps (code 0) at either end now and then
        const int z = pct(g);
        if (z < 10)
            for (int i = 0; i < 1 + z % 4 && i < int(window.size()); i++) window[i] = 0;
        if (z >= 90)
            for (int i = 0; i < 1 + z % 4 && i < int(window.size()); i++) window[window.size() - 1 - i] = 0;
    }
};

// n windows for the case's read (after the first, now and then the same one
// again) through nw.checkalignmany, each against plain.checkalign on its own;
// aligned receives how many align. what names the case in failures.
void batchmatches(shortnw &nw, shortnw &plain, randomcase &rc, std::mt19937 &g, int a, int n, const std::string &what,
                  int &aligned) {
    std::vector<std::vector<uint8_t>> w;
    for (int j = 0; j < n; j++) {
        if (j > 0 && g() % 8 != 0) rc.newwindow(g, a);
        w.push_back(rc.window);
    }
    const uint8_t *wins[shortnw::BATCH];
    t_qscore got[shortnw::BATCH];
    int pos[shortnw::BATCH];
    for (int j = 0; j < n; j++) {
        wins[j] = w[j].data();
        got[j] = 1;
        pos[j] = -1;
    }
    nw.checkalignmany(rc.rd->view, a, rc.bound, wins, n, rc.reach, got, pos);
    aligned = 0;
    for (int j = 0; j < n; j++) {
        int want = -1;
        const t_qscore s = plain.checkalign(rc.rd->view, a, rc.bound, wins[j], want, rc.reach);
        ASSERT_EQ(got[j], s) << what << " window " << j << " of " << n;
        ASSERT_EQ(pos[j], want) << what << " window " << j << " of " << n;
        aligned += s != shortnw::NOALIGN;
    }
}

std::vector<nwvariant> runnable() {
    std::vector<nwvariant> v;
    for (nwvariant x : {NW_PLAIN, NW_AVX, NW_AVX2})
        if (shortnw::runs(x)) v.push_back(x);
    return v;
}

TEST(ShortNW, BannerSuffixFollowsTheChosenBuild) {
    const std::string want = shortnw::bestvariant() == NW_AVX2  ? " (AVX2)"
                             : shortnw::bestvariant() == NW_AVX ? " (AVX)"
                                                                : "";
    EXPECT_EQ(cpusuffix(), want);
    shortnw nw;
    EXPECT_EQ(nw.variant(), shortnw::bestvariant());
}

TEST(ShortNW, BandClass) {
    const int cases[][2] = {{0, 0}, {1, 1},  {2, 2},   {3, 4},   {4, 4},   {5, 7},   {6, 7},
                            {7, 7}, {8, 15}, {15, 15}, {16, 31}, {20, 31}, {32, 47}, {33, 47}};
    for (auto &c : cases) EXPECT_EQ(shortnw::bandclass(c[0]), c[1]) << c[0];
}

TEST(ShortNW, Limit) {
    // (max(-bound / 2, max(60, reach)) - bound) / scale + 1.5, truncated, at most 255
    EXPECT_EQ(shortnw::limit(-10, 5, 1), 71);
    EXPECT_EQ(shortnw::limit(-10, 5, 2), 36);
    EXPECT_EQ(shortnw::limit(-200, 0, 3), 101);
    EXPECT_EQ(shortnw::limit(-400, 0, 1), 255);
}

TEST(ShortNW, UngappedReachIsAtLeastSixty) {
    // bound -10, reach 5: penalties up to 70 still fit; position stays 0
    testread rd;
    std::vector<uint8_t> b(20, 1);
    rd.set(b, std::vector<int>(20, 35), 1, 0, 1, 1);
    std::vector<uint8_t> w(b);
    w[3] = 2;
    w[9] = 4;
    shortnw nw;
    int pos = -1;
    EXPECT_EQ(nw.checkalign(rd.view, 0, -10, w.data(), pos, 5), -70);
    EXPECT_EQ(pos, 0);
    rd.pen[1][9 + 32] = 36;  // one more and the sum exceeds the limit
    rd.pen[4][9 + 32] = 36;
    EXPECT_EQ(nw.checkalign(rd.view, 0, -10, w.data(), pos, 5), shortnw::NOALIGN);
}

// The read placed in the middle of a band-a window, with an edit applied.
struct placed {
    testread rd;
    std::vector<uint8_t> w;
    placed(int L, int a, int scale, int p0, int p1, int p2, unsigned seed) {
        std::mt19937 g(seed);
        std::vector<uint8_t> b(L);
        for (auto &x : b) x = BASES[g() % 4];
        rd.set(b, std::vector<int>(L, 40), scale, p0, p1, p2);
        w.resize(L + 2 * a + 1);
        for (auto &x : w) x = BASES[g() % 4];
        std::copy(b.begin(), b.end(), w.begin() + a);
    }
};

TEST(ShortNW, GappedAlignmentsScoreTheirGaps) {
    for (nwvariant v : runnable()) {
        shortnw nw;
        nw.setvariant(v);
        for (int a : {1, 2, 4, 7, 15, 31}) {
            SCOPED_TRACE(std::string(shortnw::variantname(v)) + " band " + std::to_string(a));
            int pos = -1;
            {  // exact copy: penalty 0 on the middle diagonal
                placed p(60, a, 1, 9, 2, 4, 7 + a);
                EXPECT_EQ(nw.checkalign(p.rd.view, a, -100, p.w.data(), pos, 0), 0);
                EXPECT_EQ(pos, a);
            }
            {  // a window base more than the read: open + one deletion extend
                placed p(60, a, 1, 9, 2, 4, 11 + a);
                p.w.insert(p.w.begin() + a + 30, 2);
                p.w.pop_back();
                EXPECT_EQ(nw.checkalign(p.rd.view, a, -100, p.w.data(), pos, 0), -(9 + 2));
            }
            {  // a read base missing from the window: open + one insertion extend, at scale 2
                placed p(60, a, 2, 5, 1, 2, 13 + a);
                p.w.erase(p.w.begin() + a + 30);
                p.w.push_back(1);
                EXPECT_EQ(nw.checkalign(p.rd.view, a, -100, p.w.data(), pos, 0), -(5 + 2) * 2);
            }
        }
    }
}

TEST(ShortNW, WideKernelLetsReadEndsHangOutsideTheBand) {
    for (nwvariant v : runnable()) {
        SCOPED_TRACE(shortnw::variantname(v));
        shortnw nw;
        nw.setvariant(v);
        const int a = 15, L = 50;
        int pos = -1;
        {  // the first three read bases differ from the window on the outermost diagonal
            placed p(L, a, 1, 10, 2, 3, 5);
            std::vector<uint8_t> w(L + 2 * a + 1, 1);
            for (int q = 0; q < L; q++) w[q + 2 * a] = p.rd.bases[q];
            for (int q = 0; q < 3; q++) w[q + 2 * a] = p.rd.bases[q] == 8 ? 4 : 8;
            for (int i = 0; i < 2 * a; i++) w[i] = 0;
            EXPECT_EQ(nw.checkalignwide(p.rd.view, a, -100, w.data(), pos, 0), -(10 + 3 * 3));
            EXPECT_EQ(pos, 3 + 2 * a);
        }
        {  // the last three read bases differ on the innermost diagonal
            placed p(L, a, 1, 10, 2, 3, 6);
            std::vector<uint8_t> w(L + 2 * a + 1, 0);
            for (int q = 0; q < L; q++) w[q] = p.rd.bases[q];
            for (int q = L - 3; q < L; q++) w[q] = p.rd.bases[q] == 8 ? 4 : 8;
            EXPECT_EQ(nw.checkalignwide(p.rd.view, a, -100, w.data(), pos, 0), -(10 + 3 * 3));
            EXPECT_EQ(pos, 0);
        }
    }
}

TEST(ShortNW, BandsAboveTheLimitAreCutAroundTheMiddle) {
    placed p(40, 1100, 1, 6, 2, 3, 17);
    shortnw nw;
    int pos = -1, pos2 = -1;
    const t_qscore s = nw.checkalign(p.rd.view, 1100, -100, p.w.data(), pos, 0);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(pos, 1100);
    EXPECT_EQ(nw.checkalignwide(p.rd.view, 1024, -100, p.w.data() + 76, pos2, 0), s);
    EXPECT_EQ(pos2 + 76, pos);
}

// Every build against the model on random reads and windows.
TEST(ShortNW, EveryBuildMatchesTheModel) {
    std::mt19937 g(20261217);
    struct band {
        int a, cases, L;
    };
    const band bands[] = {{1, 300, 0}, {2, 300, 0},  {3, 200, 0},  {4, 300, 0}, {5, 150, 0},   {6, 150, 0},
                          {7, 300, 0}, {15, 300, 0}, {31, 120, 0}, {47, 60, 0}, {200, 6, 120}, {1024, 2, 60}};
    const auto variants = runnable();
    shortnw nw;
    int found = 0, total = 0;
    for (const band &b : bands) {
        for (int i = 0; i < b.cases; i++) {
            const int L = b.L ? b.L : 10 + int(g() % 140);
            randomcase rc(g, b.a, L);
            int mpos = -1;
            // bands up to 7 go to the 16-lane kernel, 15 to the 32-lane or wide
            // kernel, wider ones to the wide kernel
            const int kmax = b.a > 7 ? 0 : shortnw::bandclass(b.a) == 7 ? 8 : shortnw::bandclass(b.a);
            const t_qscore want = model(rc.rd->view, b.a, rc.bound, rc.window.data(), mpos, rc.reach, kmax, b.a > 7);
            int wpos = -1;
            const t_qscore wantwide = model(rc.rd->view, b.a, rc.bound, rc.window.data(), wpos, rc.reach, 0, true);
            total++;
            found += want != shortnw::NOALIGN;
            for (nwvariant v : variants) {
                nw.setvariant(v);
                int pos = -1;
                const t_qscore got = nw.checkalign(rc.rd->view, b.a, rc.bound, rc.window.data(), pos, rc.reach);
                ASSERT_EQ(got, want) << shortnw::variantname(v) << " band " << b.a << " case " << i;
                if (got != shortnw::NOALIGN) {
                    ASSERT_EQ(pos, mpos) << shortnw::variantname(v) << " band " << b.a;
                }
                const t_qscore gotwide = nw.checkalignwide(rc.rd->view, b.a, rc.bound, rc.window.data(), pos, rc.reach);
                ASSERT_EQ(gotwide, wantwide) << shortnw::variantname(v) << " wide band " << b.a << " case " << i;
                if (gotwide != shortnw::NOALIGN) {
                    ASSERT_EQ(pos, wpos) << shortnw::variantname(v) << " wide band " << b.a;
                }
            }
        }
    }
    // the cases must exercise real alignments, not only early exits
    EXPECT_GT(found * 3, total);
    EXPECT_LT(found, total);
}

// Two windows at once against the same two windows one at a time on the plain
// build: each may end early before, after or with the other, or align.
TEST(ShortNW, TwoWindowsAtOnceMatchOneByOne) {
    shortnw nw, plain;
    plain.setvariant(NW_PLAIN);
    for (int a = 1; a <= 7; a++)
        if (!nw.pairs(a)) GTEST_SKIP() << "no AVX2 on this processor: two windows run one after the other";
    std::mt19937 g(1712);
    int found[2] = {0, 0}, total = 0;
    for (int a = 1; a <= 7; a++) {
        for (int i = 0; i < 300; i++) {
            const int L = 10 + int(g() % 140);
            randomcase rc(g, a, L);
            const std::vector<uint8_t> w1 = rc.window;
            if (i % 10 != 0) rc.newwindow(g, a);  // every tenth case: the same window twice
            const std::vector<uint8_t> &w2 = rc.window;
            int want1 = -1, want2 = -1, pos1 = -1, pos2 = -1;
            const t_qscore s1 = plain.checkalign(rc.rd->view, a, rc.bound, w1.data(), want1, rc.reach);
            const t_qscore s2 = plain.checkalign(rc.rd->view, a, rc.bound, w2.data(), want2, rc.reach);
            t_qscore got1 = 0, got2 = 0;
            nw.checkalign2(rc.rd->view, a, rc.bound, w1.data(), w2.data(), rc.reach, got1, pos1, got2, pos2);
            ASSERT_EQ(got1, s1) << "band " << a << " case " << i;
            ASSERT_EQ(got2, s2) << "band " << a << " case " << i;
            ASSERT_EQ(pos1, want1) << "band " << a << " case " << i;
            ASSERT_EQ(pos2, want2) << "band " << a << " case " << i;
            total++;
            found[0] += s1 != shortnw::NOALIGN;
            found[1] += (s1 == shortnw::NOALIGN) != (s2 == shortnw::NOALIGN);
        }
    }
    // real alignments, and pairs where only one of the two ends early
    EXPECT_GT(found[0] * 4, total);
    EXPECT_GT(found[1] * 10, total);
}


// Up to eight windows at once against the same windows one at a time on the
// plain build, for every batch size: candidates end early at different steps,
// align, or repeat a window, and the last ones left finish on their own.
TEST(ShortNW, ManyWindowsAtOnceMatchOneByOne) {
    shortnw plain;
    plain.setvariant(NW_PLAIN);
    for (nwvariant v : runnable()) {
        shortnw nw;
        nw.setvariant(v);
        std::mt19937 g(1812);
        int found = 0, mixed = 0, total = 0;
        for (int a : {1, 2, 4, 7}) {
            for (int i = 0; i < 400; i++) {
                const int n = 1 + i % shortnw::BATCH;
                const int L = 10 + int(g() % 140);
                randomcase rc(g, a, L);
                int aligned = 0;
                ASSERT_NO_FATAL_FAILURE(batchmatches(
                    nw, plain, rc, g, a, n,
                    std::string(shortnw::variantname(v)) + " band " + std::to_string(a) + " case " + std::to_string(i),
                    aligned));
                total++;
                found += aligned > 0;
                mixed += aligned > 0 && aligned < n;
            }
        }
        // real alignments, and batches where some windows end early and others align
        EXPECT_GT(found * 2, total);
        EXPECT_GT(mixed * 5, total);
    }
    if (!shortnw::runs(NW_AVX2)) GTEST_SKIP() << "no AVX2 on this processor: the eight-window kernel was not run";
}

// The AVX-512 kernels (bands 2 to 7 on up to eight windows, band 15 on up to
// four) against the same windows one at a time on the plain build, for
// every batch size: windows end early at different steps, align inside the band or with an overhanging read end, or
// repeat a window.
TEST(ShortNW, AVX512WindowsSideBySideMatchOneByOne) {
    shortnw nw, plain;
    plain.setvariant(NW_PLAIN);
    if (!nw.setavx512(true)) GTEST_SKIP() << "no AVX-512 on this processor: its kernels were not run";
    struct band {
        int a, batch, cases;
    };
    const band bands[] = {{2, 8, 300}, {3, 8, 150}, {4, 8, 300}, {6, 8, 150}, {7, 8, 300}, {15, 4, 600}};
    std::mt19937 g(1915);
    for (const band &b : bands) {
        ASSERT_EQ(nw.batch(b.a), b.batch) << "band " << b.a;
        int found = 0, mixed = 0, total = 0;
        for (int i = 0; i < b.cases; i++) {
            const int n = 2 + i % (b.batch - 1);
            const int L = 10 + int(g() % (i % 5 ? 160 : 400));
            randomcase rc(g, b.a, L);
            int aligned = 0;
            ASSERT_NO_FATAL_FAILURE(batchmatches(
                nw, plain, rc, g, b.a, n, "band " + std::to_string(b.a) + " case " + std::to_string(i), aligned));
            total++;
            found += aligned > 0;
            mixed += aligned > 0 && aligned < n;
        }
        // real alignments, and batches where some windows end early and others align
        EXPECT_GT(found * 2, total) << "band " << b.a;
        EXPECT_GT(mixed * 8, total) << "band " << b.a;
    }
    // off again: the AVX2 kernels' batches
    EXPECT_FALSE(nw.setavx512(false));
    EXPECT_EQ(nw.batch(15), 1);
    EXPECT_EQ(nw.batch(7), 2);
}

// The batch kernels of bands 1 to 7 with and without AVX-512 against the same
// windows one at a time on the plain build (the AVX-512 ones of bands 2 to 7
// above): band 1 eight windows at a time, the last two left side by side, or
// on AVX-512 the last one or two on 16 lanes each; bands 2 to 7 in pairs.
TEST(ShortNW, BatchesWithAndWithoutAVX512MatchOneByOne) {
    if (!shortnw::runs(NW_AVX2)) GTEST_SKIP() << "no AVX2 on this processor: the batch kernels were not run";
    shortnw plain;
    plain.setvariant(NW_PLAIN);
    struct run {
        bool avx512;
        int a;
    };
    const run runs[] = {{false, 1}, {false, 2}, {false, 4}, {false, 7}, {true, 1}};
    std::mt19937 g(2018);
    bool skipped = false;
    for (const run &x : runs) {
        shortnw nw;
        if (nw.setavx512(x.avx512) != x.avx512) {
            skipped = true;
            continue;
        }
        const std::string what = std::string(x.avx512 ? "AVX-512" : "AVX2") + " band " + std::to_string(x.a);
        int found = 0, mixed = 0, total = 0;
        for (int i = 0; i < 400; i++) {
            const int n = 2 + i % (shortnw::BATCH - 1);
            randomcase rc(g, x.a, 10 + int(g() % 160));
            int aligned = 0;
            ASSERT_NO_FATAL_FAILURE(
                batchmatches(nw, plain, rc, g, x.a, n, what + " case " + std::to_string(i), aligned));
            total++;
            found += aligned > 0;
            mixed += aligned > 0 && aligned < n;
        }
        // real alignments, and batches where some windows end early and others align
        EXPECT_GT(found * 3, total) << what;
        EXPECT_GT(mixed * 8, total) << what;
    }
    if (skipped) GTEST_SKIP() << "no AVX-512 on this processor: band 1 with it was not run";
}

// The AVX-512 batch kernels of bands 1 to 7 on windows whose bytes carry
// flags above the 4-bit code, reads of any code and of lengths up to the
// longest the kernels take, against the plain build one window at a time.
TEST(ShortNW, AVX512BatchesTakeAnyCodeAndLength) {
    shortnw nw, plain;
    plain.setvariant(NW_PLAIN);
    if (!nw.setavx512(true)) GTEST_SKIP() << "no AVX-512 on this processor: its kernels were not run";
    std::mt19937 g(2027);
    auto rd = std::make_unique<testread>();
    for (int a : {1, 2, 4, 7}) {
        for (int L : {1, 2, 13, 14, 29, 30, 151, 1000, 1984}) {
            const std::string what = "band " + std::to_string(a) + " length " + std::to_string(L);
            int found = 0;
            for (int i = 0; i < 12; i++) {
                // any code but 0 in the read; a code sharing a base with it
                // costs 0 or 1, any other 10 to 39, code 0 255
                std::vector<uint8_t> b(L);
                for (auto &x : b) x = uint8_t(1 + g() % 15);
                for (int q = 0; q < L; q++)
                    for (int c = 0; c < 16; c++)
                        rd->spen[c][q + 32] = c == 0 ? 255 : uint8_t((c & b[q]) ? (c == b[q] ? 0 : 1) : 10 + g() % 30);
                rd->bases = b;
                rd->view.length = L;
                rd->view.gapOpenScaled = uint8_t(g() % 12);
                rd->view.gapExtendScaled = uint8_t(1 + g() % 6);
                rd->view.gapExtendRewardScaled = uint8_t(1 + g() % 8);
                const t_qscore bound = -int(g() % 300);
                const int reach = int(g() % 100), n = 2 + i % (shortnw::BATCH - 1);
                // copies of the read with a few other codes, shifted inside the
                // band, or random codes; flags in the high bits throughout
                std::vector<std::vector<uint8_t>> w(n, std::vector<uint8_t>(L + 2 * a + 1));
                const uint8_t *wins[shortnw::BATCH];
                for (int j = 0; j < n; j++) {
                    const int shift = int(g() % (2 * a + 1));
                    for (auto &x : w[j]) x = uint8_t(g() % 16);
                    if (g() % 4 != 0)
                        for (int q = 0; q < L; q++) w[j][q + shift] = g() % 50 ? b[q] : uint8_t(g() % 16);
                    for (auto &x : w[j]) x = uint8_t(x | (g() % 16) << 4);
                    wins[j] = w[j].data();
                }
                t_qscore got[shortnw::BATCH];
                int pos[shortnw::BATCH];
                nw.checkalignmany(rd->view, a, bound, wins, n, reach, got, pos);
                for (int j = 0; j < n; j++) {
                    int want = -1;
                    const t_qscore s = plain.checkalign(rd->view, a, bound, wins[j], want, reach);
                    ASSERT_EQ(got[j], s) << what << " case " << i << " window " << j;
                    ASSERT_EQ(pos[j], want) << what << " case " << i << " window " << j;
                    found += s != shortnw::NOALIGN;
                }
            }
            // windows that run to the read's end
            EXPECT_GT(found, 0) << what;
        }
    }
}

// A single band-15 window on the AVX-512 kernel (one 128-bit chunk a vector)
// against the plain build on random reads and windows.
TEST(ShortNW, AVX512SingleBand15WindowMatchesPlain) {
    shortnw nw, plain;
    plain.setvariant(NW_PLAIN);
    if (!nw.setavx512(true)) GTEST_SKIP() << "no AVX-512 on this processor: its kernels were not run";
    std::mt19937 g(2015);
    int found = 0;
    for (int i = 0; i < 600; i++) {
        const int L = 10 + int(g() % (i % 5 ? 160 : 400));
        randomcase rc(g, 15, L);
        int want = -1, pos = -1;
        const t_qscore s = plain.checkalign(rc.rd->view, 15, rc.bound, rc.window.data(), want, rc.reach);
        ASSERT_EQ(nw.checkalign(rc.rd->view, 15, rc.bound, rc.window.data(), pos, rc.reach), s) << "case " << i;
        ASSERT_EQ(pos, want) << "case " << i;
        ASSERT_EQ(nw.checkalign15(rc.rd->view, 15, rc.bound, rc.window.data(), pos, rc.reach), s) << "case " << i;
        ASSERT_EQ(pos, want) << "case " << i;
        found += s != shortnw::NOALIGN;
    }
    // real alignments and early exits both
    EXPECT_GT(found * 2, 600);
    EXPECT_LT(found, 600);
}

}  // namespace

// Batches in which one window holds the read with a few substitutions or an
// indel and the others are random or copies of it cut short, so that it is
// most often the last one left, at any step: where gaps are dear and the read
// has few substitutions, its rest without gaps settles it; where they are
// cheap or a gap wins (also one under way at that step), the kernel runs on.
// A periodic read makes lanes tie (the lowest wins). With and without
// AVX-512, against the plain build one window at a time.
TEST(ShortNW, LastWindowLeftMatchesOneByOne) {
    if (!shortnw::runs(NW_AVX2)) GTEST_SKIP() << "no AVX2 on this processor: the batch kernels were not run";
    shortnw plain;
    plain.setvariant(NW_PLAIN);
    struct gaps {
        int p0, p1, p2;
    };
    const gaps costs[] = {{40, 6, 6}, {40, 3, 9}, {6, 2, 3}, {0, 1, 1}};
    struct readkind {
        const char *name;
        // period 0: random bases; indel 1: a read base missing from the
        // window, 2: an extra window base, 3: 2 to 2a + 1 of them (a long
        // deletion, under way when the window is left alone)
        int period, subs, indel;
    };
    const readkind kinds[] = {{"exact", 0, 0, 0},
                              {"one substitution", 0, 1, 0},
                              {"three substitutions", 0, 3, 0},
                              {"read base missing", 0, 1, 1},
                              {"extra window base", 0, 0, 2},
                              {"extra window bases", 0, 0, 3},
                              {"period 2", 2, 0, 0},
                              {"period 3", 3, 1, 0}};
    std::mt19937 g(2026);
    bool skipped = false;
    for (bool avx512 : {false, true}) {
        shortnw nw;
        if (nw.setavx512(avx512) != avx512) {
            skipped = true;
            continue;
        }
        for (int a : {1, 2, 4, 7}) {
            for (const gaps &c : costs) {
                for (const readkind &kind : kinds) {
                    const std::string what = std::string(avx512 ? "AVX-512" : "AVX2") + " band " + std::to_string(a) +
                                             " gaps " + std::to_string(c.p0) + "/" + std::to_string(c.p1) + "/" +
                                             std::to_string(c.p2) + " " + kind.name;
                    int found = 0;
                    for (int i = 0; i < 120; i++) {
                        const int L = 12 + int(g() % 150), n = 2 + i % (shortnw::BATCH - 1);
                        std::vector<uint8_t> b(L);
                        std::vector<int> mis(L);
                        for (int q = 0; q < L; q++) {
                            b[q] = kind.period && q >= kind.period ? b[q - kind.period] : BASES[g() % 4];
                            mis[q] = 20 + int(g() % 21);
                        }
                        testread rd;
                        rd.set(b, mis, 1, c.p0, c.p1, c.p2);
                        std::vector<uint8_t> copy = b;
                        for (int s = 0; s < kind.subs; s++) {
                            uint8_t &x = copy[g() % L];
                            x = x == 1 ? 2 : 1;
                        }
                        const int at = 1 + int(g() % (L - 2));
                        if (kind.indel == 1) copy.erase(copy.begin() + at);
                        for (int e = kind.indel == 2 ? 1 : kind.indel == 3 ? 2 + int(g() % (2 * a)) : 0; e > 0; e--)
                            copy.insert(copy.begin() + at, BASES[g() % 4]);
                        std::vector<std::vector<uint8_t>> w(n, std::vector<uint8_t>(L + 2 * a + 1));
                        for (auto &x : w)
                            for (auto &y : x) y = BASES[g() % 4];
                        // an indel moves the rest of the read to another diagonal: from the
                        // middle one a short one stays inside the band
                        const int real = int(g() % n), start = kind.indel ? a : int(g() % (2 * a + 1));
                        for (size_t q = 0; q < copy.size() && start + q < w[real].size(); q++)
                            w[real][start + q] = copy[q];
                        // every other window a copy of it cut short (reference gaps below
                        // a random point), so that it is left alone at any step
                        for (int j = 1; j < n; j += 2) {
                            const int o = (real + j) % n;
                            w[o] = w[real];
                            std::fill(w[o].begin(), w[o].begin() + g() % (L + 2 * a), 0);
                        }
                        const uint8_t *wins[shortnw::BATCH];
                        t_qscore got[shortnw::BATCH];
                        int pos[shortnw::BATCH];
                        for (int j = 0; j < n; j++) wins[j] = w[j].data();
                        const t_qscore bound = -int(g() % 150);
                        nw.checkalignmany(rd.view, a, bound, wins, n, 60, got, pos);
                        for (int j = 0; j < n; j++) {
                            int want = -1;
                            const t_qscore s = plain.checkalign(rd.view, a, bound, wins[j], want, 60);
                            ASSERT_EQ(got[j], s) << what << " case " << i << " window " << j << " of " << n;
                            ASSERT_EQ(pos[j], want) << what << " case " << i << " window " << j << " of " << n;
                            found += s != shortnw::NOALIGN;
                        }
                    }
                    // real alignments (extra window bases may shift the read out of the band)
                    EXPECT_GT(found, 10) << what;
                }
            }
        }
    }
    if (skipped) GTEST_SKIP() << "no AVX-512 on this processor: its kernels were not run";
}
