/*
 * Lays out BAM records in memory from raw tag bytes and checks how bamrecord finds, reads, changes
 * and validates them. bamrecord::at views the buffer in place, so edits to tags and sizes act on
 * the bytes makeRecord returned. The last test covers what a plain bamio answers without any
 * input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/bamio.h"
#include "support/testrecord.h"

namespace {

// Takes the tag area as raw bytes, so that NULs inside it are compared too.
std::string tagsOf(const bamrecord *b) {
    return std::string(reinterpret_cast<const char *>(b->tagStart()), reinterpret_cast<const char *>(b->tagEnd()));
}

}  // namespace

TEST(BamRecord, IntegerTagsByType) {
    // The explicit lengths keep the embedded NULs. The byte ff reads as -1 under type c and as 255
    // under C; 10 27 is little-endian 0x2710 = 10000, and 80 ee 36 00 is 0x36ee80 = 3600000.
    std::string t = std::string("Xcc\xff", 4) + std::string("XCC\xff", 4) + std::string("XsS\x10\x27", 5) +
                    std::string("XZZhi\0", 6) + std::string("Xii\x80\xee\x36\x00", 7) +
                    std::string("XBBc\x02\0\0\0\x01\x02", 10);
    auto r = makeRecord(t);
    const bamrecord *b = bamrecord::at(r.data());
    ASSERT_EQ(b->check(), nullptr);
    int32_t v = 7;
    EXPECT_TRUE(b->inttag("Xc", &v));
    EXPECT_EQ(v, -1);
    EXPECT_TRUE(b->inttag("XC", &v));
    EXPECT_EQ(v, 255);
    EXPECT_TRUE(b->inttag("Xs", &v));
    EXPECT_EQ(v, 10000);
    EXPECT_TRUE(b->inttag("Xi", &v));
    EXPECT_EQ(v, 3600000);
    EXPECT_FALSE(b->inttag("XZ", &v));
    // A tag that is not an integer sets the value to 0 instead of leaving the 3600000 read before.
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(b->inttag("XB", &v));
    EXPECT_FALSE(b->inttag("NO", &v));
    EXPECT_EQ(v, 0);
    ASSERT_NE(b->findtag("XB"), nullptr);
    // 2 bytes of name, type, subtype, 4 bytes of count and 2 elements make 10.
    EXPECT_EQ(bamrecord::tagLength(b->findtag("XB")), 10);
    EXPECT_EQ(bamrecord::tagLength(b->findtag("XZ")), 6);
    std::string seq;
    b->bases(seq);
    EXPECT_EQ(seq, "ACG");
}

TEST(BamRecord, SetAndDeleteTags) {
    std::string t = std::string("AAZone\0", 7) + std::string("BBC\x05", 4);
    auto r = makeRecord(t);
    bamrecord *b = bamrecord::at(r.data());
    int32_t before = b->blockSize();
    b->deltag("ZZ");  // absent: unchanged
    EXPECT_EQ(b->blockSize(), before);
    EXPECT_EQ(tagsOf(b), t);
    // settag of a present tag replaces it and moves it to the end.
    std::string entry("AAZtwo!\0", 8);
    // No length is passed, since the entry's type and its NUL give its extent. The 8 new bytes
    // replace 7, so the block grows by one.
    b->settag(reinterpret_cast<const uint8_t *>(entry.data()));
    EXPECT_EQ(tagsOf(b), std::string("BBC\x05", 4) + entry);
    EXPECT_EQ(b->blockSize(), before + 1);
    b->deltag("BB");
    EXPECT_EQ(tagsOf(b), entry);
    std::string add("CCs\xff\xff", 5);
    b->addtag(reinterpret_cast<const uint8_t *>(add.data()));
    int32_t v;
    EXPECT_TRUE(b->inttag("CC", &v));
    EXPECT_EQ(v, -1);
    EXPECT_EQ(b->check(), nullptr);
}

TEST(BamRecord, MalformedLengths) {
    struct {
        std::string tags;
        bool ok;
    } cases[] = {
        {"", true},
        {std::string("XAAx", 4), true},
        {std::string("XAA", 3), false},                  // value missing
        {std::string("XZZabc", 6), false},               // no NUL
        {std::string("XBBc\x05\0\0\0\1\2", 10), false},  // 5 elements announced, 2 present
        {std::string("XBBq\x01\0\0\0\1", 9), false},     // unknown subtype
        {std::string("XQq\1", 4), false},                // unknown type
        {std::string("Xdd\0\0\0\0\0\0\0\0", 11), true},  // an 8-byte double
        {std::string("Xdd\0\0\0\0\0\0", 9), false},
    };
    for (auto &c : cases) {
        auto r = makeRecord(c.tags);
        EXPECT_EQ(bamrecord::at(r.data())->check() == nullptr, c.ok) << c.tags;
    }
    auto r = makeRecord("");
    int32_t lseq = 1000;
    // The sequence length is at byte 20, counting the 4 bytes of the block size. 1000 bases would
    // need far more bytes than this record has.
    memcpy(&r[20], &lseq, 4);
    EXPECT_NE(bamrecord::at(r.data())->checkFixed(), nullptr);
    r = makeRecord("");
    // The name length includes the closing NUL, so it can never be 0.
    r[8 + 4 + 0] = 0;  // l_read_name 0
    EXPECT_NE(bamrecord::at(r.data())->checkFixed(), nullptr);
}

TEST(BamIo, Defaults) {
    bamio io;
    const bamkey *k = io.nextid();
    // Without a record the key holds the largest values, which sort behind real positions.
    EXPECT_EQ(k->refID, INT32_MAX);
    EXPECT_EQ(k->pos, INT32_MAX);
    EXPECT_EQ(io.bamsize(), 0);
    EXPECT_EQ(io.qname(), nullptr);
    EXPECT_EQ(io.filename(), nullptr);
    int32_t v = 3;
    EXPECT_FALSE(io.inttag("XX", &v));
    EXPECT_DEATH(io.getbam(), "bamio");
}
