/*
 * Checks how fragment lengths become penalty tables. setup publishes tables from a mean and
 * deviation, or from a fixed range; add counts observed pairs into bins, and makepenalties turns
 * those counts into tables that penalties() then hands out. Expected values follow from bin
 * arithmetic, so they hold only for the setup arguments beside them. Each test builds its own
 * fragdist, so no counts carry over.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "align/fragdist.h"

namespace {

// The memory stream sets buf and len for good only at fclose, so the string is built after it. The
// buffer belongs to the caller and is freed here.
std::string printed(fragdist &fd) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    fd.print(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

}  // namespace

TEST(FragDist, LearnedFromTheDefaultPrior) {
    fragdist fd;
    fd.setup(false, 70, 46, 250.0f, 150.0f);
    EXPECT_FALSE(fd.fixed);
    EXPECT_EQ(fd.binWidth, 15);
    EXPECT_EQ(fd.binCount, 76);
    EXPECT_EQ(fd.tableLength, 1140);
    const fragtables *t = fd.penalties();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->table(0, 1)[250], 0);                     // likeliest length is free
    EXPECT_GT(t->table(0, 1)[1100], t->table(0, 1)[500]);  // rises away from the mean
    EXPECT_LE(t->table(0, 1)[1100], 70);
    // Groups 1 and 3 are groups 0 and 2 read backwards, and 2 and 3 add 46, capped at 255 to fit a
    // byte. Division by k rounds halves down: 70 at k = 4 gives (70 + 1) / 4 = 17.
    for (int L = 0; L < fd.tableLength; L++) {
        const int p = t->table(0, 1)[L];
        ASSERT_EQ(t->table(1, 1)[fd.tableLength - 1 - L], p);
        ASSERT_EQ(t->table(2, 1)[L], std::min(p + 46, 255));
        ASSERT_EQ(t->table(3, 1)[fd.tableLength - 1 - L], std::min(p + 46, 255));
        for (int k = 2; k <= 6; k++) ASSERT_EQ(t->table(0, k)[L], (p + (k - 1) / 2) / k);
    }
    // Padding repeats the last entry for a read length past the end.
    for (int g = 0; g < 4; g++) EXPECT_EQ(t->table(g, 1)[fd.tableLength + 949], t->table(g, 1)[fd.tableLength - 1]);
}

TEST(FragDist, ScaledValuesRoundHalfDown) {
    fragdist fd;
    fd.setflat(2, 0);
    // Writes the base row in place, then derives the rest from it: (10 + 1) / 3 = 3 and (11 + 1) /
    // 3 = 4.
    fragtables *t = const_cast<fragtables *>(fd.penalties());
    t->t[0][0] = 10;
    t->t[0][1] = 11;
    fd.reverseAndScale(t);
    EXPECT_EQ(t->table(0, 3)[0], 3);
    EXPECT_EQ(t->table(0, 3)[1], 4);
    EXPECT_EQ(t->table(1, 3)[0], 4);  // reversed
}

TEST(FragDist, CountsPairsByMagnitudeWithinTheTable) {
    fragdist fd;
    fd.setup(false, 70, 46, 250.0f, 150.0f);
    fd.add(300);
    fd.add(-300);
    fd.add(fd.tableLength);  // beyond the table: not counted
    fd.add(-fd.tableLength);
    // The total starts at 2000 before any pair is added, and clear returns to that, not to zero.
    // The histogram holds only the added pairs.
    EXPECT_EQ(fd.total.load(), 2002u);
    EXPECT_EQ(fd.histogram[300 / 15], 2u);
    fd.clear();
    EXPECT_EQ(fd.total.load(), 2000u);
    EXPECT_EQ(fd.histogram[20], 0u);
}

TEST(FragDist, WindowNarrowsAfterEnoughPairs) {
    struct {
        int lo, hi, window;
    } cases[] = {
        {592, 608, 660},  // sd 8: mean + 60
        {580, 620, 720},  // sd 20: mean + 120
    };
    for (auto &c : cases) {
        fragdist fd;
        fd.setup(false, 70, 46, 600.0f, 20.0f);  // bins of 2: centres at 2i + 0.5
        ASSERT_EQ(fd.tableLength, 720);
        fd.makepenalties();
        EXPECT_EQ(fd.windowLength.load(), 720);         // prior only: the whole table
        EXPECT_EQ(fd.penalties()->table(0, 1)[0], 70);  // 30 sd away: the prior underflows to 0
        // 3000 pairs, half in each of two bins. 592 and 608 have bin centres 592.5 and 608.5, so
        // the mean is 600.5 and the deviation 8.
        for (int i = 0; i < 1500; i++) {
            fd.add(c.lo);
            fd.add(c.hi);
        }
        fd.makepenalties();
        EXPECT_NEAR(fd.mean, 600.5, 1e-9);
        EXPECT_EQ(fd.windowLength.load(), c.window) << c.lo;
        EXPECT_EQ(fd.penalties()->table(0, 1)[c.lo], 0);
    }
}

TEST(FragDist, RelearnedTablesArePublishedBesideTheOldOnes) {
    fragdist fd;
    fd.setup(false, 70, 46, 250.0f, 150.0f);
    const fragtables *before = fd.penalties();
    // The copy takes in the 950 padding entries, so a change there would show too.
    std::vector<uint8_t> copy(before->t[0], before->t[0] + fd.tableLength + 950);
    for (int i = 0; i < 3000; i++) fd.add(600);
    fd.makepenalties();
    const fragtables *after = fd.penalties();
    ASSERT_NE(after, before);
    // A reader still holding the old tables sees them whole and unchanged.
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), before->t[0]));
    // Length 600 falls in bin 40, which spans 600 to 614 with its centre at 607.
    EXPECT_LE(after->table(0, 1)[607], 1);  // the counted bin is now the likeliest
    EXPECT_GT(copy[607], 5);
    EXPECT_GT(after->table(0, 1)[250], 0);
    // Called after the last read of the old tables; the current ones must survive it.
    fd.reclaim();
    EXPECT_EQ(fd.penalties(), after);
}

TEST(FragDist, RangeIsFixed) {
    fragdist fd;
    fd.setup(true, 70, 46, 200.0f, 600.0f);
    EXPECT_TRUE(fd.fixed);
    EXPECT_EQ(fd.tableLength, 601);
    EXPECT_EQ(fd.binWidth, 10);
    EXPECT_EQ(fd.binCount, 101);
    const fragtables *t = fd.penalties();
    // Both ends of the range are free, and one base below it costs the full 70.
    EXPECT_EQ(t->table(0, 1)[199], 70);
    EXPECT_EQ(t->table(0, 1)[200], 0);
    EXPECT_EQ(t->table(0, 1)[600], 0);
    fd.add(400);
    fd.makepenalties();
    EXPECT_EQ(fd.penalties(), t);  // never re-learned
}

TEST(FragDist, Print) {
    fragdist fd;
    fd.setup(false, 70, 46, 250.0f, 150.0f);
    EXPECT_EQ(printed(fd), "#\tFrom\tTo\tCount\n# Fragment Distribution is empty. No pairs with MAPQ >= 70.\n");
    fd.add(31);
    fd.add(76);
    fd.add(77);
    // Rows run from the first to the last occupied bin, empty ones included. Statistics use bin
    // centres: 37, 82 and 82 average 67, with variance (900 + 225 + 225) / 3 = 450.
    EXPECT_EQ(
        printed(fd),
        "#\tFrom\tTo\tCount\n#\t30\t44\t1\n#\t45\t59\t0\n#\t60\t74\t0\n#\t75\t89\t2\n# Mean    67, Std Dev  21.2\n");
}
