// Aligning reads allocates nothing once the search object's tables, hit lists
// and result strings have grown: counted through the global allocation
// operators (support/alloccounter.h replaces them for the whole test binary).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "align/wmsearch.h"
#include "core/input/teskparam.h"
#include "pairfixture.h"
#include "searchfixture.h"
#include "seedtestread.h"
#include "support/alloccounter.h"

namespace {

TEST(SearchAllocation, AligningReadsAllocatesNothingOnceWarm) {
    char tmpl[] = "/tmp/tesknoallocXXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::vector<std::string> seqs = {randomBases(4000, 5), randomBases(2000, 8)};
    seqs[1].replace(500, 150, seqs[0].substr(2000, 150));  // a two-copy repeat
    std::string path = writeFixtureIndex(dir, seqs, 10, 2);
    fragdist *fd[2] = {nullptr, nullptr};
    auto param = std::make_unique<teskparam>(fd);
    param->index.load("teskalign", path.c_str(), {.validate = true});
    std::remove(path.c_str());
    rmdir(dir.c_str());
    param->minInformation = 20;
    param->thresholdMode = 1;
    param->threshold = -100;
    param->repeatMode = REPEAT_ALL;
    param->reportLimit = 3;
    param->repeatDifference = 20;
    param->alignLimit = 0;

    // exact, mismatch, insertion, deletion, reverse strand, the repeat, and no hit
    const std::string &s = seqs[0];
    std::string mism = s.substr(300, 120);
    mism[60] = mism[60] == 'A' ? 'C' : 'A';
    const std::string reads[] = {s.substr(100, 100),
                                 mism,
                                 s.substr(700, 50) + "GT" + s.substr(750, 70),
                                 s.substr(1200, 60) + s.substr(1263, 60),
                                 reverseComplement(s.substr(2500, 140)),
                                 s.substr(2010, 120),
                                 randomBases(100, 4242)};
    std::vector<std::unique_ptr<fixtureSide>> sides;
    for (const std::string &r : reads) sides.push_back(std::make_unique<fixtureSide>(r));
    wmsearch srch(param.get(), fd);
    std::vector<size_t> found;
    auto alignAll = [&] {
        found.clear();
        for (auto &sd : sides) {
            sd->bind(srch, 0);
            srch.alignprepared(0);
            found.push_back(srch.results[0].size());
        }
    };
    found.reserve(sizeof(reads) / sizeof(reads[0]));
    alignAll();  // tables, lists and strings grow here
    alignAll();
    const std::vector<size_t> warm = found;
    const long allocated = allocationsDuring([&] {
        for (int i = 0; i < 10; i++) alignAll();
    });
    EXPECT_EQ(allocated, 0);
    // the reads really aligned: one result each, two for the repeat, none for the random read
    EXPECT_EQ(found, (std::vector<size_t>{1, 1, 1, 1, 1, 2, 0}));
    EXPECT_EQ(found, warm);
}

// The alternate-scaffold finishing recycles its results' strings too: a read
// placed on chr1, on the scaffold standing for that region and on a copy in
// chrU is linked (chr1 and the scaffold) and has one more placement, which is
// cut beyond the report limit (-r All, 1 reported) or turns the read into a
// repeat without alignments (-r None).
TEST(SearchAllocation, AlternateScaffoldFinishingAllocatesNothingOnceWarm) {
    std::string chr1 = randomBases(3000, 31), alt1 = chr1.substr(1000, 400), chrU = randomBases(1000, 77);
    alt1[200] = alt1[200] == 'A' ? 'C' : 'A';
    chrU.replace(300, 200, chr1.substr(1030, 200));
    fragdist *fd[2] = {nullptr, nullptr};
    auto param = std::make_unique<teskparam>(fd);
    loadFixtureIndex(*param, {chr1, alt1, chrU}, 10, 2, false, true,
                     {"chr1", "alt1 rl:alt-scaffold rg:chr1:1001-1400", "chrU"});
    setFixtureSearch(*param);
    ASSERT_TRUE(param->index.loadAlts());
    param->altMode = 1;
    const std::string reads[] = {chr1.substr(1050, 100), reverseComplement(chr1.substr(1080, 120)),
                                 chr1.substr(1100, 100), chr1.substr(2500, 100)};
    std::vector<std::unique_ptr<fixtureSide>> sides;
    for (const std::string &r : reads) sides.push_back(std::make_unique<fixtureSide>(r));
    wmsearch srch(param.get(), fd);
    std::vector<int> seen;
    auto alignAll = [&] {
        seen.clear();
        for (int mode : {REPEAT_ALL, REPEAT_NONE}) {
            param->repeatMode = mode;
            param->reportLimit = 1;
            for (auto &sd : sides) {
                sd->bind(srch, 0);
                srch.alignprepared(0);
                seen.push_back((int)srch.results[0].size() * 10 + static_cast<int>(srch.status[0]));
            }
        }
    };
    seen.reserve(8);
    alignAll();
    alignAll();
    const std::vector<int> warm = seen;
    const long allocated = allocationsDuring([&] {
        for (int i = 0; i < 10; i++) alignAll();
    });
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(seen, warm);
    // -r All: the first three reads keep their best and linked placements; the
    // plain read one. -r None: the three reads in the copied region are repeats.
    for (int i = 0; i < 3; i++) {
        EXPECT_GE(seen[(size_t)i], 10) << i;
        EXPECT_EQ(seen[(size_t)i + 4], 4) << i;
    }
    EXPECT_EQ(seen[3], 10);
    EXPECT_EQ(seen[7], 10);
}

// Pairs: rescue, pairing, finishing and single ends of pairs grow nothing either.
TEST_F(pairdriver, AligningPairsAllocatesNothingOnceWarm) {
    const std::string pairs[][2] = {
        {fwd(1000), rev(1200)}, {rev(2200), fwd(2000)}, {fwd(3000), rev(6000)}, {fwd(5000), randomBases(100, 77)}};
    std::vector<size_t> found;
    found.reserve(8);
    auto alignAll = [&] {
        found.clear();
        for (const auto &p : pairs) {
            align(p[0], p[1]);
            found.push_back(srch->singles ? 10 + srch->results[0].size() + srch->results[1].size()
                                          : srch->results[0].size());
        }
    };
    alignAll();  // tables, lists and strings grow here
    alignAll();
    const long allocated = allocationsDuring([&] {
        for (int i = 0; i < 5; i++) alignAll();
    });
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(found, (std::vector<size_t>{1, 1, 12, 11}));
}

// Split mates (--pechimera): a mate made of bases from two places is aligned
// clipped near its read and its rest elsewhere, linked as its split partner.
// The first pairs build the secondary search object and the partners'
// storage; later pairs reuse them.
TEST_F(pairdriver, SplitMatesAllocateNothingOnceWarm) {
    param->peChimera = true;
    srch = std::make_unique<wmsearch>(param.get(), fds);
    // mates whose first 40 (50) bases come from 5000 (6000), the rest near their read
    const std::string pairs[][2] = {
        {fwd(1000), fwd(5000, 40) + rev(1240, 60)}, {fwd(3000), rev(3200)}, {fwd(2000), fwd(6000, 50) + rev(2250, 50)}};
    std::vector<int64_t> found;
    found.reserve(3);
    auto alignAll = [&] {
        found.clear();
        for (const auto &p : pairs) {
            align(p[0], p[1]);
            int64_t partner = -1;
            if (!srch->singles && !srch->results[0].empty())
                for (const alignpart &ap : srch->results[0][0].part)
                    if (ap.split.linked()) partner = ap.split.link->part[0].pos - start;
            found.push_back(partner);
        }
    };
    alignAll();  // the secondary object, tables, lists and strings grow here
    alignAll();
    const long allocated = allocationsDuring([&] {
        for (int i = 0; i < 5; i++) alignAll();
    });
    EXPECT_EQ(allocated, 0);
    // the chimeric mates split, their rests placed where they came from; the plain pair does not
    EXPECT_EQ(found, (std::vector<int64_t>{5000, -1, 6000}));
}

// A pair in a 450-base unit repeated 600 times: each side finds some 600
// hits, each with its mate, so the pair list holds more than 1000 records.
struct repeatpairs : pairdriver {
    repeatpairs() {
        const std::string unit = randomBases(450, 11);
        genome = randomBases(1000, 12);
        for (int i = 0; i < 600; i++) genome += unit;
        genome += randomBases(1000, 13);
    }
};

TEST_F(repeatpairs, PairsOfManyHitsAllocateNothingOnceWarm) {
    const int at = 1000 + 450 * 7 + 20;
    align(fwd(at), rev(at + 200));
    ASSERT_LT(srch->hitset[0].size(), 1000u);
    ASSERT_LT(srch->hitset[1].size(), 1000u);
    ASSERT_GT(srch->hitset[0].size() + srch->hitset[1].size(), 1000u);
    ASSERT_FALSE(srch->singles);
    std::vector<std::string> reads;
    for (int i = 0; i < 3; i++) reads.push_back(fwd(at + 450 * i)), reads.push_back(rev(at + 450 * i + 200));
    align(reads[0], reads[1]);
    const long allocated = allocationsDuring([&] {
        for (size_t i = 0; i < reads.size(); i += 2) align(reads[i], reads[i + 1]);
    });
    EXPECT_EQ(allocated, 0);
    EXPECT_FALSE(srch->singles);
}

}  // namespace
