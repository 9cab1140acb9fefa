#include "align/findamate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "align/alignmentrpt.h"
#include "searchfixture.h"
#include "seedtestread.h"

namespace {

// Purine/pyrimidine code of a base, as the partner windows carry them.
uint8_t ry(char b) { return (b == 'A' || b == 'G') ? 5 : (b == 'C' || b == 'T') ? 10 : 0; }

std::vector<uint8_t> rywindow(const std::string &bases) {
    std::vector<uint8_t> w;
    for (char b : bases) w.push_back(ry(b));
    w.resize(w.size() + 64, 0);  // room past the window, as fetched windows have
    return w;
}

// Flanks made of one purine/pyrimidine class cannot hold a cheap copy of a mixed read.
const std::string READ = "TGAGGTAGTAGGTTGTATAGTT";  // 22 bases
const std::string PUR(30, 'A');

struct partnercase {
    const char *name;
    std::string window;  // reference bases (reduced here)
    bool reverse;
    int expect;     // penalty
    int endoffset;  // window index of the read's last base (-1: not checked)
};

TEST(Findamate, Align2PenaltiesAndEnds) {
    const int L = (int)READ.size();
    std::string mism = READ;
    mism[10] = 'C';  // G -> C: purine to pyrimidine, a mismatch on the reduced codes
    std::string transition = READ;
    transition[10] = 'A';                                            // G -> A: both purines, free on the reduced codes
    std::string deleted = READ.substr(0, 11) + READ.substr(12);      // window lacks a read base
    std::string extra = READ.substr(0, 11) + "C" + READ.substr(11);  // window has one base more
    const partnercase cases[] = {
        {"perfect", PUR + READ + PUR, false, 0, 30 + L - 1},
        {"perfect at the window start", READ + PUR, false, 0, L - 1},
        {"mismatch", PUR + mism + PUR, false, 30, 30 + L - 1},
        {"transition", PUR + transition + PUR, false, 0, 30 + L - 1},
        {"read base without reference", PUR + deleted + PUR, false, 30, 30 + L - 2},
        {"reference base without read", PUR + extra + PUR, false, 30, 30 + L},
        // reverse: the target is the window's reverse complement, counted from its right end
        {"reverse", PUR + reverseComplement(READ) + std::string(10, 'A'), true, 0, 10 + L - 1},
        {"empty window", std::string(), false, findamate::NOFIT2, -1},
    };
    fixtureRead rd(READ, 0);
    findamate fm(200, 40, 6, 0);
    for (const partnercase &c : cases) {
        std::vector<uint8_t> w = rywindow(c.window);
        const int n = c.window.empty() ? 40 : (int)c.window.size();  // an empty one is all code 0
        EXPECT_EQ(fm.align2(c.reverse, rd.view.nw, w.data(), n, nullptr, 512), c.expect) << c.name;
        if (c.endoffset >= 0) {
            EXPECT_EQ(fm.endoffset(), c.endoffset) << c.name;
        }
    }
    // An all-purine read against pyrimidines only: 22 mismatches exceed any budget.
    fixtureRead pur("AGGAGAAGAGGAAGAGAAGGAG", 0);
    std::vector<uint8_t> w = rywindow(std::string(80, 'C'));
    EXPECT_EQ(fm.align2(false, pur.view.nw, w.data(), 80, nullptr, 512), findamate::NOFIT2);
    // ... while its reverse complement finds itself
    w = rywindow(std::string(20, 'G') + reverseComplement(pur.seq) + std::string(20, 'G'));
    EXPECT_EQ(fm.align2(true, pur.view.nw, w.data(), 62, nullptr, 512), 0);
    EXPECT_EQ(fm.endoffset(), 20 + 21);
}

TEST(Findamate, Align2StartCostsAndBudget) {
    const int L = (int)READ.size();
    std::vector<uint8_t> w = rywindow(PUR + READ + PUR);
    const int n = (int)(2 * PUR.size()) + L;
    fixtureRead rd(READ, 0);
    findamate fm(200, 40, 6, 0);
    // a start cost under every column is paid once (at scale 2)
    std::vector<uint8_t> flat(200, 20);
    EXPECT_EQ(fm.align2(false, rd.view.nw, w.data(), n, flat.data(), 512), 20);
    // a column whose start cost exceeds the budget cannot start the read
    std::vector<uint8_t> blocked(200, 0);
    blocked[29] = 255;  // the read's first base sits at 30; its start cost is the column before
    // it starts one column on instead, its first base without a reference base (15 at scale 2)
    EXPECT_EQ(fm.align2(false, rd.view.nw, w.data(), n, blocked.data(), 512), 30);
    // a small budget turns a mismatch partner into no fit
    std::string mism = READ;
    mism[10] = 'C';
    std::vector<uint8_t> wm = rywindow(PUR + mism + PUR);
    EXPECT_EQ(fm.align2(false, rd.view.nw, wm.data(), n, nullptr, 512), 30);
    EXPECT_EQ(fm.align2(false, rd.view.nw, wm.data(), n, nullptr, 20), findamate::NOFIT2);
    // match reward makes read bases without reference bases dearer
    findamate fr(200, 40, 6, 5);
    std::vector<uint8_t> wd = rywindow(PUR + READ.substr(0, 11) + READ.substr(12) + PUR);
    EXPECT_EQ(fr.align2(false, rd.view.nw, wd.data(), n - 1, nullptr, 512), 40);
}

TEST(Findamate, LongReadsUseSeveralStripes) {
    // 70 bases: five stripes of 16 rows, p = 10
    std::string read;
    for (int i = 0; i < 70; i++) read += "ACGGTCATTGCA"[(i * 7 + i / 3) % 12];
    fixtureRead rd(read, 0);
    findamate fm(400, 40, 6, 0);
    std::string mism = read;
    mism[40] = (mism[40] == 'A' || mism[40] == 'G') ? 'C' : 'A';
    std::vector<uint8_t> w = rywindow(PUR + mism + PUR);
    EXPECT_EQ(fm.align2(false, rd.view.nw, w.data(), (int)(60 + read.size()), nullptr, 512), 30);
    EXPECT_EQ(fm.endoffset(), 30 + 69);
    // a window longer than the object holds is an internal error
    std::vector<uint8_t> big(2000, 5);
    EXPECT_EXIT(fm.align2(false, rd.view.nw, big.data(), 1500, nullptr, 512), ::testing::ExitedWithCode(255),
                "tgtlen <= ncols - 32");
}

// ---- the rescue aligners against a cell-by-cell model ------------------------

// A read with its own penalty tables: pen unscaled, spen divided by the scale
// to the nearest integer, code 0 unreachable inside the read.
struct rescueread {
    static constexpr int MARGIN = 32, SIZE = 2048;
    std::unique_ptr<uint8_t[][SIZE]> pen{new uint8_t[16][SIZE]()}, spen{new uint8_t[16][SIZE]()};
    nwread nw;

    rescueread(const std::vector<uint8_t> &codes, const std::vector<int> &mism, int scale, int go, int ge, int reward) {
        const int L = (int)codes.size();
        for (int j = 0; j < L; j++) {
            for (int c = 1; c < 16; c++) {
                const int v = codes[j] == 15 ? 6 : (c & codes[j]) ? 0 : mism[j];
                pen[c][j + MARGIN] = (uint8_t)v;
                spen[c][j + MARGIN] = (uint8_t)((double)((float)v / (float)scale) + 0.5);
            }
            pen[0][j + MARGIN] = spen[0][j + MARGIN] = 255;
        }
        // past the read: what a longer read left behind, which no row may use
        for (int c = 0; c < 16; c++)
            for (int j = L + MARGIN; j < SIZE; j++) pen[c][j] = spen[c][j] = (uint8_t)(40 + c);
        auto scaled = [scale](int x) { return (int)((double)((float)x / (float)scale) + 0.5); };
        nw.length = L;
        nw.pen = pen.get();
        nw.spen = spen.get();
        nw.scale = scale;
        nw.gapOpenScaled = (uint8_t)std::max(1, scaled(go));
        nw.gapExtendScaled = (uint8_t)std::max(1, scaled(ge));
        nw.gapExtendRewardScaled = (uint8_t)std::max(1, scaled(ge + reward));
    }
};

uint8_t complement4(uint8_t c) { return (uint8_t)(((c & 1) << 3) | ((c & 2) << 1) | ((c & 4) >> 1) | ((c & 8) >> 3)); }

// The rescue dynamic program cell by cell: the aligners' recurrences and their
// pruning of the column range, one row at a time instead of 16 rows per step.
struct rescuemodel {
    static constexpr int NOFIT = 9999;
    std::vector<int> T, G, tgt, rowbest, rowcol;
    int d = 0, w = 1, R = 0, p = 0, beta = 0, s = 0, e = 0, best = 0, second = 0;
    int ho = 0, hx = 0, vo = 0, vx = 0;

    static int sat(int x) { return std::min(255, x); }

    int align(const nwread &rd, const uint8_t *win, int n, bool reverse, const uint8_t *sc, const uint8_t *gc,
              int budget, int ins) {
        d = rd.length;
        w = rd.scale;
        R = (d + 15) / 16 * 16;
        p = R - d;
        beta = std::min(254, (int)((double)((float)budget / (float)w) + 0.5));
        ho = rd.gapOpenScaled + rd.gapExtendScaled;
        hx = rd.gapExtendScaled;
        vo = rd.gapOpenScaled + ins;
        vx = ins;
        tgt.assign(n + p, 0);
        T.assign(n + p, 255);
        G.assign(n + p, 255);
        rowbest.assign(R, 255);
        rowcol.assign(R, -1);
        for (int j = 0; j < n; j++) {
            tgt[j] = reverse ? complement4(win[n - 1 - j]) : win[j];
            T[j] = sc ? sc[j] : 0;
            G[j] = gc ? gc[j] : sat(vo);
        }
        s = 0;
        for (; s < n + p && tgt[s] == 0; s++) T[s] = 255;
        while (s < n + p && T[s] > beta) s++;
        e = n + p;
        auto pi = [&](int r, int u) { return r < d ? (int)rd.spen[u][r + 32] : 0; };
        for (int k = 0; k < R / 16; k++) {
            int E[16], P[16], H[16], O[16];
            std::fill(E, E + 16, 255);
            std::fill(P, P + 16, 255);
            int t = k == 0 ? T[0] : 255, last = -1;
            for (int j = s; j < e; j++) {
                const int u = tgt[j];
                for (int i = 0; i < 16; i++) H[i] = sat((i == 0 ? t : P[i - 1]) + pi(16 * k + i, u));
                if (u != 0) {
                    int F = 0;
                    for (int i = 0; i < 16; i++) {
                        const int H0 = std::min(H[i], E[i]);
                        O[i] = sat(H0 + vo);
                        F = i == 0 ? G[j] : std::min(O[i - 1], sat(F + vx));
                        H[i] = std::min(H0, F);
                        E[i] = std::min(sat(H[i] + ho), sat(E[i] + hx));
                    }
                    G[j] = std::min(sat(F + vx), O[15]);
                }
                for (int i = 0; i < 16; i++)
                    if (H[i] <= rowbest[16 * k + i]) rowbest[16 * k + i] = H[i], rowcol[16 * k + i] = j;
                t = T[j];
                T[j] = H[15];
                std::copy(H, H + 16, P);
                if (H[15] > beta) {
                    if (s == j - 1) s = j;
                } else {
                    last = j;
                }
            }
            if (last < 0) return NOFIT;
            e = std::min(n + p, last + (R - 16 * k) + 1);
            if (16 * (k + 1) >= R) break;
            if (s >= e) return NOFIT;
        }
        const int from = std::max(s, p);
        if (p > e || from >= e) return NOFIT;
        best = from;
        for (int c = from; c < e; c++)
            if (T[c] < T[best]) best = c;
        return T[best] > beta ? NOFIT : T[best] * w;
    }

    int secondbest(int readlen) {
        const int vb = T[best], b = hx == 0 ? 1 : hx, rho = std::max((vb - (ho - hx)) / b, readlen / 2);
        int lo = std::max(best - rho, s), hi = std::min(best + rho, e - 1);
        while (lo > s && T[lo] <= T[lo - 1]) lo--;
        while (hi < e - 1 && T[hi] <= T[hi + 1]) hi++;
        int c2 = s, m2 = T[s];
        for (int c = s; c < e; c++)
            if ((c < lo || c > hi) && T[c] < m2) c2 = c, m2 = T[c];
        if (c2 == s || c2 == e || 2 * std::abs(m2 - vb) > ho + hx * std::abs(c2 - best)) return NOFIT;
        second = c2;
        return m2 * w;
    }
};

// Every kernel against the model; align2 (not modelled) against the plain kernel.
void agreewithmodel(findamate::kernel k) {
    std::mt19937 rng(16);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const uint8_t BASES[4] = {1, 2, 4, 8};
    findamate fm(1200, 40, 6, 0), fk(1200, 40, 6, 0), plain(1200, 40, 6, 0);
    fm.usekernel(k);
    fk.usekernel(k);
    plain.usekernel(findamate::PLAIN);
    int found2 = 0;
    int found = 0, seconds = 0;
    for (int round = 0; round < 600; round++) {
        const int L = pick(16, 200), scale = pick(1, 6), go = pick(10, 60), ge = pick(2, 12);
        const int reward = pick(0, 1) * pick(1, 8);
        std::vector<uint8_t> read(L);
        std::vector<int> mism(L);
        for (int j = 0; j < L; j++) {
            read[j] = pick(0, 40) == 0 ? 15 : BASES[pick(0, 3)];
            mism[j] = pick(2, 40);
        }
        rescueread rd(read, mism, scale, go, ge, reward);
        // a window of random bases with a mutated copy of the read, runs of
        // code 0 (sequence separators) and the odd N
        const int n = pick(L / 2, 1000);
        std::vector<uint8_t> win(n + 64, 0);
        for (int j = 0; j < n; j++) win[j] = pick(0, 60) == 0 ? 15 : BASES[pick(0, 3)];
        if (pick(0, 3) != 0 && n > L) {
            int at = pick(0, n - L);
            for (int j = 0; j < L && at < n; j++) {
                const int r = pick(0, 30);
                if (r == 0) continue;  // read base without reference base
                if (r == 1) at++;      // reference base without read base
                if (at < n) win[at++] = r == 2 ? BASES[pick(0, 3)] : read[j] == 15 ? 1 : read[j];
            }
        }
        if (pick(0, 4) == 0) std::fill(win.begin(), win.begin() + pick(0, n / 3), 0);
        if (pick(0, 4) == 0) std::fill(win.begin() + pick(n / 2, n), win.begin() + n, 0);
        std::vector<uint8_t> sc(n), gc(n);
        const bool tables = pick(0, 1);
        for (int j = 0; j < n; j++) {
            sc[j] = (uint8_t)pick(0, 80);
            gc[j] = (uint8_t)std::min(255, sc[j] + pick(0, 60));
        }
        const bool reverse = pick(0, 1), split = pick(0, 1), chimera = pick(0, 1);
        const int budget = pick(0, 5) == 0 ? pick(-20, 100) : pick(100, 1600);
        fm.setsplitcosts(chimera, 100, 200, 70);
        findamate fs(1200, go, ge, reward);
        fs.usekernel(k);
        fs.setsplitcosts(chimera, 100, 200, 70);
        rescuemodel model;
        int got, want;
        const uint8_t *scp = tables ? sc.data() : nullptr, *gcp = tables ? gc.data() : nullptr;
        if (split) {
            const int m = (reward == 0 && chimera) ? 6 : reward;
            int ins = std::max(1, (int)((double)((float)(ge + m) / (float)scale) + 0.5));
            if (chimera && ins == rd.nw.gapExtendScaled) ins++;
            got = fs.align_splitendz(reverse, rd.nw, false, win.data(), n, scp, gcp, budget);
            want = model.align(rd.nw, win.data(), n, reverse, scp, gcp, budget, ins);
            for (int r = 0; r < L; r++) {
                ASSERT_EQ(fs.rowbest[r], model.rowbest[r]) << "round " << round << " row " << r;
                ASSERT_EQ(fs.rowbestcol[r], model.rowcol[r]) << "round " << round << " row " << r;
            }
        } else {
            got = fm.align(reverse, rd.nw, win.data(), n, scp, gcp, budget);
            want = model.align(rd.nw, win.data(), n, reverse, scp, gcp, budget, rd.nw.gapExtendRewardScaled);
        }
        if (k != findamate::PLAIN) {
            const uint8_t *table = tables ? sc.data() : nullptr;
            const int a = fk.align2(reverse, rd.nw, win.data(), n, table, budget);
            ASSERT_EQ(a, plain.align2(reverse, rd.nw, win.data(), n, table, budget)) << "round " << round;
            ASSERT_EQ(fk.startcol, plain.startcol) << "round " << round;
            ASSERT_EQ(fk.endcol, plain.endcol) << "round " << round;
            for (int c = fk.startcol; c < fk.endcol; c++) ASSERT_EQ(fk.bottom[c], plain.bottom[c]) << round << " " << c;
            if (a != findamate::NOFIT2) {
                found2++;
                ASSERT_EQ(fk.endoffset(), plain.endoffset()) << "round " << round;
            }
        }
        findamate &f = split ? fs : fm;
        ASSERT_EQ(got, want) << "round " << round;
        if (want == findamate::NOFIT) continue;
        found++;
        // the column range after the last stripe, end by end
        ASSERT_EQ(f.startcol, model.s) << "round " << round;
        ASSERT_EQ(f.endcol, model.e) << "round " << round;
        ASSERT_EQ(f.endoffset(), model.best - model.p) << "round " << round;
        const int sb = f.secondbest();
        ASSERT_EQ(sb, model.secondbest(L)) << "round " << round;
        if (sb != findamate::NOFIT) {
            seconds++;
            ASSERT_EQ(f.secondoffset(), model.second - model.p) << "round " << round;
        }
    }
    // the table exercised both outcomes of both questions
    EXPECT_GT(found, 100);
    EXPECT_LT(found, 600);
    EXPECT_GT(seconds, 10);
    if (k != findamate::PLAIN) {
        EXPECT_GT(found2, 50);
    }
}

TEST(Findamate, RescueAlignersAgreeWithTheModel) { agreewithmodel(findamate::PLAIN); }

TEST(Findamate, Avx2KernelAgreesWithTheModel) {
    if (findamate::bestkernel() < findamate::AVX2) GTEST_SKIP() << "this machine has no AVX2: kernel not tested";
    agreewithmodel(findamate::AVX2);
}

// Phred-30 read codes of bases.
std::vector<uint8_t> codes4(const std::string &bases) {
    std::vector<uint8_t> c;
    for (char b : bases) c.push_back((uint8_t)fixtureCode(b));
    return c;
}

TEST(Findamate, RescueEndsBudgetsAndWindows) {
    const std::string read = randomBases(100, 3);
    rescueread rd(codes4(read), std::vector<int>(100, 30), 1, 40, 6, 0);
    findamate fm(400, 40, 6, 0);
    // a perfect copy at window index 50: R = 112, p = 12, the end column 12 past the last base
    std::vector<uint8_t> win = codes4(randomBases(50, 9) + read + randomBases(150, 11));
    win.resize(win.size() + 64, 0);
    EXPECT_EQ(fm.align(false, rd.nw, win.data(), 300, nullptr, nullptr, 300), 0);
    EXPECT_EQ(fm.endoffset(), 149);
    EXPECT_EQ(fm.bestend, 161);
    // the same against the reverse complement, counted from the window's right end
    std::vector<uint8_t> rc = codes4(randomBases(150, 11) + reverseComplement(read) + randomBases(50, 9));
    rc.resize(rc.size() + 64, 0);
    EXPECT_EQ(fm.align(true, rd.nw, rc.data(), 300, nullptr, nullptr, 300), 0);
    EXPECT_EQ(fm.endoffset(), 149);
    // the budget is scaled and capped at 254: scale 1 keeps 254, scale 2 gives 150
    EXPECT_EQ(fm.align(false, rd.nw, win.data(), 300, nullptr, nullptr, 300), 0);
    EXPECT_EQ(fm.beta, 254);
    rescueread rd2(codes4(read), std::vector<int>(100, 30), 2, 40, 6, 0);
    EXPECT_EQ(fm.align(false, rd2.nw, win.data(), 300, nullptr, nullptr, 300), 0);
    EXPECT_EQ(fm.beta, 150);
    // nine mismatches (270) exceed what a byte can hold at scale 1; eight fit
    std::vector<uint8_t> mism = win;
    for (int i = 0; i < 8; i++) mism[50 + 5 + 11 * i] = (uint8_t)complement4(mism[50 + 5 + 11 * i]);
    EXPECT_EQ(fm.align(false, rd.nw, mism.data(), 300, nullptr, nullptr, 1000), 240);
    mism[50 + 5 + 11 * 8] = (uint8_t)complement4(mism[50 + 5 + 11 * 8]);
    EXPECT_EQ(fm.align(false, rd.nw, mism.data(), 300, nullptr, nullptr, 1000), findamate::NOFIT);
    // leading code-0 columns are skipped; a window of code 0 only holds nothing
    std::vector<uint8_t> lead = win;
    std::fill(lead.begin(), lead.begin() + 40, 0);
    EXPECT_EQ(fm.align(false, rd.nw, lead.data(), 300, nullptr, nullptr, 300), 0);
    EXPECT_EQ(fm.endoffset(), 149);
    std::vector<uint8_t> none(400, 0);
    EXPECT_EQ(fm.align(false, rd.nw, none.data(), 300, nullptr, nullptr, 300), findamate::NOFIT);
    // a second copy 150 bases on, two mismatches worse, is the second best end
    std::vector<uint8_t> two = codes4(randomBases(50, 9) + read + randomBases(50, 12) + read + randomBases(50, 13));
    two.resize(two.size() + 64, 0);
    two[200 + 10] = complement4(two[200 + 10]);
    two[200 + 60] = complement4(two[200 + 60]);
    EXPECT_EQ(fm.align(false, rd.nw, two.data(), 350, nullptr, nullptr, 300), 0);
    EXPECT_EQ(fm.endoffset(), 149);
    EXPECT_EQ(fm.secondbest(), 60);
    EXPECT_EQ(fm.secondoffset(), 299);
    // a window longer than the object holds is an internal error
    std::vector<uint8_t> big(2000, 1);
    EXPECT_EXIT(fm.align(false, rd.nw, big.data(), 1000, nullptr, nullptr, 300), ::testing::ExitedWithCode(255),
                "tgtlen <= ncols - 32");
}

TEST(Findamate, RowBestColumnsBeyond65536) {
    // per-row best columns of windows longer than 16 bits can count
    const std::string read = randomBases(100, 21);
    rescueread rd(codes4(read), std::vector<int>(100, 30), 1, 40, 6, 0);
    const int n = 70000, at = 66000;
    std::vector<uint8_t> win = codes4(randomBases(n, 22));
    std::vector<uint8_t> copy = codes4(read);
    std::copy(copy.begin(), copy.end(), win.begin() + at);
    win.resize(n + 64, 0);
    findamate fm(n, 40, 6, 0);
    EXPECT_EQ(fm.align_splitendz(false, rd.nw, false, win.data(), n, nullptr, nullptr, 300), 0);
    EXPECT_EQ(fm.endoffset(), at + 99);
    for (int r = 40; r < 100; r++) {
        EXPECT_EQ(fm.rowbest[r], 0) << r;
        EXPECT_EQ(fm.rowbestcol[r], at + r) << r;
    }
}


TEST(Findamate, BestSplitDividesAReadBetweenTwoWindows) {
    // the read's first 30 bases lie in window A, the other 70 (as their
    // reverse complement) in window B; B aligns the read's reverse complement
    const std::string read = randomBases(100, 31);
    rescueread fwd(codes4(read), std::vector<int>(100, 30), 1, 40, 6, 0);
    rescueread rc(codes4(reverseComplement(read)), std::vector<int>(100, 30), 1, 40, 6, 0);
    auto window = [](const std::string &bases) {
        std::vector<uint8_t> w = codes4(bases);
        w.resize(w.size() + 64, 0);
        return w;
    };
    const int n = 300;
    findamate A(n, 40, 6, 0), B(n, 40, 6, 0);
    int16_t pieces[2];
    const std::vector<uint8_t> wa = window(randomBases(120, 32) + read.substr(0, 30) + randomBases(n - 150, 33));
    const std::vector<uint8_t> wb =
        window(randomBases(40, 34) + reverseComplement(read.substr(30)) + randomBases(n - 110, 35));
    EXPECT_EQ(A.align_splitendz(false, fwd.nw, false, wa.data(), n, nullptr, nullptr, 300), findamate::NOFIT);
    // (B holds the whole read too, its other 30 bases as read gaps: worse than a division)
    EXPECT_GT(B.align_splitendz(false, rc.nw, true, wb.data(), n, nullptr, nullptr, 300), 80);
    EXPECT_EQ(A.bestsplit(B, pieces), 80);  // both pieces perfect, the division costs 80
    EXPECT_EQ(A.splitpoint, 30);
    EXPECT_EQ(pieces[0], 0);
    EXPECT_EQ(pieces[1], 0);
    EXPECT_EQ(A.rowbestcol[29], 149);            // the read's base 29 in window A
    EXPECT_EQ(B.rowbestcol[100 - 1 - 30], 109);  // its base 30 in window B

    // the whole read in B: split 0, no division cost; in A: split 100
    const std::vector<uint8_t> whole = window(randomBases(60, 36) + reverseComplement(read) + randomBases(n - 160, 37));
    EXPECT_EQ(B.align_splitendz(false, rc.nw, true, whole.data(), n, nullptr, nullptr, 300), 0);
    EXPECT_EQ(A.bestsplit(B, pieces), 0);
    EXPECT_EQ(A.splitpoint, 0);
    EXPECT_EQ(pieces[0], 0);
    const std::vector<uint8_t> wholea = window(randomBases(60, 38) + read + randomBases(n - 160, 39));
    EXPECT_EQ(A.align_splitendz(false, fwd.nw, false, wholea.data(), n, nullptr, nullptr, 300), 0);
    B.clearrows(100);
    EXPECT_EQ(A.bestsplit(B, pieces), 0);
    EXPECT_EQ(A.splitpoint, 100);
    EXPECT_EQ(pieces[1], 0);

    // a piece beyond the budget divides nothing
    std::vector<uint8_t> bad = wb;
    for (int i = 0; i < 9; i++) bad[40 + 3 + 7 * i] = complement4(bad[40 + 3 + 7 * i]);
    EXPECT_EQ(A.align_splitendz(false, fwd.nw, false, wa.data(), n, nullptr, nullptr, 200), findamate::NOFIT);
    EXPECT_EQ(B.align_splitendz(false, rc.nw, true, bad.data(), n, nullptr, nullptr, 200), findamate::NOFIT);
    EXPECT_EQ(A.bestsplit(B, pieces), findamate::NOFIT);
}

TEST(Findamate, BestClipOfAMateAlignedInPart) {
    // A mate whose first 60 rows lie at window index 50 and whose rest is not
    // there: the best clipped form ends at row 59; a whole copy stays whole;
    // a clip reaching the window's end is unusable.
    const std::string read = randomBases(100, 31);
    rescueread rd(codes4(read), std::vector<int>(100, 30), 1, 40, 6, 0);
    findamate fm(400, 40, 6, 0);
    fm.setsplitcosts(true, 0, 0, 70);
    std::vector<uint8_t> part = codes4(randomBases(50, 32) + read.substr(0, 60) + randomBases(190, 33));
    part.resize(part.size() + 64, 0);
    EXPECT_EQ(fm.align_splitendz(false, rd.nw, true, part.data(), 300, nullptr, nullptr, 300), findamate::NOFIT);
    alignmentref link;
    EXPECT_EQ(fm.bestclip(link), 1);
    EXPECT_EQ(link.cliprow, 59);
    EXPECT_EQ(link.aligned, 0);
    EXPECT_EQ(link.value, 50 + 59);
    EXPECT_EQ(link.total, (100 - 59) * 6 + 40);  // a gap over the rows left

    std::vector<uint8_t> whole = codes4(randomBases(50, 32) + read + randomBases(150, 33));
    whole.resize(whole.size() + 64, 0);
    EXPECT_EQ(fm.align_splitendz(false, rd.nw, true, whole.data(), 300, nullptr, nullptr, 300), 0);
    EXPECT_EQ(fm.bestclip(link), 0);
    EXPECT_EQ(link.cliprow, 99);

    std::vector<uint8_t> atend = codes4(randomBases(50, 32) + read.substr(0, 60));
    atend.resize(atend.size() + 64, 0);
    fm.align_splitendz(false, rd.nw, true, atend.data(), 110, nullptr, nullptr, 300);
    EXPECT_EQ(fm.bestclip(link), 2);
}

TEST(Findamate, BestClipTotalsBeyond16Bits) {
    // A long mate clipped early under a large gap extension: the clip's cost
    // (601 rows at 200) is far beyond what 16 bits hold.
    const std::string read = randomBases(900, 41);
    rescueread rd(codes4(read), std::vector<int>(900, 30), 1, 40, 200, 0);
    findamate fm(1400, 40, 200, 0);
    fm.setsplitcosts(true, 0, 0, 70);
    std::vector<uint8_t> win = codes4(randomBases(50, 42) + read.substr(0, 300) + randomBases(950, 43));
    win[350] = complement4(codes4(read.substr(300, 1))[0]);  // the copy ends with a mismatch
    win.resize(win.size() + 64, 0);
    fm.align_splitendz(false, rd.nw, true, win.data(), 1300, nullptr, nullptr, 300);
    alignmentref link;
    EXPECT_EQ(fm.bestclip(link), 1);
    EXPECT_EQ(link.cliprow, 299);
    EXPECT_EQ(link.total, (900 - 299) * 200 + 40);
    EXPECT_EQ(link.value, 50 + 299);
}

}  // namespace
