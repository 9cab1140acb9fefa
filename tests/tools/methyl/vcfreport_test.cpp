#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "align/searchfixture.h"
#include "methyl/methylcaller.h"

namespace {

// c1: AAACGTTTACCAGG; a C call at 4 and a G call at 5 (a CpG), a T at 6.
struct VcfReport : testing::Test {
    ksindex idx;
    refnames names;
    reportout out;
    std::string text;
    genotype gt;
    mpileup line;

    void SetUp() override {
        char tmpl[] = "/tmp/teskmethylXXXXXX";
        std::string dir = mkdtemp(tmpl);
        std::string path = writeFixtureIndex(dir, {"AAACGTTTACCAGG"}, 4, 1, false, {"c1 test"});
        idx.load("Teskmethyl", path.c_str(), {.useMmap = false});
        std::remove(path.c_str());
        rmdir(dir.c_str());
        names.bind(&idx);
        out.sink = &text;
    }
    // Classifies the site and hands it to the writer; returns what is written.
    std::string site(vcfreport &v, long pos, const std::string &fields) {
        std::string t = "c1\t" + std::to_string(pos) + "\t" + fields;
        line.parse(t.data(), t.size(), pos);
        gt.classify(line);
        v.record("c1", pos, gt);
        out.flush();
        std::string got = text;
        text.clear();
        return got;
    }
};

int lines(const std::string &s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

TEST_F(VcfReport, RecordsFollowTwoSitesBehindAndAdjacentCAndGAreACpG) {
    vcfreport v(names, out);
    EXPECT_EQ(site(v, 4, "C\t10\t..........\tIIIIIIIIII\t0\t*\t*"), "");
    EXPECT_EQ(site(v, 5, "G\t0\t*\t*\t10\t..........\tIIIIIIIIII"), "");
    // the third site releases the first; the T matching its reference has no data
    std::string first = site(v, 6, "T\t10\t..........\tIIIIIIIIII\t10\t..........\tIIIIIIIIII");
    ASSERT_EQ(lines(first), 1) << first;
    EXPECT_EQ(first.rfind("c1\t4\t.\tC\t.\t", 0), 0u) << first;
    // GA counts (none) first, then CT: ten C; CpG with the G after, strand +
    EXPECT_NE(first.find("\t0/0:10:"), std::string::npos) << first;
    EXPECT_NE(first.find(":0,0,0,0,0,10,0,0:Y:+:AACGT\n"), std::string::npos) << first;
    v.finish();
    out.flush();
    ASSERT_EQ(lines(text), 1) << text;
    // a G reference lists CT (none) first, then GA: ten G
    EXPECT_NE(text.find("c1\t5\t.\tG\t.\t"), std::string::npos) << text;
    EXPECT_NE(text.find(":0,0,0,0,0,0,10,0:Y:-:ACGTT\n"), std::string::npos) << text;
}

TEST_F(VcfReport, HeaderNamesEveryContig) {
    vcfreport v(names, out);
    v.header("V1.07", "ref.kdx");
    out.flush();
    EXPECT_EQ(text.rfind("##fileformat=VCFv4.3\n##fileDate=", 0), 0u);
    EXPECT_NE(text.find("##source=teskmethylV1.07\n##reference=file://ref.kdx\n##contig=<ID=c1,length=14>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tSAMPLE1\n"), std::string::npos);
}
