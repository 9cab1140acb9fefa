#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "core/input/indelstats.h"

namespace {

int X(uint32_t xy) { return static_cast<int>(xy & 0xFFFF); }
int Y(uint32_t xy) { return static_cast<int>(xy >> 16); }

}  // namespace

TEST(IndelStats, FlowCellPositionFromReadNames) {
    struct {
        const char *name;
        int x, y;
    } cases[] = {
        {">HWUSI-EAS100R:6:73:941:1973#0/1", 941, 1973},
        {">EAS139:136:FC706VJ:2:2104:15343:19739 1:Y:18:ATCACG", 1434, 1873},
        {">EAS139:136:FC706VJ:2:2104:15343:197393 1:Y:18:ATCACG", 1434, 0},  // Y cut to 16 bits first
        {"@SRR001666.1 071112_SLXA-EAS1_s_7:5:1:817:345 length=36", 817, 345},
    };
    for (auto &c : cases) {
        auto st = std::make_unique<indelStats>();
        const uint32_t xy = st->readxy(c.name);
        EXPECT_EQ(X(xy), c.x) << c.name;
        EXPECT_EQ(Y(xy), c.y) << c.name;
    }
    auto st = std::make_unique<indelStats>();
    EXPECT_EQ(st->readxy(">ABCDEFGHI0000A"),
              (26u * 36 * 36 * 36 * 36 + 26 * 36 * 36 * 36 + 26 * 36 * 36 + 26 * 36 + 0) / 4096 |
                  ((26u * 36 * 36 * 36 * 36 + 26 * 36 * 36 * 36 + 26 * 36 * 36 + 26 * 36 + 0) % 4096) << 16);
    EXPECT_EQ(st->readxy(">ABCDEFGHI00_0A"), 0u);  // not letters or digits: off for the run
    EXPECT_EQ(st->readxy(">ABCDEFGHI0000A"), 0u);
}

TEST(IndelStats, WritesTheTables) {
    char dir[] = "/tmp/hpXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string file = std::string(dir) + "/indels.tsv";
    auto st = std::make_unique<indelStats>();
    st->hpcounts[0][3] = 7;
    st->xyreads[3][10] = 2;
    st->xycells[3][10].D = 1;
    st->readlen[12].count = 2;
    st->bylength[1].inserts = 4;
    ASSERT_TRUE(st->write(file, "teskalign -d x --hpstats"));
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    EXPECT_EQ(text.rfind("# teskalign -d x --hpstats\n#HPCOUNTS\nQ/T\tLength\tCount\n0\t1\t0\n0\t2\t0\n0\t3\t7\n", 0),
              0u);
    EXPECT_NE(text.find("#XYCOUNTS\nX\tY\tReads\tD\tD0\tI0\tI\n150\t500\t2\t1\t0\t0\t0\n#READ LENGTH\n"),
              std::string::npos);
    EXPECT_NE(
        text.find("12\t2\t0\t0\n#INDELS\nLength\tOffset\tD\tI\n1\t0\t0\t0\n1\t5\t0\t0\n1\t10\t0\t0\n2\t0\t0\t0\n"),
        std::string::npos);
    EXPECT_TRUE(text.ends_with("9\t10\t0\t0\n#INDELBYLENGTH\nLength\tInserts\tDeletes\n0\t0\t0\n1\t4\t0\n"));
    unlink(file.c_str());
    rmdir(dir);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(st->write("/nonexistent-dir/indels.tsv", ""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Cannot open Indel Stats file /nonexistent-dir/indels.tsv for writing.\n");
    if (access("/dev/full", W_OK) == 0) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(st->write("/dev/full", ""));
        testing::internal::GetCapturedStderr();
    }
}
