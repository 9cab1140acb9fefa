/*
 * Checks the statistics report and the counters behind it. Tests set counters directly and compare
 * the text that format appends, including which optional blocks appear. The last two cover the
 * ways counters grow: atomic single additions from several threads, and whole blocks added at
 * once.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/input/alignstats.h"

TEST(AlignStats, EmptyRunPrintsZeroPercentNotNan) {
    alignstats s;
    s.pairs = 0;
    std::string out;
    s.format(out);
    EXPECT_EQ(out.find("nan"), std::string::npos) << out;
    EXPECT_NE(out.find("#     Read Sequences:        0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("#   Unique Alignment:        0 ( 0.0%)\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Paired Reads"), std::string::npos);
    EXPECT_EQ(out.find("QC Failures"), std::string::npos);
    EXPECT_EQ(out.find("BiSeq"), std::string::npos);
}

// Percentages are taken of the 10 reads: multi mapped is aligned minus unique, 6 - 4 = 2, or
// 20.0%. The strand table is relative to its own sum instead, so 1 and 3 of 4 give 25% and 75%.
TEST(AlignStats, PairedBlockWithFiltersAndBisulphite) {
    alignstats s;
    s.pairs = 5;  // pairs taken but none aligned as a pair
    s.reads = 10;
    s.aligned = 6;
    s.unique = 4;
    s.nomapping = 3;
    s.polyclonal = 1;
    s.bisulphite[0] = 1;
    s.bisulphite[3] = 3;
    std::string out;
    s.format(out);
    const char *want =
        "#       Paired Reads:        5\n"
        "#       Proper Pairs:        0 ( 0.0%)\n"
        "#     Read Sequences:       10\n"
        "#   Unique Alignment:        4 (40.0%)\n"
        "#       Multi Mapped:        2 (20.0%)\n"
        "#   No Mapping Found:        3 (30.0%)\n"
        "# QC Failures...\n"
        "#  Polyclonal Filter:        1 (10.0%)\n"
        "#      BiSeq Strands:      CT      GA\n"
        "#           FR Pairs:  25.00%   0.00%\n"
        "#           RF Pairs:   0.00%  75.00%\n"
        "# Timers\n";
    EXPECT_EQ(out.substr(0, std::string(want).size()), want);
}

// cputime is in hundredths of a second: 6100 is 61 seconds, and 61 / 60 prints as 1.02 minutes.
TEST(AlignStats, CpuTimeSwitchesToMinutesAbove6099) {
    struct {
        int64_t cs;
        const char *line;
    } cases[] = {
        {6099, "#           CPU Time: 60.99 (secs.)\n"},
        {6100, "#           CPU Time: 1.02 (min.)\n"},
        {0, "#           CPU Time: 0.00 (secs.)\n"},
    };
    for (auto &c : cases) {
        alignstats s;
        s.cputime = c.cs;
        std::string out;
        s.format(out);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

TEST(AlignStats, ConcurrentAdditionsAreNotLost) {
    alignstats s;
    std::vector<std::thread> th;
    for (int t = 0; t < 4; t++)
        th.emplace_back([&] {
            for (int i = 0; i < 20000; i++) alignstats::add(s.reads, 2);
        });
    for (auto &t : th) t.join();
    EXPECT_EQ(s.reads, 160000);
}

TEST(AlignStats, BlockAdditionCoversAllEighteenCounters) {
    alignstats a;
    alignstatsBlock b;
    // Walks the block as 18 adjacent int64_t starting at reads, so the order of the fields
    // matters: bisulphite[3] is the 15th and seeds the 18th. Adding the block twice gives 30 and
    // 36, and would expose an assignment in place of a sum.
    int64_t *p = &b.reads;
    for (int i = 0; i < 18; i++) p[i] = i + 1;
    a.addBlock(b);
    a.addBlock(b);
    EXPECT_EQ(a.reads, 2);
    EXPECT_EQ(a.bisulphite[3], 2 * 15);
    EXPECT_EQ(a.seeds, 36);
}
