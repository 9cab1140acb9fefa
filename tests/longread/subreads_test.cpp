// The cleaver's cutting and choosing rules on hand-made reads and hits.
#include "longread/subreads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds reads and adaptor hits in memory, sends them through sorting, cutting and selection in
// that order, and compares the chosen spans with positions worked out by hand. A group keeps its
// reads, hits and spans between runs, so a test can change one input, run again and also look at
// spans that were not selected. Hit positions count from 1, while span bounds count from 0 within
// the read and exclude the end; only the formatted name adds the read's own start. The last tests
// call the formatter, the SAM line parser and the sort directly.
longRead makeRead(const std::string &name, int64_t length, int64_t start, bool fastq = false) {
    longRead r;
    r.header = ">" + name;
    r.seq.assign(static_cast<size_t>(length), 'a');
    if (fastq) r.qual.assign(static_cast<size_t>(length), 'I');
    r.start = start;
    r.end = start + length;
    return r;
}

// A hit covers refLen bases from pos: pos 4001 with refLen 45 takes up 4000 to 4044 counted from
// 0, so the next span starts at 4045. A score of 0 makes a strong hit, one above forceSplit a weak
// one.
adaptorHit makeHit(const std::string &name, int64_t pos, int64_t score, int64_t refLen = 45) {
    adaptorHit h;
    h.rname = name;
    h.pos = pos;
    h.refLen = refLen;
    h.score = score;
    return h;
}

struct group {
    std::vector<longRead> reads;
    std::vector<adaptorHit> hits;
    std::vector<span> spans;
    // Cuts and chooses with the default limits (300, 120); returns the
    // selected (start, end, read) triples.
    std::vector<std::vector<int64_t>> run(int64_t minLength = 300, int64_t forceSplit = 120) {
        sortHits(hits);
        // cutSpans appends for one read after another, so spans left from an earlier run would
        // otherwise take part in the choice again.
        spans.clear();
        for (size_t i = 0; i < reads.size(); ++i) cutSpans(reads[i], static_cast<int>(i), hits, spans);
        selectSpans(spans, reads, hits, minLength, forceSplit);
        std::vector<std::vector<int64_t>> out;
        for (const span &s : spans)
            if (s.selected) out.push_back({s.start, s.end, s.read});
        return out;
    }
};

using picks = std::vector<std::vector<int64_t>>;

TEST(CleaverSpans, OneSpanIsKeptWhenLongerThanTheLimit) {
    group g;
    g.reads = {makeRead("m/1/0_1000", 1000, 0)};
    EXPECT_EQ(g.run(), (picks{{0, 1000, 0}}));
    g.reads = {makeRead("m/1/0_300", 300, 0)};
    EXPECT_EQ(g.run(), picks{});
}

TEST(CleaverSpans, TwoReadsWithoutHitsKeepTheLonger) {
    group g;
    g.reads = {makeRead("m/1/0_800", 800, 0), makeRead("m/1/900_1900", 1000, 900)};
    EXPECT_EQ(g.run(), (picks{{0, 1000, 1}}));
    g.reads = {makeRead("m/1/0_500", 500, 0), makeRead("m/1/600_1100", 500, 600)};
    EXPECT_EQ(g.run(), (picks{{0, 500, 1}}));  // the later on a tie
}

TEST(CleaverSpans, StrongHitSplitsWeakHitOffCentreKeepsTheRead) {
    group g;
    g.reads = {makeRead("m/1/2000_12000", 10000, 2000)};
    // The hit leaves 0 to 4000 and 4045 to 10000, and the longer second piece wins. Its name adds
    // the read's start: 2000 + 4045 = 6045.
    g.hits = {makeHit("m/1/2000_12000", 4001, 0)};
    EXPECT_EQ(g.run(), (picks{{4045, 10000, 0}}));
    std::string text;
    formatSpan(g.spans[1], g.reads[0], text);
    EXPECT_EQ(text.substr(0, text.find('\n')), ">m/1/6045_12000");

    g.hits = {makeHit("m/1/2000_12000", 4001, 130)};  // above forceSplit, r = 0.40
    EXPECT_EQ(g.run(), (picks{{0, 10000, 0}}));
    text.clear();
    formatSpan(g.spans[0], g.reads[0], text);
    EXPECT_EQ(text.substr(0, text.find('\n')), ">m/1/2000_12000");

    // The pieces are 4977 and 4978 bases long, so the second wins by one base.
    g.hits = {makeHit("m/1/2000_12000", 4978, 130)};  // near the centre: split
    EXPECT_EQ(g.run(), (picks{{5022, 10000, 0}}));

    g.reads = {makeRead("m/1/0_10000", 10000, 0)};  // a read starting at 0 is always split
    g.hits = {makeHit("m/1/0_10000", 4001, 130)};
    EXPECT_EQ(g.run(), (picks{{4045, 10000, 0}}));
}

TEST(CleaverSpans, HitsAtTheEndsGiveNoEmptyLeadingSpan) {
    group g;
    g.reads = {makeRead("m/1/0_1000", 1000, 0)};
    // The first hit covers 0 to 44, so no span precedes it; the second covers 955 to 999, so the
    // last span runs from 1000 to 1000.
    g.hits = {makeHit("m/1/0_1000", 1, 0), makeHit("m/1/0_1000", 956, 0)};
    g.run();
    ASSERT_EQ(g.spans.size(), 2u);
    EXPECT_EQ(g.spans[0].start, 45);
    EXPECT_EQ(g.spans[0].end, 955);
    EXPECT_EQ(g.spans[1].length(), 0);  // the final span after a hit at the end
    EXPECT_TRUE(g.spans[0].selected);
}

TEST(CleaverSpans, ThreeSpans) {
    group g;
    std::string n = "m/1/100_9190";
    g.reads = {makeRead(n, 3000 + 45 + 3100 + 45 + 2900, 100)};
    g.hits = {makeHit(n, 3001, 0), makeHit(n, 6146, 0)};
    EXPECT_EQ(g.run(), (picks{{3045, 6145, 0}}));  // three alike: the middle

    n = "m/1/100_7190";  // both outer shorter than the middle
    g.reads = {makeRead(n, 1000 + 45 + 5000 + 45 + 1000, 100)};
    g.hits = {makeHit(n, 1001, 200), makeHit(n, 6046, 200)};
    EXPECT_EQ(g.run(), (picks{{1045, 6045, 0}}));

    // 6000, 2000, 1000 with a weak second hit: the first two merge (z = 0.75)
    n = "m/1/100_9190";
    g.reads = {makeRead(n, 6000 + 45 + 2000 + 45 + 1000, 100)};
    // The merged piece keeps the bases of the first hit: 6000 + 45 + 2000 = 8045, which is where
    // the second hit begins.
    g.hits = {makeHit(n, 6001, 0), makeHit(n, 8046, 130)};
    EXPECT_EQ(g.run(), (picks{{0, 8045, 0}}));
    // the same with a strong second hit: the longest
    g.hits = {makeHit(n, 6001, 0), makeHit(n, 8046, 0)};
    EXPECT_EQ(g.run(), (picks{{0, 6000, 0}}));
}

TEST(CleaverSpans, FourOrMoreTakeTheMedianOfAllButTheLast) {
    group g;
    std::string n = "m/1/0_20000";
    g.reads = {makeRead(n, 40 + 45 + 3000 + 45 + 3100 + 45 + 2000, 0)};
    // Two lengths remain once the 40 is passed over, and the lower of them counts as the median;
    // its span starts at 40 + 45 = 85.
    g.hits = {makeHit(n, 41, 0), makeHit(n, 3086, 0), makeHit(n, 6231, 0)};
    // all but the last: 40, 3000, 3100; from the first of 50 or more the median is 3000
    EXPECT_EQ(g.run(), (picks{{85, 3085, 0}}));

    g.reads = {makeRead(n, 40 + 45 + 30 + 45 + 20 + 45 + 5000, 0)};
    // The last piece has 5000 bases but takes no part in the choice.
    g.hits = {makeHit(n, 41, 0), makeHit(n, 116, 0), makeHit(n, 181, 0)};
    EXPECT_EQ(g.run(), picks{});  // none of 50 or more
}

TEST(CleaverSpans, ReadsOfOneZmwCountTogether) {
    group g;  // two reads, one hit in the first: three spans for the ZMW
    g.reads = {makeRead("m/1/0_2045", 2045, 0), makeRead("m/1/2100_4000", 1900, 2100)};
    g.hits = {makeHit("m/1/0_2045", 1001, 0)};
    g.run();
    ASSERT_EQ(g.spans.size(), 3u);
    EXPECT_EQ(g.spans[2].read, 1);
    EXPECT_TRUE(g.spans[1].selected);  // 1000, 1000, 1900: two alike with the middle
}

TEST(CleaverSpans, APieceMergedAcrossReadsEndsWithItsRead) {
    group g;  // a weak hit at the start of the first read; the merge takes the second read's end
    g.reads = {makeRead("m/1/100_1100", 1000, 100), makeRead("m/1/1200_4200", 3000, 1200)};
    g.hits = {makeHit("m/1/100_1100", 1, 130)};
    // The end 3000 comes from the second read, while formatSpan stops at the first read's 1000
    // bases: 1000 - 45 = 955 are printed, and the name ends at 100 + 1000 = 1100.
    EXPECT_EQ(g.run(), (picks{{45, 3000, 0}}));
    std::string text;
    formatSpan(g.spans[0], g.reads[0], text);
    EXPECT_EQ(text.substr(0, text.find('\n')), ">m/1/145_1100");
    size_t bases = 0;
    for (size_t i = text.find('\n'); i < text.size(); ++i) bases += text[i] == 'A';
    EXPECT_EQ(bases, 955u);
}

TEST(CleaverOutput, LinesFollowTheReadsGridAndQualitiesComeInFifties) {
    longRead r = makeRead("m/1/0_200", 200, 0, true);
    // Base lines break at multiples of 50 within the read, so 30 to 131 gives 20, 50 and 31 bases.
    // Quality lines count from the span's start, so the same 101 values give 50, 50 and 1.
    span s{30, 131, 0, -1, true};
    std::string text;
    formatSpan(s, r, text);
    std::string want = "m/1/30_131\n" + std::string(20, 'A') + "\n" + std::string(50, 'A') + "\n" +
                       std::string(31, 'A') + "\n+\n" + std::string(50, 'I') + "\n" + std::string(50, 'I') + "\n" +
                       std::string(1, 'I') + "\n";
    EXPECT_EQ(text, ">" + want);
    text.clear();
    formatSpan(span{0, 200, 0, -1, true}, r, text);
    EXPECT_EQ(text.substr(0, 12), ">m/1/0_200\nA");
    EXPECT_EQ(text.substr(10, 51), "\n" + std::string(50, 'A'));
}

TEST(CleaverSam, HitFieldsScoreAndSkippedLines) {
    adaptorHit h;
    EXPECT_FALSE(parseSamHit("@SQ\tSN:x\tLN:10", h));
    EXPECT_FALSE(parseSamHit("q\t4\t*\t0\t0\t*\t*\t0\t0\tACGT\t*", h));
    ASSERT_TRUE(parseSamHit("q\t16\tm/1/0_9\t4001\t60\t3S20M2D10M1I12M\t*\t0\t0\tACGT\t*\tNM:i:3\tAS:i:17", h));
    EXPECT_EQ(h.rname, "m/1/0_9");
    EXPECT_EQ(h.pos, 4001);
    EXPECT_EQ(h.refLen, 44);
    EXPECT_EQ(h.score, 17);
    // Without an AS tag the score becomes 99999, far above forceSplit, and replaces the 17 still
    // in h.
    ASSERT_TRUE(parseSamHit("q\t0\tr\t5\t60\t45M\t*\t0\t0\tACGT\t*\tNM:i:0", h));
    EXPECT_EQ(h.score, 99999);
}

TEST(CleaverSam, HitsSortByNameThenPosition) {
    std::vector<adaptorHit> hits = {makeHit("b", 5, 0), makeHit("a", 900, 0), makeHit("a", 10, 0)};
    sortHits(hits);
    EXPECT_EQ(hits[0].rname + std::to_string(hits[0].pos), "a10");
    EXPECT_EQ(hits[1].rname + std::to_string(hits[1].pos), "a900");
    EXPECT_EQ(hits[2].rname, "b");
}

}  // namespace
