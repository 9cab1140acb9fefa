#include "align/detail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

uint8_t code4(char c) {
    switch (c) {
    case 'A': return 1;
    case 'C': return 2;
    case 'G': return 4;
    case 'T': return 8;
    case 'N': return 15;
    default: return 0;
    }
}

// A read of the given bases: the matching base costs 0, any other single base
// `mismatch`, an N in the reference 6 and code 0 (outside the reference) 255.
struct testread {
    std::vector<uint8_t> pen[16];
    std::vector<int64_t> minpen;
    dpread view;
    testread(const std::string &bases, int mismatch = 30, bool reverse = false) {
        size_t n = bases.size();
        for (int c = 0; c < 16; c++) {
            pen[c].assign(n, 0);
            for (size_t j = 0; j < n; j++) {
                uint8_t b = code4(bases[j]);
                if (c == 0) pen[c][j] = 255;
                else if (c == 15) pen[c][j] = 6;
                else pen[c][j] = (c & b) ? 0 : (uint8_t)mismatch;
            }
            view.pen[c] = pen[c].data();
        }
        minpen.assign(n, 0);
        view.minpen = minpen.data();
        view.length = (int)n;
        view.reverse = reverse;
    }
};

std::vector<uint8_t> window(const std::string &ref) {
    std::vector<uint8_t> w;
    for (char c : ref) w.push_back(code4(c));
    return w;
}

const std::string REF = "TTGACCTAGGCATCGATCGGATTACAGGCTAGCTTAGCCGATAGGCTTACGATCGGCTA";

struct dpcase {
    const char *name;
    std::string read;
    int32_t penalty;
    std::string trans;
    int startrow;
    int refspan;
    bool gapped;
};

TEST(DetailedAlignment, Cases) {
    // read cut from REF at 10..39 with edits
    std::string exact = REF.substr(10, 30);
    std::string mism = exact;
    mism[15] = mism[15] == 'A' ? 'C' : 'A';
    std::string del = REF.substr(10, 15) + REF.substr(26, 15);  // lacks reference base 25
    std::string ins = REF.substr(10, 15) + "G" + REF.substr(25, 15);
    const dpcase cases[] = {
        {"exact", exact, 0, std::string(30, '|'), 10, 30, false},
        {"mismatch", mism, 30, std::string(15, '|') + " " + std::string(14, '|'), 10, 30, false},
        {"deletion", del, 46, std::string(15, '|') + "-" + std::string(15, '|'), 10, 31, true},
        {"insertion", ins, 46, std::string(15, '|') + "+" + std::string(15, '|'), 10, 30, true},
    };
    dpcosts costs;  // -g 40 -x 6
    dpwork w;
    std::vector<uint8_t> win = window(REF);
    for (const dpcase &c : cases) {
        testread rd(c.read);
        int32_t pen = w.detaildp(rd.view, costs, win.data(), (int)win.size(), 0, (int)c.read.size());
        std::string t;
        bool gapped = w.detailtrace(rd.view, t, 0, (int)c.read.size(), win.data());
        EXPECT_EQ(pen, c.penalty) << c.name;
        EXPECT_EQ(t, c.trans) << c.name;
        EXPECT_EQ(w.startrow(), c.startrow) << c.name;
        EXPECT_EQ(w.endrow() - w.startrow(), c.refspan) << c.name;
        EXPECT_EQ(gapped, c.gapped) << c.name;
        EXPECT_FALSE(w.wide()) << c.name;
    }
}

TEST(DetailedAlignment, ColumnClasses) {
    EXPECT_EQ(transcriptcode(2, 1), '|');
    EXPECT_EQ(transcriptcode(3, 1), '1');
    EXPECT_EQ(transcriptcode(5, 1), '1');
    EXPECT_EQ(transcriptcode(6, 15), '2');
    EXPECT_EQ(transcriptcode(6, 1), '3');
    EXPECT_EQ(transcriptcode(26, 1), '9');
    EXPECT_EQ(transcriptcode(27, 1), ' ');
    // a reference N against a read base with penalty 6 is written '2'
    std::string ref = "GGGGACGTANGTACGTTTTT";
    std::vector<uint8_t> win = window(ref);
    testread rd("ACGTACGTACG");
    dpwork w;
    EXPECT_EQ(w.detaildp(rd.view, dpcosts(), win.data(), (int)win.size(), 0, 11), 6);
    std::string t;
    w.detailtrace(rd.view, t, 0, 11, win.data());
    EXPECT_EQ(t, "|||||2|||||");
}

TEST(DetailedAlignment, SubSpanOfTheRead) {
    std::string read = "NNNNN" + REF.substr(20, 20);  // align only positions 5..24
    testread rd(read);
    std::vector<uint8_t> win = window(REF);
    dpwork w;
    EXPECT_EQ(w.detaildp(rd.view, dpcosts(), win.data(), (int)win.size(), 5, 20), 0);
    std::string t;
    w.detailtrace(rd.view, t, 5, 20, win.data());
    EXPECT_EQ(t, std::string(20, '|'));
    EXPECT_EQ(w.startrow(), 20);
}

TEST(DetailedAlignment, EqualRowsResolveByOrientation) {
    std::string ref = "TTTTACGTACGTACGTTTTT";  // ACGT twice in a row: ties at rows 4 and 8
    std::vector<uint8_t> win = window(ref);
    dpwork w;
    testread fwd("ACGTACGT", 30, false), rev("ACGTACGT", 30, true);
    w.detaildp(fwd.view, dpcosts(), win.data(), (int)win.size(), 0, 8);
    EXPECT_EQ(w.startrow(), 8);
    w.detaildp(rev.view, dpcosts(), win.data(), (int)win.size(), 0, 8);
    EXPECT_EQ(w.startrow(), 4);
}

// With a match reward an inserted base costs more than a deleted one: a
// deletion (40 + 6) beats a gapless alignment with one mismatch of 47, which
// is still cheaper than any insertion (40 + 6 + 3).
TEST(DetailedAlignment, DeletionCheaperThanGaplessWithReward) {
    const std::string head = REF.substr(0, 20);
    std::vector<uint8_t> win = window(head + "TG" + "CCCC");
    testread rd(head + "G", 47);
    dpwork w;
    const dpcosts reward{40, 6, 3};
    EXPECT_EQ(w.detaildp(rd.view, reward, win.data(), 22, 0, 21), 46);
    std::string t;
    EXPECT_TRUE(w.detailtrace(rd.view, t, 0, 21, win.data()));
    EXPECT_EQ(t, std::string(20, '|') + "-|");
    EXPECT_EQ(w.startrow(), 0);
    EXPECT_EQ(w.endrow(), 22);
}

TEST(DetailedAlignment, EmptyWindowHasNoAlignment) {
    testread rd("ACGT");
    dpwork w;
    uint8_t none = 0;
    EXPECT_EQ(w.detaildp(rd.view, dpcosts(), &none, 0, 0, 4), DP_NOALIGN);
}

// Large gap costs on a long read push scores below the 16-bit range: the
// alignment switches to 32-bit cells and the score and transcript stay exact.
TEST(DetailedAlignment, LargeCostsUseWideCells) {
    std::string ref;
    uint32_t x = 12345;
    for (int i = 0; i < 700; i++) {
        x = x * 1103515245u + 12345u;
        ref.push_back("ACGT"[(x >> 16) & 3]);
    }
    std::string read = ref.substr(100, 200) + ref.substr(301, 299);  // deletion of base 300
    dpcosts big{255, 200, 0};
    testread rd(read, 60);
    std::vector<uint8_t> win = window(ref);
    dpwork w;
    int32_t pen = w.detaildp(rd.view, big, win.data(), (int)win.size(), 0, (int)read.size());
    EXPECT_TRUE(w.wide());
    std::string t;
    EXPECT_TRUE(w.detailtrace(rd.view, t, 0, (int)read.size(), win.data()));
    EXPECT_EQ(pen, 455);
    EXPECT_EQ(t, std::string(200, '|') + "-" + std::string(299, '|'));
    EXPECT_EQ(w.startrow(), 100);
    EXPECT_EQ(w.endrow(), 600);

    // the 32-bit variant agrees with the 16-bit one where both apply
    std::string small = ref.substr(50, 40);
    small[7] = small[7] == 'A' ? 'G' : 'A';
    testread rs(small);
    dpwork narrow, wide;
    wide.forcewide(true);
    std::string t16, t32;
    EXPECT_EQ(narrow.detaildp(rs.view, dpcosts(), win.data(), 200, 0, 40),
              wide.detaildp(rs.view, dpcosts(), win.data(), 200, 0, 40));
    narrow.detailtrace(rs.view, t16, 0, 40, win.data());
    wide.detailtrace(rs.view, t32, 0, 40, win.data());
    EXPECT_EQ(t16, t32);
    EXPECT_EQ(narrow.startrow(), wide.startrow());
}


// The band gives exactly what the full matrix gives: penalty, start and end
// rows, transcript and gap flag, on reads with mismatches, insertions and
// deletions against plain and repetitive references (many equal alignments),
// for both orientations, several cost settings, and estimates that are right,
// too low (the band must widen) or absent.
TEST(DetailedAlignment, BandEqualsFullMatrix) {
    uint32_t x = 99;
    auto rnd = [&](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    const dpcosts costsets[] = {{40, 6, 0}, {10, 1, 0}, {40, 6, 3}, {255, 200, 0}, {0, 1, 0}};
    int compared = 0, narrowed = 0;
    dpwork band, full;
    full.forcefull(true);
    for (int trial = 0; trial < 600; trial++) {
        const int L = 20 + (int)rnd(140);
        const int kind = trial % 3;  // random, dinucleotide repeat, homopolymer runs
        std::string ref;
        for (int i = 0; i < L + 60; i++)
            ref.push_back(kind == 0 ? "ACGT"[rnd(4)] : kind == 1 ? "AC"[i & 1] : "AAAAT"[(i / 7) % 5]);
        std::string read = ref.substr(20, (size_t)L);
        for (int e = (int)rnd(6); e > 0; e--) {
            size_t p = rnd((uint32_t)read.size());
            switch (rnd(3)) {
            case 0: read[p] = "ACGTN"[rnd(5)]; break;
            case 1: read.insert(p, 1 + rnd(3), "ACGT"[rnd(4)]); break;
            default: read.erase(p, std::min<size_t>(1 + rnd(3), read.size() - p - 1)); break;
            }
        }
        const int span = (int)read.size();
        const int wlen = std::min<int>((int)ref.size() - 15, span + (int)rnd(12) + 1);
        const dpcosts &c = costsets[trial % 5];
        testread rd(read, 10 + (int)rnd(40), rnd(2) == 1);
        std::vector<uint8_t> win = window(ref.substr(15));
        const int64_t estimates[] = {-1, 0, 30};
        int32_t want = full.detaildp(rd.view, c, win.data(), wlen, 0, span);
        std::string tf, tb;
        bool gf = full.detailtrace(rd.view, tf, 0, span, win.data());
        int64_t est = estimates[trial % 3];
        int32_t got = band.detaildp(rd.view, c, win.data(), wlen, 0, span, est);
        bool gb = band.detailtrace(rd.view, tb, 0, span, win.data());
        ASSERT_EQ(got, want) << "trial " << trial;
        ASSERT_EQ(band.startrow(), full.startrow()) << "trial " << trial;
        ASSERT_EQ(band.endrow(), full.endrow()) << "trial " << trial;
        ASSERT_EQ(tb, tf) << "trial " << trial;
        ASSERT_EQ(gb, gf) << "trial " << trial;
        compared++;
        if (band.bandhigh() - band.bandlow() < full.bandhigh() - full.bandlow()) narrowed++;
    }
    EXPECT_EQ(compared, 600);
    // the band is really narrower on most of them, and too low estimates widened it
    EXPECT_GT(narrowed, 300);
    EXPECT_GT(band.widened(), 0);
}

}  // namespace

namespace {

// The dynamic program in its plain form: the whole (wlen + 1) x (span + 1)
// matrix row by row, the band's cells only, border row and column written in
// full. The work object must give the same cells, start row, penalty and
// traceback on the band it chose.
template <typename T> struct plaindp {
    int n = 0, span = 0, startrow = 0, endrow = 0;
    std::vector<T> m;  // (score, traceback) pairs, row-major
    T *cell(int r, int i) { return m.data() + 2 * ((size_t)r * (span + 1) + i); }

    int32_t run(const dpread &rd, const dpcosts &costs, const uint8_t *window, int wlen, int first, int sp, int dlo,
                int dhi) {
        n = wlen;
        span = sp;
        m.assign((size_t)(n + 1) * (span + 1) * 2, 0);
        std::vector<int32_t> vg((size_t)span * 2 + 2);
        const T G = (T)costs.gapOpen, X = (T)costs.gapExtend, XR = (T)(costs.gapExtend + costs.matchReward);
        const T inf = sizeof(T) == 2 ? (T)-16384 : (T) - (1 << 29);
        for (int r = 0; r <= n; r++) cell(r, span)[0] = 0, cell(r, span)[1] = 0;
        for (int i = 0; i < span; i++) {
            cell(n, i)[0] = (T)(-G - XR * (span - i));
            cell(n, i)[1] = (T)(span - i);
            vg[2 * i] = inf;
            vg[2 * i + 1] = 0;
        }
        for (int r = n - 1; r >= 0; r--) {
            const int ilo = std::max(0, r - dhi), ihi = std::min(span - 1, r - dlo);
            const uint8_t *pr = rd.pen[window[r] & 15] + first;
            T hs = ihi == span - 1 ? (T)(-G - XR) : inf;
            T hl = 1;
            for (int i = ihi; i >= ilo; i--) {
                T score = (T)(cell(r + 1, i + 1)[0] - pr[i]);
                T tb = 0;
                const T vs = (T)vg[2 * i], vl = (T)vg[2 * i + 1];
                if (vs >= score) score = vs, tb = (T)-vl;
                if (hs >= score) score = hs, tb = hl;
                cell(r, i)[0] = score;
                cell(r, i)[1] = tb;
                const T open = (T)(score - G);
                if (open < hs) hs = (T)(hs - XR), hl = (T)(hl + 1);
                else hs = (T)(open - XR), hl = 1;
                if (open < vs) vg[2 * i] = vs - X, vg[2 * i + 1] = vl + 1;
                else vg[2 * i] = open - X, vg[2 * i + 1] = 1;
            }
        }
        const int rlo = std::max(0, dlo), rhi = std::min(n - 1, dhi);
        int best = rhi;
        T bestv = cell(rhi, 0)[0];
        for (int r = rhi - 1; r >= rlo; r--) {
            T v = cell(r, 0)[0];
            if (v > bestv || (v == bestv && rd.reverse)) best = r, bestv = v;
        }
        startrow = best;
        return -(int32_t)bestv;
    }

    bool trace(const dpread &rd, std::string &trans, int first, const uint8_t *window) {
        trans.clear();
        bool gapped = false;
        int r = startrow, i = 0;
        while (i < span) {
            if (r >= n) {
                trans.append((size_t)(span - i), '+');
                gapped = true;
                break;
            }
            int tb = cell(r, i)[1];
            if (tb > 0) {
                trans.append((size_t)tb, '+');
                i += tb;
                gapped = true;
            } else if (tb < 0) {
                trans.append((size_t)-tb, '-');
                r -= tb;
                gapped = true;
            } else {
                int p = (int)cell(r + 1, i + 1)[0] - (int)cell(r, i)[0] +
                        (int)rd.minpen[(size_t)(first + i) * rd.minpenStride];
                trans.push_back(transcriptcode(p, window[r] & 15));
                r++;
                i++;
            }
        }
        endrow = r;
        return gapped;
    }
};

// A read with random penalties: each position has a base; codes holding it
// cost 0 or 1, others a quality-like 3..80, N 0..12, code 0 255; the smallest
// penalties are random too (they only shift the transcript classes): 0..8,
// or with lowmin mostly 0 and 1 and now and then 2 or 3, so that runs of
// matching columns are broken by single columns just at the class boundary.
struct randomread {
    std::vector<uint8_t> pen[16];
    std::vector<int64_t> minpen;
    dpread view;
    randomread(const std::string &bases, uint32_t &x, bool reverse, int stride, bool lowmin = false) {
        auto rnd = [&](uint32_t k) {
            x = x * 1103515245u + 12345u;
            return (x >> 8) % k;
        };
        const size_t n = bases.size();
        for (int c = 0; c < 16; c++) pen[c].assign(n, 0);
        for (size_t j = 0; j < n; j++) {
            const uint8_t b = code4(bases[j]);
            const uint8_t q = (uint8_t)(3 + rnd(78));
            for (int c = 0; c < 16; c++)
                pen[c][j] = c == 0 ? 255 : c == 15 ? (uint8_t)rnd(13) : (c & b) ? (uint8_t)(rnd(16) / 14) : q;
        }
        for (int c = 0; c < 16; c++) view.pen[c] = pen[c].data();
        minpen.assign(n * (size_t)stride, 0);
        for (int64_t &v : minpen) {
            if (!lowmin) {
                v = (int64_t)rnd(9);
                continue;
            }
            const uint32_t k = rnd(48);
            v = k < 2 ? 3 : k < 4 ? 2 : k & 1;
        }
        view.minpen = minpen.data();
        view.minpenStride = stride;
        view.length = (int)n;
        view.reverse = reverse;
    }
};

template <typename T> void compareplain(const dpwork &w, const dpread &rd, const dpcosts &c,
                                        const std::vector<uint8_t> &win, int wlen, int first, int span, int32_t pen,
                                        const std::string &trans, bool gapped, const std::string &what) {
    plaindp<T> ref;
    const int dlo = w.bandlow(), dhi = w.bandhigh();
    ASSERT_EQ(ref.run(rd, c, win.data(), wlen, first, span, dlo, dhi), pen) << what;
    ASSERT_EQ(w.startrow(), ref.startrow) << what;
    for (int r = 0; r <= wlen && !w.gapless(); r++)
        for (int i = std::max(0, r - dhi); i <= std::min(span, r - dlo); i++) {
            ASSERT_EQ(w.cellscore(r, i), (int32_t)ref.cell(r, i)[0]) << what << " cell " << r << "," << i;
            if (r < wlen && i < span) {
                ASSERT_EQ(w.celltrace(r, i), (int32_t)ref.cell(r, i)[1]) << what << " cell " << r << "," << i;
            }
        }
    std::string t;
    ASSERT_EQ(ref.trace(rd, t, first, win.data()), gapped) << what;
    ASSERT_EQ(trans, t) << what;
    ASSERT_EQ(w.endrow(), ref.endrow) << what;
}

// Runs the work objects in turn (trial % count) against the plain program on
// random reads (lengths 1 to 300, parts of reads), windows with edits, Ns and
// bases outside the reference, qualities, gap costs (16- and 32-bit cells),
// orientations and estimates: every band cell, the penalty, start and end
// rows, transcript and gap flag. Counts the 32-bit, gapped and gapless cases.
void againstplain(dpwork *ways, int count, int trials, uint32_t x, int &wide, int &gappedn, int &gaplessn) {
    auto rnd = [&](uint32_t k) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % k;
    };
    const dpcosts costsets[] = {{40, 6, 0}, {10, 1, 0}, {40, 6, 3}, {255, 200, 0}, {0, 1, 0}, {25, 3, 2}, {60, 12, 0}};
    wide = gappedn = gaplessn = 0;
    for (int trial = 0; trial < trials; trial++) {
        const int L = trial < 60 ? 1 + trial : 1 + (int)rnd(trial % 10 == 0 ? 300 : 160);
        std::string ref;
        for (int i = 0; i < L + 80; i++) ref.push_back("ACGT"[rnd(4)]);
        const int lead = (int)rnd(20);
        std::string read = ref.substr((size_t)lead + 10, (size_t)L);
        for (int e = (int)rnd(5); e > 0 && read.size() > 1; e--) {
            size_t p = rnd((uint32_t)read.size());
            switch (rnd(4)) {
            case 0:
            case 1: read[p] = "ACGTN"[rnd(5)]; break;
            case 2: read.insert(p, 1 + rnd(4), "ACGT"[rnd(4)]); break;
            default: read.erase(p, std::min<size_t>(1 + rnd(4), read.size() - p - 1)); break;
            }
        }
        if (read.empty()) read = "A";
        std::vector<uint8_t> win = window(ref.substr(10));
        for (int e = (int)rnd(3); e > 0; e--) win[rnd((uint32_t)win.size())] = rnd(2) ? 15 : 0;
        randomread rd(read, x, rnd(2) == 1, 1 + (int)rnd(2), trial % 4 == 3);
        const int len = (int)read.size();
        const int first = len > 4 && rnd(4) == 0 ? (int)rnd((uint32_t)len / 2) : 0;
        const int span = len - first - (first > 0 ? (int)rnd((uint32_t)(len - first)) : 0);
        const int wlen = std::min<int>((int)win.size(), std::max(1, span + lead + (int)rnd(8) - 3));
        const dpcosts &c = costsets[rnd(7)];
        const int64_t estimates[] = {-1, 0, (int64_t)rnd(200)};
        dpwork &w = ways[trial % count];
        w.forcewide(trial % 11 == 0);
        const int32_t pen = w.detaildp(rd.view, c, win.data(), wlen, first, span, estimates[rnd(3)]);
        std::string trans;
        const bool gapped = w.detailtrace(rd.view, trans, first, span, win.data());
        const std::string what = "trial " + std::to_string(trial);
        if (w.wide()) {
            wide++;
            compareplain<int32_t>(w, rd.view, c, win, wlen, first, span, pen, trans, gapped, what);
        } else {
            compareplain<int16_t>(w, rd.view, c, win, wlen, first, span, pen, trans, gapped, what);
        }
        if (::testing::Test::HasFatalFailure()) return;
        gappedn += gapped;
        gaplessn += w.gapless();
    }
}

// Bands filled by rows, by anti-diagonals, or as their width chooses, all as
// the plain program fills them.
TEST(DetailedAlignment, EqualsPlainProgram) {
    dpwork ways[3];
    ways[0].skewfrom(1 << 30);
    ways[1].skewfrom(1);
    int wide = 0, gappedn = 0, gaplessn = 0;
    againstplain(ways, 3, 3000, 4711, wide, gappedn, gaplessn);
    // the matrix, its gaps and the gapless path without it are all covered
    EXPECT_GT(wide, 200);
    EXPECT_GT(gappedn, 500);
    EXPECT_GT(gaplessn, 300);
    EXPECT_LT(gaplessn, 2500);
}

// Each instruction set of the anti-diagonal fill, on every band, against the
// plain program; a set the processor lacks is skipped.
TEST(DetailedAlignment, AntiDiagonalVariants) {
    const struct {
        const char *name;
        bool avx2;
        bool runs;
    } variants[] = {{"SSE2", false, dpwork::skewable()}, {"AVX2", true, dpwork::skewavx2able()}};
    std::string skipped;
    for (const auto &v : variants) {
        if (!v.runs) {
            skipped += std::string(skipped.empty() ? "" : ", ") + v.name;
            continue;
        }
        dpwork w;
        w.skewfrom(1);
        w.skewavx2(v.avx2);
        int wide = 0, gappedn = 0, gaplessn = 0;
        againstplain(&w, 1, 1500, v.avx2 ? 99 : 7, wide, gappedn, gaplessn);
        if (HasFatalFailure()) return;
        EXPECT_GT(gappedn, 200) << v.name;
    }
    if (!skipped.empty()) GTEST_SKIP() << "not run on this processor: " << skipped;
}

}  // namespace
