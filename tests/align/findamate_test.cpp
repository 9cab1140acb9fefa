#include "align/findamate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
