// Companion file names and the SAM text of pass-through BAM tags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/bamio.h"
#include "core/input/queryreader.h"
#include "core/input/readformats.h"
#include "core/input/teskparam.h"

namespace {

TEST(ReadFormats, CompanionFileNames) {
    const struct {
        const char *name;
        int code;
        const char *want;
    } cases[] = {
        {"s_1_prb.txt.gz", FMT_PRB, "s_1_seq.txt.gz"},
        {"s_1_prb.txt", FMT_PRBNSEQ, "s_1_seq.txt"},
        {"reads.fa", FMT_FA, "reads.qual"},
        {"reads.fa.bz2", FMT_FAQUAL, "reads.qual.bz2"},
        {"reads", FMT_FA, "reads.qual"},
        {"run.d/reads", FMT_FA, "run.d/reads.qual"},  // a dot of a directory is not the file's
        {"reads.fq", FMT_STDFQ, ""},
    };
    for (auto &c : cases) EXPECT_EQ(companionFileName(c.name, c.code), c.want) << c.name;
}

// A BAM record with no sequence and the given tag bytes.
std::vector<uint8_t> recordWithTags(const std::string &tags) {
    std::vector<uint8_t> r(36 + 3);
    const int32_t blockSize = int32_t(32 + 3 + tags.size());
    std::memcpy(&r[0], &blockSize, 4);
    const int32_t minus1 = -1;
    std::memcpy(&r[4], &minus1, 4);
    std::memcpy(&r[8], &minus1, 4);
    r[12] = 3;  // "r1" and its NUL
    const uint16_t flag = 4;
    std::memcpy(&r[18], &flag, 2);
    std::memcpy(&r[24], &minus1, 4);
    std::memcpy(&r[28], &minus1, 4);
    std::memcpy(&r[36], "r1", 3);
    r.insert(r.end(), tags.begin(), tags.end());
    return r;
}

TEST(ReadFormats, PassThroughTags) {
    std::string tags;
    auto add = [&tags](const char *head, const void *v, size_t n) {
        tags.append(head, 3);
        tags.append(static_cast<const char *>(v), n);
    };
    const uint8_t nm = 2;
    add("NMC", &nm, 1);
    const char arr[] = {'c', 2, 0, 0, 0, 1, 2};
    add("XBB", arr, sizeof arr);
    add("XZZ", "hi", 3);
    const int16_t s = -7;
    add("XSs", &s, 2);
    const double d = 0.1;
    add("XDd", &d, 8);
    auto rec = recordWithTags(tags);
    teskparam param(nullptr);
    std::string text;
    param.bamTags = {"RG", "NM"};
    bamTagsText(param, *bamrecord::at(rec.data()), text);
    EXPECT_EQ(text, "\tNM:i:2");
    // a double is written as a float value; arrays are not passed through
    param.bamTags = {"XD", "XB", "XZ", "XS"};
    bamTagsText(param, *bamrecord::at(rec.data()), text);
    EXPECT_EQ(text, "\tXD:f:0.1\tXZ:Z:hi\tXS:i:-7");
}

}  // namespace
