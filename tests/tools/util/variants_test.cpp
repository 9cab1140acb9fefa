/*
 * Checks how indels from a VCF file shift the coordinates of BED regions, how a relocated BED file
 * is named, and how genotype text is decoded. The shift tests write a scratch VCF, load it, add
 * regions and compare the records after shift().
 */
#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include <unistd.h>

#include "util/bedfile.h"
#include "util/vcffile.h"

namespace {
// A VCF of homozygous indels on chr1 (position, REF, ALT).
std::string writeVcf(const std::string &body) {
    char name[] = "/tmp/variants_testXXXXXX";
    // Replaces the X's in name and creates the file; the descriptor is not needed, as the stream
    // reopens it by name. The caller unlinks the path.
    int fd = mkstemp(name);
    close(fd);
    std::ofstream(name) << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n" << body;
    return name;
}

// Shifts a single region, so records[0] is that region whatever order shift() leaves.
uint32_t startAfter(const vcffile &v, uint32_t start, uint32_t end = 1000) {
    bedfile b;
    b.add("chr1", start, end, "r");
    b.shift(&v);
    return b.records[0].start;
}
}  // namespace

// Starts move by every indel at or before them, ends by those before them,
// whichever indel of the chromosome it is.
TEST(BedShift, StartsAndEndsMoveByTheIndelsBeforeThem) {
    // A to AGGGGG inserts 5 bases after position 150.
    std::string path = writeVcf("chr1\t150\t.\tA\tAGGGGG\t.\t.\tAF=1\n");
    vcffile v;
    v.load(path, 30, -1);
    bedfile b;
    b.add("chr1", 100, 200, "a");
    b.add("chr1", 300, 400, "b");
    b.add("chr1", 150, 160, "c");
    b.add("chr1", 140, 150, "d");
    b.shift(&v);
    ASSERT_EQ(b.count(), 4);
    // The records are now in order of start, not of adding: a, d, c, b.
    EXPECT_EQ(b.records[0].start, 100u);
    EXPECT_EQ(b.records[0].end, 205u);
    EXPECT_EQ(b.records[1].end, 150u);  // ends at the indel's first base: stays
    EXPECT_EQ(b.records[2].start, 155u);
    EXPECT_EQ(b.records[3].start, 305u);
    EXPECT_EQ(b.records[3].end, 405u);
    unlink(path.c_str());

    path = writeVcf("chr1\t50\t.\tA\tAGG\t.\t.\tAF=1\nchr1\t150\t.\tA\tAGGGGG\t.\t.\tAF=1\n");
    vcffile two;
    two.load(path, 30, -1);
    // Both insertions count: 150 + 2 + 5 = 157, while 149 lies before the second and gains only 2.
    EXPECT_EQ(startAfter(two, 150), 157u);  // the second indel counts like the first
    EXPECT_EQ(startAfter(two, 149), 151u);
    EXPECT_EQ(startAfter(two, 10), 10u);
    unlink(path.c_str());
}

TEST(BedShift, KeepsColumnsAndUnknownChromosomes) {
    // ACGT to A removes 3 bases, so 20 becomes 17 and the thick range 22-28 becomes 19-25.
    std::string path = writeVcf("chr1\t10\t.\tACGT\tA\t.\t.\tAF=1\n");
    vcffile v;
    v.load(path, 30, -1);
    bedfile b;
    b.addline("chr1\t20\t30\tn\t7.5\t-\t22\t28\t0,0,0\t1\t8\t0");
    b.addline("chrZ\t20\t30");
    b.addline("chr1\t20\t30\tn\t0\t+\t22");
    b.shift(&v);
    EXPECT_EQ(b.records[0].ncols, 12);
    EXPECT_EQ(b.records[0].start, 17u);
    EXPECT_EQ(b.records[0].thickStart, 19u);
    EXPECT_EQ(b.records[0].thickEnd, 25u);
    EXPECT_EQ(b.records[0].score, "7.5");
    EXPECT_EQ(b.records[0].rest, "0,0,0\t1\t8\t0");
    EXPECT_EQ(b.records[1].ncols, 7);
    EXPECT_EQ(b.records[2].chrom, "chrZ");
    EXPECT_EQ(b.records[2].start, 20u);
    unlink(path.c_str());
}

TEST(BedFile, RelocatedPathGoesBeforeTheLastComponent) {
    EXPECT_EQ(bedfile::relocatedPath("regions.bed"), "new.regions.bed");
    EXPECT_EQ(bedfile::relocatedPath("/a/b/regions.bed"), "/a/b/new.regions.bed");
}

TEST(Genotype, ZygosityCodesAndRejections) {
    // The resulting code is the OR of the allele codes: "0/1" gives 1 | 4 = 5 and "1/2" gives 4 |
    // 8 = 12.
    const int codes[4] = {1, 4, 8, 0};  // REF A, ALT G,T
    struct row {
        const char *gt;
        int want, code, allele;
    } rows[] = {
        {"0/1", 1, 5, 1},    {"1|1", 0, 4, 1},   {"1/2:30", 0, 12, 0}, {"0/0", 1, 1, -1},
        {"./.", -1, 0, -1},  {"2", 0, 8, 2},     {"", -2, 0, -1},      {"4/4", -2, 0, -1},
        {"10/1", -2, 0, -1}, {"0/x", -2, 1, -1}, {"0/", -2, 1, -1},
    };
    for (const row &r : rows) {
        // No row expects -9, so an output left unset cannot pass.
        int code = -9, allele = -9;
        EXPECT_EQ(genotypeOf(r.gt, codes, code, allele), r.want) << r.gt;
        // For negative results the outputs are not compared, whatever the table lists.
        if (r.want >= 0) {
            EXPECT_EQ(code, r.code) << r.gt;
            EXPECT_EQ(allele, r.allele) << r.gt;
        }
    }
}
