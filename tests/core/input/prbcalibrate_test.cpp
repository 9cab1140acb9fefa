#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "core/input/prbcalibrate.h"

namespace {

std::string tempDir() {
    char tmpl[] = "/tmp/calXXXXXX";
    const char *d = mkdtemp(tmpl);
    return d ? d : "/tmp";
}

std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

const uint8_t A = 1, C = 2, G = 4, T = 8;

}  // namespace

TEST(PrbCalibrate, PriorsWithoutCounts) {
    auto cal = std::make_unique<prbcalibrate>();
    cal->setPositions(prbcalibrate::POSITIONS);
    cal->recompute();
    cal->setPositions(0);
    for (int q = 0; q <= 50; q++) EXPECT_EQ(cal->quality(100, q, 2), q) << "quality " << q;
    // Fewer than 20 observations: prior penalties (Q20: 0 for the called base, 25 otherwise).
    EXPECT_EQ(cal->penalty(7, 20, 1, 1), 0);
    EXPECT_EQ(cal->penalty(7, 20, 1, 0), 25);
    for (int m = 0; m < 4; m++) EXPECT_EQ(cal->penalty(0, 2, 0, m), 6);
}

TEST(PrbCalibrate, RecalibratesFromPooledCounts) {
    auto cal = std::make_unique<prbcalibrate>();
    int32_t *r = cal->record(10, 40, 0);
    r[prbcalibrate::RUN + 0] = 900;  // read A, reference A
    r[prbcalibrate::RUN + 1] = 100;  // read A, reference C
    cal->setPositions(20);
    cal->recompute();
    EXPECT_EQ(cal->quality(10, 40, 0), 10);  // 100 errors in 1000
    EXPECT_EQ(cal->penalty(10, 40, 0, 0), 0);
    EXPECT_EQ(cal->penalty(10, 40, 0, 1), 10);
    EXPECT_EQ(cal->penalty(10, 40, 0, 2), 30);  // never seen: capped
    EXPECT_EQ(cal->quality(9, 38, 0), 10);      // pooled over neighbouring positions and qualities
    EXPECT_EQ(cal->quality(13, 40, 0), 40);     // out of reach of the pooling: prior
    EXPECT_EQ(cal->quality(10, 35, 0), 35);
}

TEST(PrbCalibrate, CountsAlignedBasesByPositionQualityAndBase) {
    auto cal = std::make_unique<prbcalibrate>();
    unsigned short rs[3] = {1, 2, 3};
    const uint8_t read[4] = {A, C, G, 15};
    const uint8_t ref[4] = {A, T, G, A};
    cal->addalignment(rs, read, "IIII", 4, 4, 2, false, ref);
    EXPECT_EQ(cal->positions(), 6);
    EXPECT_EQ(cal->record(2, 40, 0)[0], 1);  // A on A at position 2 (two bases trimmed)
    EXPECT_EQ(cal->record(3, 40, 1)[3], 1);  // C on T
    EXPECT_EQ(cal->record(4, 40, 2)[2], 1);
    EXPECT_EQ(cal->record(5, 40, 0)[0], 0);  // ambiguous read base: not counted
    // The reverse-complement copy counts at the sequenced positions, complemented.
    cal->addalignment(rs, read, "##", 2, 4, 0, true, ref);
    EXPECT_EQ(cal->record(3, 2, 3)[3], 1);   // read A, ref A, first base is the last sequenced; quality 2
    EXPECT_EQ(cal->record(2, 2, 2)[0], 1);   // read C -> G, ref T -> A
    EXPECT_EQ(cal->record(1, 30, 1)[1], 1);  // beyond the quality text: quality 30
    cal->addunaligned(read, "5555", 4, 4, 0);
    EXPECT_EQ(cal->record(0, 20, 0)[prbcalibrate::NM], 1);
}

TEST(PrbCalibrate, FileRoundTrip) {
    const std::string dir = tempDir(), file = dir + "/cal.tsv", again = dir + "/again.tsv";
    auto s0 = std::make_unique<prbcalibrate>(), s1 = std::make_unique<prbcalibrate>();
    unsigned short rs[3] = {7, 7, 7};
    const uint8_t read[5] = {A, C, G, T, A}, ref[5] = {A, C, G, A, 5};
    for (int i = 0; i < 3; i++) s0->addalignment(rs, read, "IIIII", 5, 5, 0, false, ref);
    s1->addalignment(rs, read, "+++++", 5, 5, 1, false, ref);
    s1->addunaligned(read, "+++++", 5, 5, 0);
    ASSERT_TRUE(s0->write(file.c_str(), 0, "teskalign -d x -K cal.tsv"));
    ASSERT_TRUE(s1->write(file.c_str(), 1, "ignored for side 1"));
    const std::string text = slurp(file);
    EXPECT_EQ(text.rfind("# teskalign -d x -K "
                         "cal.tsv\nSide\tIndex\tQuality\tBase\tA's\tC's\tG's\tT's\tNMs\n0\t0\t40\tA\t3\t0\t0\t0\t0\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("1\t1\t10\tA\t1\t0\t0\t0\t0\n"), std::string::npos) << text;

    auto r0 = std::make_unique<prbcalibrate>(), r1 = std::make_unique<prbcalibrate>();
    r0->read(file.c_str(), 0);
    r1->read(file.c_str(), 1);
    EXPECT_EQ(r0->positions(), 5);
    EXPECT_EQ(r0->record(3, 40, 3)[prbcalibrate::LOADED + 0], 3);
    ASSERT_TRUE(r0->write(again.c_str(), 0, "teskalign -d x -K cal.tsv"));
    ASSERT_TRUE(r1->write(again.c_str(), 1, ""));
    EXPECT_EQ(slurp(again), text);
    // Loaded and collected counts add up when written.
    r0->addalignment(rs, read, "IIIII", 5, 5, 0, false, ref);
    ASSERT_TRUE(r0->write(again.c_str(), 0, ""));
    EXPECT_NE(slurp(again).find("0\t0\t40\tA\t4\t0\t0\t0\t0\n"), std::string::npos);
    std::system(("rm -rf " + dir).c_str());
}

TEST(PrbCalibrate, HeaderOnlyAndOtherSide) {
    const std::string dir = tempDir(), file = dir + "/c.tsv";
    writeFile(file, "# c\nSide\tIndex\tQuality\tBase\tA's\tC's\tG's\tT's\tNMs\textra\n\n1\t0\t30\tA\t5\t0\t0\t0\t0\n");
    auto cal = std::make_unique<prbcalibrate>();
    cal->read(file.c_str(), 1);  // the blank line belongs to side 0 and is skipped here
    EXPECT_EQ(cal->record(0, 30, 0)[prbcalibrate::LOADED], 5);
    EXPECT_EQ(cal->quality(0, 30, 0), 30);
    std::system(("rm -rf " + dir).c_str());
}

TEST(PrbCalibrateDeathTest, RefusesBadFiles) {
    const std::string dir = tempDir(), file = dir + "/bad.tsv";
    const std::string header = "Side\tIndex\tQuality\tBase\tA's\tC's\tG's\tT's\tNMs\n";
    struct {
        const char *line;
    } cases[] = {
        {"0\t950\t30\tA\t1\t0\t0\t0\t0"},  // position beyond the table
        {"0\t-1\t30\tA\t1\t0\t0\t0\t0"},
        {"0\t5\t51\tA\t1\t0\t0\t0\t0"},  // quality beyond 50
        {"0\t5\t-1\tA\t1\t0\t0\t0\t0"},
        {"0\t5\t30\tN\t1\t0\t0\t0\t0"},   // not a single base
        {"0\t5\t30\tA\t1\t-4\t0\t0\t0"},  // negative count
        {"0\t5\t30\tA\t1\t0\t0"},         // too few values
        {""},                             // blank line reads as side 0
    };
    // Each table is made in the child: forking with one in hand is slow.
    auto readFile = [](const std::string &name) { std::make_unique<prbcalibrate>()->read(name.c_str(), 0); };
    for (auto &c : cases) {
        writeFile(file, header + c.line + "\n");
        EXPECT_EXIT(readFile(file), testing::ExitedWithCode(255),
                    "Error: Parsing quality file at '" + std::string(c.line) + "'")
            << c.line;
    }
    writeFile(file, "# only a comment\nSide\tIndex\n");
    EXPECT_EXIT(readFile(file), testing::ExitedWithCode(255), "does not match expected header");
    EXPECT_EXIT(readFile(dir + "/missing"), testing::ExitedWithCode(255),
                "Error: Cannot open Quality Calibration file '.*/missing' for reading.");
    std::system(("rm -rf " + dir).c_str());
}

TEST(PrbCalibrate, WriteFailuresAreReported) {
    auto cal = std::make_unique<prbcalibrate>();
    unsigned short rs[3] = {0, 0, 0};
    const uint8_t read[1] = {A};
    cal->addalignment(rs, read, "I", 1, 1, 0, false, read);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cal->write("/nonexistent-dir/cal.tsv", 0, ""));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Error: Cannot open Quality Calibration file /nonexistent-dir/cal.tsv for writing."),
              std::string::npos);
    if (access("/dev/full", W_OK) == 0) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(cal->write("/dev/full", 0, "x"));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("/dev/full"), std::string::npos);
    }
}

TEST(PrbCalibrate, JobsCountConcurrentlyWithoutLosingCounts) {
    auto cal = std::make_unique<prbcalibrate>();
    std::vector<uint8_t> read(100), ref(100);
    for (int i = 0; i < 100; i++) {
        read[i] = static_cast<uint8_t>(1 << (i % 4));
        ref[i] = static_cast<uint8_t>(1 << ((i + i / 50) % 4));  // from base 50 on the next base: mismatches
    }
    const std::string qual(100, '5');  // quality 20
    std::vector<std::thread> jobs;
    for (int t = 0; t < 4; t++)
        jobs.emplace_back([&, t] {
            unsigned short rs[3] = {static_cast<unsigned short>(t), 0, 0};
            for (int n = 0; n < 1000; n++) {
                cal->addalignment(rs, read.data(), qual.data(), 100, 60 + 10 * t, 2, false, ref.data());
                cal->addunaligned(read.data(), qual.data(), 100, 50, 0);
            }
        });
    for (auto &j : jobs) j.join();
    EXPECT_EQ(cal->positions(), 92);                            // longest: 90 bases after 2 trimmed
    EXPECT_EQ(cal->record(12, 20, 2)[2], 4000);                 // base 10, G on G, in every read
    EXPECT_EQ(cal->record(57, 20, 3)[0], 4000);                 // base 55, T on A
    EXPECT_EQ(cal->record(67, 20, 1)[2], 3000);                 // base 65: only the reads of 70 bases or more
    EXPECT_EQ(cal->record(10, 20, 2)[prbcalibrate::NM], 4000);  // unaligned reads count at base 10
}
