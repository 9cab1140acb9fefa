// miRNA mode through the search object: every hit carries the best
// opposite-strand partner found within the -m distance around it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "align/fragdist.h"
#include "align/wmsearch.h"
#include "core/input/teskparam.h"
#include "searchfixture.h"
#include "seedtestread.h"

namespace {

// A hairpin on seq1: the 22-base mature arm at 800, a 12-base loop, then the
// star arm (the mature arm's reverse complement with one purine/pyrimidine
// mismatch). A purine-only stretch at 1500 holds no partner for its reads.
struct mirnaEnv {
    std::vector<std::string> seqs;
    std::string mature, star, purines;
    fragdist flat;
    fragdist *fd[2] = {&flat, nullptr};
    std::unique_ptr<teskparam> param;
    static constexpr int64_t MATURE = 800, STAR = 834, PURINES = 1500;

    mirnaEnv() {
        std::string s = randomBases(2500, 23);
        mature = "TGAGGTAGTAGGTTGTATAGTT";
        star = reverseComplement(mature);
        star[6] = star[6] == 'A' || star[6] == 'G' ? 'C' : 'A';
        s.replace(MATURE, 22, mature);
        s.replace(STAR, 22, star);
        std::string pur = randomBases(160, 5);
        for (char &c : pur) c = (c == 'A' || c == 'C') ? 'A' : 'G';
        s.replace(PURINES, pur.size(), pur);
        purines = pur.substr(70, 22);
        seqs = {randomBases(600, 3), s};
        param = std::make_unique<teskparam>(fd);
        loadFixtureIndex(*param, seqs, 10, 2);
        setFixtureSearch(*param);
        param->minInformation = 16;
        param->mirna = true;
        param->mirnaDistance = 50;
        flat.setflat(param->mirnaDistance, param->gapOpen + param->gapExtend + param->matchReward);
    }
    int64_t gpos(int64_t j) const { return param->index.seq(1).start + j; }
};

mirnaEnv &env() {
    static mirnaEnv e;
    return e;
}

struct partnercase {
    const char *name;
    std::string read;
    int strand;   // of the read's own alignment
    int64_t pos;  // its first reference base
    int64_t partnerScore;
    int64_t partnerPos;  // the partner's first reference base
};

TEST(Mirna, HitsCarryTheirHairpinPartner) {
    mirnaEnv &e = env();
    const partnercase cases[] = {
        // the star arm lies downstream of the mature arm, upstream of itself
        {"mature", e.mature, 0, e.gpos(e.MATURE), -30, e.gpos(e.STAR)},
        {"mature reversed", reverseComplement(e.mature), 1, e.gpos(e.MATURE), -30, e.gpos(e.STAR)},
        {"star", e.star, 0, e.gpos(e.STAR), -30, e.gpos(e.MATURE)},
        // nothing fits: the no-fit score, placed on the read's own first base
        {"no partner", e.purines, 0, e.gpos(e.PURINES + 70), -512, e.gpos(e.PURINES + 70)},
    };
    wmsearch s(e.param.get(), e.fd);
    for (const partnercase &c : cases) {
        fixtureSide side(c.read);
        side.bind(s, 0);
        s.alignprepared(0);
        ASSERT_EQ(s.status[0], readStatus::SEARCHED) << c.name;
        ASSERT_FALSE(s.results[0].empty()) << c.name;
        const alignmentrpt &r = s.results[0][0];
        EXPECT_EQ(r.part[0].strand, c.strand) << c.name;
        EXPECT_EQ(r.part[0].pos, c.pos) << c.name;
        EXPECT_EQ(r.part[0].hitscore, 0) << c.name;
        EXPECT_EQ(r.part[1].strand, 1 - c.strand) << c.name;
        EXPECT_EQ(r.part[1].score, c.partnerScore) << c.name;
        EXPECT_EQ(r.part[1].pos, c.partnerPos) << c.name;
        EXPECT_EQ(r.part[1].endpos, c.partnerPos + 21) << c.name;
        EXPECT_EQ(r.part[1].refseq, 1) << c.name;
        EXPECT_EQ(s.bestscore[0], c.partnerScore) << c.name;  // hit score 0 plus the partner's
    }
}

TEST(Mirna, NoPartnerWindowLeft) {
    // With -m 0 the partner window holds only a read length (as at the genome end):
    // nothing is aligned and the hit keeps no partner (-9999) on its own first base.
    mirnaEnv &e = env();
    e.param->mirnaDistance = 0;
    wmsearch s(e.param.get(), e.fd);
    fixtureSide side(reverseComplement(e.mature));
    side.bind(s, 0);
    s.alignprepared(0);
    e.param->mirnaDistance = 50;
    ASSERT_FALSE(s.results[0].empty());
    const alignmentrpt &r = s.results[0][0];
    EXPECT_EQ(r.part[0].pos, e.gpos(e.MATURE));
    EXPECT_EQ(r.part[1].score, NO_ALIGNMENT);
    EXPECT_EQ(r.part[1].pos, e.gpos(e.MATURE));
    EXPECT_EQ(r.part[1].strand, 0);
    EXPECT_EQ(s.bestscore[0], NO_ALIGNMENT);
}

}  // namespace
