// Bisulphite search: window conversion, and reads converted in silico aligned
// against a small bisulphite index image (both converted tables).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "align/wmsearch.h"
#include "core/input/teskparam.h"
#include "searchfixture.h"
#include "seedtestread.h"

namespace {

constexpr int K = 10, STEP = 2;

// Bisulphite treatment of one strand: every C not followed by G reads as T
// (CpG cytosines stay, as if methylated).
std::string converted(const std::string &s) {
    std::string r = s;
    for (size_t i = 0; i < r.size(); i++)
        if (r[i] == 'C' && !(i + 1 < r.size() && r[i + 1] == 'G')) r[i] = 'T';
    return r;
}

struct bsEnv {
    std::vector<std::string> seqs;
    fragdist *fd[2] = {nullptr, nullptr};
    std::unique_ptr<teskparam> param;
    bsEnv() {
        seqs.push_back(randomBases(3000, 23));
        seqs.push_back(randomBases(2000, 71));
        // a stretch without C and G reads the same in both conversions
        std::string at = randomBases(100, 5);
        for (char &c : at) c = c == 'C' ? 'A' : c == 'G' ? 'T' : c;
        seqs[0].replace(2500, 100, at);
        param = std::make_unique<teskparam>(fd);
        loadFixtureIndex(*param, seqs, K, STEP, true);
        setFixtureSearch(*param);
        param->bitsPerBase = 1.7f;
    }
    int64_t gpos(int i, int64_t j) const { return param->index.seq(i).start + j; }
};

bsEnv &env() {
    static bsEnv e;
    return e;
}

struct aligned {
    std::unique_ptr<fixtureSide> side;
    std::unique_ptr<wmsearch> srch;
};

// Aligns a read with the -b bits given (9: directional, 15: all four strands);
// o0 and o1 are the read's bisulphite penalty offsets.
aligned align(const std::string &read, int mask, int o0 = 0, int o1 = 0) {
    env().param->bisulphiteMask = mask;
    aligned a;
    a.side = std::make_unique<fixtureSide>(read);
    a.side->fwd.view.bsoffset[0] = a.side->rev.view.bsoffset[0] = o0;
    a.side->fwd.view.bsoffset[1] = a.side->rev.view.bsoffset[1] = o1;
    a.srch = std::make_unique<wmsearch>(env().param.get(), env().fd);
    a.side->bind(*a.srch, 0);
    a.srch->alignprepared(0);
    return a;
}

TEST(Bisulphite, ConvertsWindows) {
    // every 4-bit code, three times over, so that n = 48 - 5 is not a whole number of blocks
    const int n = 43;
    alignas(16) uint8_t src[64], dst[64];
    for (int i = 0; i < 64; i++) src[i] = (uint8_t)(i & 15);
    struct convcase {
        int kind;
        uint8_t from, to;
    } cases[] = {
        {0, 2, 10},             // C -> C|T
        {0, 3, 11},             // A|C -> A|C|T
        {0, 4, 4},              // G stays
        {0, 8, 8},              // T stays
        {0, 1, 1},  {1, 4, 5},  // G -> A|G
        {1, 6, 7},              // C|G -> A|C|G
        {1, 2, 2},              // C stays
        {1, 8, 8},  {1, 0, 0},  // a separator stays a separator
    };
    for (const convcase &c : cases) {
        memset(dst, 0xEE, sizeof dst);
        wmsearch::biseqconvert(c.kind, dst, src, n);
        for (int i = 0; i < n; i++) {
            if (src[i] == c.from) {
                EXPECT_EQ(dst[i], c.to) << "kind " << c.kind << " code " << (int)c.from;
            }
        }
        // whole blocks are written, nothing beyond them
        EXPECT_EQ(dst[47], 15);
        EXPECT_EQ(dst[48], 0xEE);
        // in place gives the same
        alignas(16) uint8_t same[64];
        memcpy(same, src, sizeof same);
        wmsearch::biseqconvert(c.kind, same, same, n);
        EXPECT_EQ(memcmp(same, dst, 48), 0);
    }
    memset(dst, 0xEE, sizeof dst);
    wmsearch::biseqconvert(0, dst, src, 0);
    EXPECT_EQ(dst[0], 0xEE);
}

struct strandcase {
    const char *name;
    std::string read;
    int mask;
    int strand, kind;
    int64_t pos;
};

TEST(Bisulphite, ConvertedReadsAlignToTheirOrigin) {
    const std::string &s1 = env().seqs[0], &s2 = env().seqs[1];
    // original top strand, original bottom strand, and their complements (non-directional libraries)
    const std::string ot = converted(s1.substr(200, 100));
    const std::string ob = converted(reverseComplement(s2.substr(900, 100)));
    const std::string ctot = reverseComplement(converted(s1.substr(1500, 100)));
    const std::string ctob = reverseComplement(converted(reverseComplement(s2.substr(1200, 100))));
    const strandcase cases[] = {
        {"top -b 2", ot, 9, 0, 0, env().gpos(0, 200)},
        {"bottom -b 2", ob, 9, 1, 1, env().gpos(1, 900)},
        {"top -b 4", ot, 15, 0, 0, env().gpos(0, 200)},
        {"bottom -b 4", ob, 15, 1, 1, env().gpos(1, 900)},
        {"complement of top -b 4", ctot, 15, 1, 0, env().gpos(0, 1500)},
        {"complement of bottom -b 4", ctob, 15, 0, 1, env().gpos(1, 1200)},
    };
    for (const strandcase &c : cases) {
        aligned a = align(c.read, c.mask);
        const wmsearch &s = *a.srch;
        ASSERT_EQ(s.status[0], readStatus::SEARCHED) << c.name;
        ASSERT_EQ(s.results[0].size(), 1u) << c.name;
        const alignmentrpt &r = s.results[0][0];
        EXPECT_EQ(r.part[0].strand, c.strand) << c.name;
        EXPECT_EQ(r.ad.idxkind, c.kind) << c.name;
        EXPECT_EQ(r.part[0].pos, c.pos) << c.name;
        EXPECT_EQ(r.part[0].endpos, c.pos + 99) << c.name;
        EXPECT_EQ(r.part[0].hitscore, 0) << c.name;
        EXPECT_EQ(r.part[0].trans, std::string(100, '|')) << c.name;
        // the reference text is the reference's own, not its conversion
        const std::string &src = c.pos >= env().gpos(1, 0) ? s2 : s1;
        int64_t at = c.pos - (c.pos >= env().gpos(1, 0) ? env().gpos(1, 0) : env().gpos(0, 0));
        EXPECT_EQ(r.part[0].reftext, src.substr((size_t)at, 100)) << c.name;
        EXPECT_DOUBLE_EQ(r.quality(s, 0, *env().param, 0), 70.0) << c.name;
    }
}

TEST(Bisulphite, DirectionalModeSkipsComplementStrands) {
    // -b 2 looks for top-strand reads forward and bottom-strand reads reverse
    // only: the complement of a top-strand read has no perfect placement
    const std::string ctot = reverseComplement(converted(env().seqs[0].substr(1500, 100)));
    aligned a = align(ctot, 9);
    for (const alignmentrpt &r : a.srch->results[0]) EXPECT_LT(r.part[0].hitscore, -100);
}

TEST(Bisulphite, MismatchesAndUnconvertedCytosines) {
    const std::string &s1 = env().seqs[0];
    std::string ot = converted(s1.substr(2000, 100));
    // a substitution that no conversion explains
    std::string mism = ot;
    mism[40] = s1[2040] == 'A' ? 'G' : 'A';
    aligned m = align(mism, 9);
    ASSERT_EQ(m.srch->results[0].size(), 1u);
    EXPECT_EQ(m.srch->results[0][0].part[0].pos, env().gpos(0, 2000));
    EXPECT_EQ(m.srch->results[0][0].part[0].hitscore, -30);
    EXPECT_EQ(m.srch->results[0][0].part[0].trans, std::string(40, '|') + " " + std::string(59, '|'));
    // the read's penalty offset of the index kind lowers the search score by itself
    aligned o = align(ot, 9, 25, 60);
    ASSERT_EQ(o.srch->results[0].size(), 1u);
    EXPECT_EQ(o.srch->results[0][0].part[0].pos, env().gpos(0, 2000));
    EXPECT_EQ(o.srch->results[0][0].part[0].score, -25);
    EXPECT_EQ(o.srch->results[0][0].part[0].hitscore, 0);
}

TEST(Bisulphite, BothConvertedStrandsWithWCBoth) {
    // the read fits the C-to-T and the G-to-A conversion equally at one place:
    // one alignment by default, one per conversion with --WCBoth
    const std::string read = env().seqs[0].substr(2500, 100);
    for (bool both : {false, true}) {
        env().param->wcBoth = both;
        aligned a = align(read, 15);
        env().param->wcBoth = false;
        const std::vector<alignmentrpt> &res = a.srch->results[0];
        ASSERT_EQ(res.size(), both ? 2u : 1u) << "WCBoth " << both;
        int kinds = 0;
        for (const alignmentrpt &r : res) {
            EXPECT_EQ(r.part[0].strand, 0);
            EXPECT_EQ(r.part[0].pos, env().gpos(0, 2500));
            EXPECT_EQ(r.part[0].hitscore, 0);
            kinds |= 1 << r.ad.idxkind;
        }
        EXPECT_EQ(kinds, both ? 3 : kinds);
    }
}

void searchWithNucleotideIndex() {
    fragdist *fd[2] = {nullptr, nullptr};
    teskparam p(fd);
    loadFixtureIndex(p, {randomBases(500, 5)}, K, STEP);
    p.bisulphiteMask = 9;
    wmsearch s(&p, fd);
}

TEST(Bisulphite, NeedsABisulphiteIndex) {
    EXPECT_EXIT(searchWithNucleotideIndex(), ::testing::ExitedWithCode(255), "needs a bisulphite index");
}

}  // namespace
