// Settings completed after the index load, on small hand-made index images.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "align/fragdist.h"
#include "core/input/amplicons.h"
#include "core/input/prbcalibrate.h"
#include "core/base/seqgroups.h"
#include "core/input/teskparam.h"
#include "index/kdx_fixture.h"

namespace {

// The third header carries the alternate scaffold tags. Its range 11-40 counts both ends, which
// makes 30 positions, the length of its sequence.
std::vector<kdxSeq> twoChromosomes() {
    return {{"chr1 first", std::string(100, 'A')},
            {"chr2", std::string(100, 'C')},
            {"chr1_alt rl:alt-scaffold rg:chr1:11-40", std::string(30, 'G')}};
}

// The same image made bisulphite: bisulphite k-mers have three letters, so the
// normal and the G-to-A hash tables both have 3^6 + 1 (empty) entries.
std::vector<uint8_t> bisulphiteImage() {
    std::vector<uint8_t> normal = kdxImage(twoChromosomes(), 1, false);
    ksheader h;
    memcpy(&h, normal.data(), sizeof h);
    // The part to keep starts after the 360-byte head and the single hash table of four-byte
    // entries.
    const size_t rest = 360 + 4 * static_cast<size_t>(h.nhash[0]);
    h.nhash[0] = h.nhash[1] = 729 + 1;
    // Two tables of 730 four-byte entries follow the head: 360 + 8 * 730 = 6200 bytes, with the
    // hash entries left at zero.
    std::vector<uint8_t> img(360 + 8 * static_cast<size_t>(h.nhash[0]), 0);
    memcpy(img.data(), &h, sizeof h);
    // The remainder of the normal image is appended unchanged behind the larger tables.
    img.insert(img.end(), normal.begin() + static_cast<long>(rest), normal.end());
    // The image must have the size that its changed header implies, so it is cut or padded with
    // zeros to fit.
    img.resize(static_cast<size_t>(ksImageSize(h, true)), 0);
    // The checksum comes last because the steps before it change the bytes.
    kdxSetChecksum(img);
    return img;
}

// A parameter object parsed from the words and finished on the index file.
struct finished {
    // The distributions and the pointer array are declared before p, since members are initialised
    // in this order and p is built from the array.
    fragdist d0, d1;
    fragdist *dists[2] = {&d0, &d1};
    teskparam p{dists};
    std::vector<std::string> words;
    std::vector<char *> argv;

    // The words are complete before their addresses go into argv, because a later insertion could
    // move them. Both words and argv are members, so the pointers stay valid as long as p does. A
    // refused setting ends the process from inside this constructor.
    finished(const std::string &index, std::vector<std::string> args) {
        words = {"teskalign", "-d", index};
        words.insert(words.end(), args.begin(), args.end());
        for (auto &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        p.parse(static_cast<int>(words.size()), argv.data(), false);
        p.finish("teskalign", p.validateIndex);
    }
};

}  // namespace

// With logNg 4 and no options, minInformation comes to 9 and thresholdOffset to 5. The other tests
// show which of these defaults an option or a bisulphite index replaces.
TEST(Finish, DefaultsFromANucleotideIndex) {
    kdxFile f(kdxImage(twoChromosomes()));
    finished r(f.path, {});
    const int logNg = r.p.index.getlogNg();
    EXPECT_EQ(logNg, 4);
    EXPECT_EQ(r.p.bisulphiteMask, 0);
    EXPECT_EQ(r.p.homopolymerFilter, 60);
    EXPECT_EQ(r.p.minInformation, logNg + 5);
    EXPECT_EQ(r.p.thresholdMode, 2);
    EXPECT_EQ(r.p.thresholdOffset, logNg + 1);
    EXPECT_FLOAT_EQ(r.p.thresholdSlope, 4.5f);
    EXPECT_FLOAT_EQ(r.p.bitsPerBase, 1.9f);
    const float w[4] = {7.15f, 1.582f, 1.0f, 1.461f};
    for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(r.p.planWeights[i], w[i]);
    EXPECT_EQ(r.p.altMode, 0);
    EXPECT_EQ(r.p.groups, nullptr);
}

TEST(Finish, GivenValuesAreKept) {
    kdxFile f(kdxImage(twoChromosomes()));
    // The four numbers after -! are the plan weights. The -t value 60 is stored negated, as -60,
    // and switches the threshold mode from 2 to 1.
    finished r(f.path, {"-l", "30", "-t", "60", "-h", "15", "-!", "1", "2", "3", "4", "-b", "2", "-k"});
    EXPECT_EQ(r.p.minInformation, 30);
    EXPECT_EQ(r.p.thresholdMode, 1);
    EXPECT_EQ(r.p.threshold, -60);
    EXPECT_EQ(r.p.homopolymerFilter, 15);
    EXPECT_FLOAT_EQ(r.p.planWeights[3], 4.0f);
    // Option -b 2 gives mask 9, where a bisulphite index without -b gives 15.
    EXPECT_EQ(r.p.bisulphiteMask, 9);
    EXPECT_FLOAT_EQ(r.p.bitsPerBase, 1.7f);
    EXPECT_FALSE(r.p.calibrate);  // not with bisulphite alignment
}

TEST(Finish, MirnaAndBisulphiteModeDefaults) {
    kdxFile f(kdxImage(twoChromosomes()));
    finished mi(f.path, {"-m"});
    // The miRNA margin over logNg is 2 instead of 5, so the value is 6 rather than 9.
    EXPECT_EQ(mi.p.minInformation, mi.p.index.getlogNg() + 2);
    finished bs(f.path, {"-b", "4"});
    EXPECT_FLOAT_EQ(bs.p.thresholdSlope, 5.625f);
    EXPECT_EQ(bs.p.homopolymerFilter, 60);  // the index itself is not bisulphite
}

TEST(Finish, BisulphiteIndex) {
    kdxFile f(bisulphiteImage());
    // The capture has to start before the object is built, because the warning is printed during
    // construction.
    testing::internal::CaptureStderr();
    finished r(f.path, {"-k"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.p.index.isBisulphite());
    // No -b was given, so the mask follows from the index alone; the homopolymer filter also
    // doubles from 60 to 120.
    EXPECT_EQ(r.p.bisulphiteMask, 15);
    EXPECT_EQ(r.p.homopolymerFilter, 120);
    EXPECT_FLOAT_EQ(r.p.thresholdSlope, 5.625f);
    EXPECT_EQ(r.p.thresholdOffset, r.p.index.getlogNg() + 1);
    EXPECT_FLOAT_EQ(r.p.planWeights[0], 11.0f);
    EXPECT_FALSE(r.p.calibrate);
    EXPECT_NE(err.find("# Warning: Quality calibration is disabled for for Bisulphite alignment mode.\n"),
              std::string::npos);
}

TEST(Finish, AmpliconTableLoadedAndCalibrationOff) {
    kdxFile f(kdxImage(twoChromosomes()));
    char bed[] = "/tmp/ampfinishXXXXXX";
    // mkstemp has already created and opened the file, so fdopen wraps that descriptor instead of
    // opening the name again.
    FILE *out = fdopen(mkstemp(bed), "w");
    // The comment line must not become an entry, hence the single entry expected below.
    fputs("# panel\nchr2\t10\t60\tamp1\t0\t+\t15\t55\n", out);
    fclose(out);
    testing::internal::CaptureStderr();
    finished r(f.path, {"-k", "--amplicons", bed, "2", "out.bed"});
    const std::string err = testing::internal::GetCapturedStderr();
    // The table was read while r was built, so the file can go before the checks.
    unlink(bed);
    ASSERT_NE(r.p.amplicons, nullptr);
    ASSERT_EQ(r.p.amplicons->entries.size(), 1u);
    // Sequences count from 0, so 1 is chr2. The BED start 10 less the delta 2 gives the offset 8
    // checked next.
    const uint64_t chr2 = r.p.index.seq(1).start;
    EXPECT_EQ(r.p.amplicons->fwd[0].lo, chr2 + 8);  // delta 2 widens the primer zones
    EXPECT_EQ(r.p.amplicons->fwd[0].hi, chr2 + 61);
    EXPECT_FALSE(r.p.calibrate);
    EXPECT_NE(err.find("Warning: Base Quality calibration is disabled for amplicon sequencing.\n"), std::string::npos);
}

TEST(Finish, AlternateScaffoldsAndGroups) {
    kdxFile f(kdxImage(twoChromosomes()));
    finished alt(f.path, {"--alt", "-v", "10", "20", "30", "^>(chr[0-9]+)"});
    EXPECT_EQ(alt.p.altMode, 1);
    // Just the third sequence carries the alternate scaffold tags.
    EXPECT_EQ(alt.p.index.altcount(), 1);
    ASSERT_NE(alt.p.groups, nullptr);
    EXPECT_EQ(alt.p.groups->size(), 3u);

    // An index without alternate scaffolds turns the option back off with a warning and does not
    // end the run.
    kdxFile plain(kdxImage({{"chr1", std::string(50, 'A')}}));
    testing::internal::CaptureStderr();
    finished none(plain.path, {"--alt"});
    EXPECT_EQ(none.p.altMode, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: --alt ignored as reference has no alt-scaffold sequences.\n");
}

TEST(Finish, CalibrationTablesGetPriorsAndTheInputFile) {
    kdxFile f(kdxImage(twoChromosomes()));
    char dir[] = "/tmp/fincalXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string in = std::string(dir) + "/in.tsv", out = std::string(dir) + "/out.tsv";
    {
        FILE *fp = fopen(in.c_str(), "w");
        fputs(
            "Side\tIndex\tQuality\tBase\tA's\tC's\tG's\tT'"
            "s\tNMs\n0\t3\t30\tG\t0\t0\t9\t0\t1\n1\t2\t20\tT\t0\t0\t0\t4\t0\n",
            fp);
        fclose(fp);
    }
    finished r(f.path, {"-k", in, "-K", out});
    auto c0 = std::make_unique<prbcalibrate>(), c1 = std::make_unique<prbcalibrate>();
    // The tables stay owned by the test and are handed over as plain pointers after finish. They
    // live past the save below.
    r.p.setCalibration(c0.get(), c1.get());
    // Input row "0 3 30 G" belongs to side 0, index 3, quality 30 and base 2, and its count under
    // G is 9. The row for side 1 ends up in c1 in the same way, with 4 under T.
    EXPECT_EQ(c0->record(3, 30, 2)[prbcalibrate::LOADED + 2], 9);
    EXPECT_EQ(c1->record(2, 20, 3)[prbcalibrate::LOADED + 3], 4);
    EXPECT_EQ(c0->quality(900, 25, 1), 25);  // priors everywhere
    ASSERT_TRUE(r.p.saveCalibration());
    FILE *fp = fopen(out.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char buf[4096];
    const size_t n = fread(buf, 1, sizeof buf, fp);
    fclose(fp);
    // No reads were added, so the saved file holds the loaded rows again, without the priors,
    // below a line with the command.
    EXPECT_EQ(std::string(buf, n), "# teskalign -d " + f.path + " -k " + in + " -K " + out +
                                       "\nSide\tIndex\tQuality\tBase\tA's\tC's\tG's\tT'"
                                       "s\tNMs\n0\t3\t30\tG\t0\t0\t9\t0\t1\n1\t2\t20\tT\t0\t0\t0\t4\t0\n");
    // The directory does not exist, so the save must return false instead of ending the process.
    r.p.calibrationOut = std::string(dir) + "/no/such/dir.tsv";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(r.p.saveCalibration());
    testing::internal::GetCapturedStderr();
    // rmdir works on an empty directory only, so both files are removed first.
    unlink(in.c_str());
    unlink(out.c_str());
    rmdir(dir);
}

TEST(FinishDeathTest, RefusedSettings) {
    kdxFile f(kdxImage(twoChromosomes()));
    // The object is built inside the death test's child process. A plain string here is a regular
    // expression searched for within standard error, so other output around it is allowed.
    EXPECT_EXIT(finished(f.path, {"--amplicons", "/nonexistent/a.bed"}), testing::ExitedWithCode(255),
                "Error opening Amplicon BED file '/nonexistent/a.bed'\n");
    EXPECT_EXIT(finished("/nonexistent.kdx", {}), testing::ExitedWithCode(255), "Error opening file /nonexistent.kdx");
}
