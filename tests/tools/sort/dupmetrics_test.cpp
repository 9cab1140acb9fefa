/*
 * Checks the library size estimate and the text written by libraryMetrics::report, by setting
 * counters directly and searching the output for whole rows. The expected rows are printed with
 * fixed column widths and end in a newline, so a shifted or additional column fails the search.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sort/dupmetrics.h"

namespace {

std::string reportText(libraryMetrics &m, bool pcrfree) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    m.report(f, "libA", pcrfree);
    // Closing flushes the stream and brings buf and len up to date, so both are read only
    // afterwards. The buffer must then be freed here.
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

}  // namespace

TEST(DupMetrics, LibrarySizeEstimates) {
    // Fewer duplicates mean a larger library: 1 in 100 gives 4917, 10 in 100 only 461.
    struct {
        int64_t total, dups, size;
    } cases[] = {{100, 1, 4917}, {100, 10, 461}, {10, 5, 5}};
    for (const auto &c : cases) EXPECT_EQ(estimateLibrarySize(c.total, c.dups), c.size) << c.total << "," << c.dups;
}

TEST(DupMetrics, NothingForAnEmptyLibrary) {
    libraryMetrics m;
    EXPECT_EQ(reportText(m, false), "");
}

TEST(DupMetrics, ProperPairsAreHalvedAndTheSameTileExcessIsEstimated) {
    setenv("LC_ALL", "C", 1);
    libraryMetrics m;
    m.counts[0][0][0] = 10;  // five pairs, no duplicates: no size column
    m.counts[1][1][0] = 7;   // an odd count loses its remainder
    // Mapped reads are not halved. The duplicates are 30 + 1 + 4 = 35, so the size is estimated
    // from 135 reads.
    m.counts[0][5][0] = 100;
    m.counts[0][5][libraryMetrics::OTHER] = 30;
    m.counts[0][5][libraryMetrics::SAMETILE] = 1;
    m.counts[0][5][libraryMetrics::OPTICAL] = 4;
    // Eleven tiles, t0 to t10, give the divisor 10 used for E below.
    for (int t = 0; t < 11; ++t) m.tile("t" + std::to_string(t));
    std::string text = reportText(m, false);
    char row[200];
    snprintf(row, sizeof row, "# %20.20s %13ld     %13ld    %13ld %13ld\n", "Proper Pairs", 5L, 0L, 0L, 0L);
    EXPECT_NE(text.find(row), std::string::npos) << text;
    snprintf(row, sizeof row, "# %20.20s %13ld     %13ld    %13ld %13ld\n", "Improper Pairs", 3L, 0L, 0L, 0L);
    EXPECT_NE(text.find(row), std::string::npos) << text;
    // E = 30 / 10 = 3, so PCR = 30 + 3 + (3 - 1) and no excess.
    snprintf(row, sizeof row, "# %20.20s %13ld     %13ld    %13ld %13ld %15ld\n", "Mapped", 100L, 35L, 0L, 4L,
             static_cast<long>(estimateLibrarySize(135, 35)));
    EXPECT_NE(text.find(row), std::string::npos) << text;
    EXPECT_EQ(text.find("Unmapped/Mapped"), std::string::npos);
    // rfind from position 0 matches only at the start, so nothing may come before this heading.
    EXPECT_EQ(text.rfind("#\n# Duplicate Metrics for Library libA\n#\n# Paired End Reads\n#  Primary Alignments\n", 0),
              0u);
    EXPECT_NE(text.find("#  Secondary Alignments"), std::string::npos);
    EXPECT_NE(text.find("# Single End Reads\n"), std::string::npos);
}

TEST(DupMetrics, NoLibrarySizeWhenPcrFree) {
    setenv("LC_ALL", "C", 1);
    libraryMetrics m;
    m.counts[0][0][0] = 20;
    m.counts[0][0][libraryMetrics::OTHER] = 4;
    // There are duplicates, 4 reads or 2 pairs, yet the row ends without a size because pcrfree is
    // true.
    std::string text = reportText(m, true);
    char row[200];
    snprintf(row, sizeof row, "# %20.20s %13ld     %13ld    %13ld %13ld\n", "Proper Pairs", 10L, 2L, 0L, 0L);
    EXPECT_NE(text.find(row), std::string::npos) << text;
}
