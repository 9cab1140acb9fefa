/*
 * Builds a BAM file with samtools and checks baiReader against a separate decoding of the same
 * file. recordsOf inflates the blocks itself and lists where each record lies on its reference and
 * at which virtual offset it starts; the query and openAt tests take that list as the truth. The
 * remaining tests compare counts with samtools idxstats, check bin numbers and load damaged copies
 * of the index. The tests that call makeBam need samtools on the path.
 */
#include "core/base/baireader.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <zlib.h>

#include "core/base/baminput.h"
#include "support/scratch.h"

namespace {

// Puts the value together byte by byte, so it works at unaligned addresses, which occur behind the
// variable-length read names.
uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One record of the BAM file: reference, 0-based start, end (exclusive) and
// its virtual offset, found by inflating the file block by block here.
struct placed {
    int32_t ref, beg, end;
    uint64_t voffset;
};

// Joins the inflated blocks into one string first, so that a record crossing a block boundary can
// be read in one piece, and then maps each record's start back to its block.
std::vector<placed> recordsOf(const std::string &bam) {
    const std::string z = fileText(bam);
    std::string data;            // all blocks inflated
    std::vector<uint64_t> vmap;  // virtual offset of every inflated byte's block start
    std::vector<size_t> starts;  // inflated offset where each block starts
    for (size_t at = 0; at + 18 <= z.size();) {
        const uint8_t *h = reinterpret_cast<const uint8_t *>(z.data() + at);
        // The header stores the block's total size minus one in bytes 16 and 17, so a 28-byte
        // block holds 27 there.
        size_t bsize = size_t(h[16] | h[17] << 8) + 1;
        z_stream s{};
        // Negative window bits select raw deflate data, because the gzip header is skipped by
        // hand.
        inflateInit2(&s, -15);
        // A BGZF block inflates to at most 65536 bytes, so this buffer lets one inflate call
        // finish it.
        std::string out(65536, '\0');
        s.next_in = const_cast<Bytef *>(h + 18);
        // The deflate data lies between the 18-byte header and the 8 bytes of checksum and length
        // at the end.
        s.avail_in = uInt(bsize - 18 - 8);
        s.next_out = reinterpret_cast<Bytef *>(out.data());
        s.avail_out = uInt(out.size());
        EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
        out.resize(s.total_out);
        inflateEnd(&s);
        starts.push_back(data.size());
        // A virtual offset has the block's file position above the low 16 bits, which hold the
        // position inside the inflated block.
        vmap.push_back(uint64_t(at) << 16);
        data += out;
        at += bsize;
    }
    auto voffsetOf = [&](size_t off) {
        // upper_bound finds the first block starting after off, so the one before it holds off.
        // With starts 0 and 65280, off 65300 gives block 1 and an inner offset of 20; off 65280
        // belongs to block 1 with inner offset 0.
        size_t b = size_t(std::upper_bound(starts.begin(), starts.end(), off) - starts.begin()) - 1;
        return vmap[b] | (off - starts[b]);
    };
    const uint8_t *d = reinterpret_cast<const uint8_t *>(data.data());
    // Skips the magic, the text length and the header text.
    size_t at = 8 + le32(d + 4);
    uint32_t nref = le32(d + at);
    at += 4;
    // Each reference entry is a name length, the name and a sequence length.
    for (uint32_t r = 0; r < nref; r++) at += 4 + le32(d + at) + 4;
    std::vector<placed> recs;
    while (at + 4 <= data.size()) {
        uint32_t len = le32(d + at);
        const uint8_t *rec = d + at + 4;
        int32_t ref = int32_t(le32(rec)), pos = int32_t(le32(rec + 4));
        // The 32-bit word at byte 12 holds the CIGAR operation count in its low half and the flag
        // in its high half.
        uint32_t nameLen = rec[8], ncig = le32(rec + 12) & 0xffff;
        int32_t end = pos;
        for (uint32_t k = 0; k < ncig; k++) {
            uint32_t op = le32(rec + 32 + nameLen + 4 * k);
            // An operation keeps its code in the low 4 bits and its length above them. Only the
            // codes that consume reference move the end: 500M3000N500M covers 4000 bases for 1000
            // read bases.
            if (strchr("MDN=X", "MIDNSHP=X"[op & 15])) end += int32_t(op >> 4);
        }
        // A record that consumes no reference counts as one base long, so that it can still
        // overlap a range.
        recs.push_back({ref, pos, std::max(end, pos + 1), voffsetOf(at)});
        at += 4 + len;
    }
    return recs;
}

using BaiReader = scratchTest;

// Reads of several lengths (some with deletions and long skips) along three
// references, a reference without reads and unplaced reads at the end; many
// BGZF blocks, bins of several levels.
std::string makeBam(const std::string &dir) {
    std::string sam =
        "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:chr1\tLN:300000\n@SQ\tSN:chr2\tLN:70000\n"
        "@SQ\tSN:empty\tLN:5000\n@SQ\tSN:chr3\tLN:20000\n";
    std::string seq(1000, 'A'), qual(1000, 'I');
    int n = 0;
    uint32_t lcg = 12345;
    auto add = [&](const char *ref, int pos, const char *cigar, int flag = 0) {
        // Long reads of bases and qualities that do not compress well: a few
        // records per BGZF block.
        for (int i = 0; i < 1000; i++) {
            // A fixed generator gives the same reads on every run. The letters come from bits 16
            // and up, since the low bits of such a generator repeat after short periods.
            lcg = lcg * 1103515245u + 12345u;
            seq[size_t(i)] = "ACGT"[(lcg >> 16) & 3];
            qual[size_t(i)] = char('!' + ((lcg >> 20) % 40));
        }
        sam += "r" + std::to_string(n++) + "\t" + std::to_string(flag) + "\t" + ref + "\t" + std::to_string(pos) +
               "\t30\t" + cigar + "\t*\t0\t0\t" + seq + "\t" + qual + "\n";
    };
    // M lengths must add up to the 1000 bases of seq, as 500 + 500 does here. The reads with a
    // skip span 4000 bases and the last still ends within chr1.
    for (int p = 1; p < 295000; p += 61 + (p % 7) * 40) add("chr1", p, p % 5 == 0 ? "500M3000N500M" : "1000M");
    for (int p = 1; p < 68800; p += 97) add("chr2", p, p % 3 == 0 ? "400M20D600M" : "1000M");
    // It starts behind the last mapped read of chr2, which keeps the file sorted by coordinate.
    add("chr2", 68801, "1000M", 4);  // unmapped, placed
    // The reads that start before 0-based position 16384 cross a 16 KiB window boundary and so go
    // into a bin above the smallest size.
    for (int p = 16000; p < 16500; p += 50) add("chr3", p, "1000M");
    for (int i = 0; i < 5; i++)
        sam += "u" + std::to_string(i) + "\t4\t*\t0\t0\t*\t*\t0\t0\t" + seq + "\t" + qual + "\n";
    // The temporary stream is closed at the end of this statement, so samtools finds the whole
    // file.
    std::ofstream(dir + "/in.sam") << sam;
    const std::string bam = dir + "/in.bam";
    commandOutput("samtools view -b -o " + bam + " " + dir + "/in.sam && samtools index " + bam);
    return bam;
}

TEST_F(BaiReader, CountsMatchSamtoolsIdxstats) {
    const std::string bam = makeBam(dir);
    baiReader bai;
    ASSERT_TRUE(bai.load(bam + ".bai"));
    ASSERT_EQ(bai.refCount(), 4);
    std::istringstream stats(commandOutput("samtools idxstats " + bam));
    std::string name;
    int64_t len, mapped, unmapped;
    for (int32_t r = 0; r < 4; r++) {
        ASSERT_TRUE(stats >> name >> len >> mapped >> unmapped);
        // The reference named empty has no reads at all, and the index must say so.
        EXPECT_EQ(bai.stats(r).present, mapped + unmapped > 0) << name;
        EXPECT_EQ(int64_t(bai.stats(r).mapped), mapped) << name;
        EXPECT_EQ(int64_t(bai.stats(r).unmapped), unmapped) << name;
    }
    // The fifth line of idxstats is for reads without a reference.
    ASSERT_TRUE(stats >> name >> len >> mapped >> unmapped);
    EXPECT_EQ(bai.unplaced(), unmapped);
    EXPECT_EQ(bai.unplaced(), 5);
}

TEST_F(BaiReader, ChunksHoldEveryOverlappingRecord) {
    const std::string bam = makeBam(dir);
    baiReader bai;
    ASSERT_TRUE(bai.load(bam + ".bai"));
    const std::vector<placed> recs = recordsOf(bam);
    ASSERT_GT(recs.size(), 2000u);
    // The ranges include one across a 16 KiB boundary, a reference without reads, and a stretch of
    // chr3 before its first read.
    const struct {
        int32_t ref;
        int64_t beg, end;
    } ranges[] = {{0, 0, 300000}, {0, 100, 200},     {0, 16383, 16385}, {0, 150000, 152000}, {0, 299000, 300000},
                  {1, 0, 1},      {1, 33000, 40000}, {2, 0, 5000},      {3, 0, 15000},       {3, 16400, 16401}};
    for (const auto &q : ranges) {
        std::vector<baiReader::chunk> chunks = bai.query(q.ref, q.beg, q.end);
        // Chunks must come in order with a gap between them; two that touch should have been
        // joined.
        for (size_t i = 1; i < chunks.size(); i++) EXPECT_LT(chunks[i - 1].end, chunks[i].beg);
        size_t overlapping = 0, inChunks = 0;
        for (const placed &p : recs) {
            // Both intervals are half open, so a record ending exactly at q.beg does not overlap.
            if (p.ref != q.ref || p.end <= q.beg || p.beg >= q.end) continue;
            overlapping++;
            bool found = false;
            // A record counts as held when its start lies in a chunk.
            for (const baiReader::chunk &c : chunks) found |= c.beg <= p.voffset && p.voffset < c.end;
            inChunks += found;
        }
        EXPECT_EQ(inChunks, overlapping) << q.ref << ":" << q.beg << "-" << q.end;
        // A small range reads a small part of its reference's records.
        size_t read = 0, ofRef = 0;
        for (const placed &p : recs) {
            ofRef += p.ref == q.ref;
            for (const baiReader::chunk &c : chunks) read += c.beg <= p.voffset && p.voffset < c.end;
        }
        // Limited to the two references with many reads; on the others a third of the records
        // would be too few to compare with.
        if (q.end - q.beg <= 2000 && q.ref < 2) {
            EXPECT_LT(read, ofRef / 3) << q.ref << ":" << q.beg;
        }
    }
    EXPECT_TRUE(bai.query(2, 0, 5000).empty());
    EXPECT_TRUE(bai.query(7, 0, 10).empty());
    EXPECT_TRUE(bai.query(0, 50, 50).empty());
}

TEST(BaiBins, OverlappingBins) {
    // The six levels start at bins 0, 1, 9, 73, 585 and 4681, and the smallest bins cover 16384
    // bases. The next range takes the last base of one such bin and the first of its neighbour,
    // hence both 4681 and 4682.
    EXPECT_EQ(baiReader::overlappingBins(0, 1), (std::vector<uint32_t>{0, 1, 9, 73, 585, 4681}));
    EXPECT_EQ(baiReader::overlappingBins(16383, 16385), (std::vector<uint32_t>{0, 1, 9, 73, 585, 4681, 4682}));
    // Position 2^26 is the start of the second 64 MiB bin, 1 + 1 = 2. In the smallest bins it is
    // number 2^26 / 2^14 = 4096, giving 4681 + 4096 = 8777.
    EXPECT_EQ(baiReader::overlappingBins(1 << 26, (1 << 26) + 1), (std::vector<uint32_t>{0, 2, 17, 137, 1097, 8777}));
    EXPECT_TRUE(baiReader::overlappingBins(5, 5).empty());
}

TEST_F(BaiReader, DamagedIndexesAreRefused) {
    const std::string bam = makeBam(dir);
    const std::string good = fileText(bam + ".bai");
    std::vector<std::string> bad = {"", "BAI", "BAM\1" + good.substr(4)};
    // The last 8 bytes are the count of unplaced records, so removing 9 also takes one byte of the
    // reference before it.
    bad.push_back(good.substr(0, good.size() - 9));  // cut inside the last reference
    bad.push_back(good + "x");                       // trailing bytes
    std::string huge = good;
    huge[4] = '\xff';  // a reference count far beyond the file
    huge[7] = '\x7f';
    bad.push_back(huge);
    std::string negative = good;
    // Byte 7 is the highest of the little-endian reference count, so this sets its sign bit.
    negative[7] = '\xff';
    bad.push_back(negative);
    std::string bin = good;  // first bin id of the first reference out of range
    // Bytes 8 to 11 hold the number of bins and the first bin id follows. It becomes 65535, above
    // the largest id of the scheme.
    bin[12] = '\xff';
    bin[13] = '\xff';
    bad.push_back(bin);
    for (size_t i = 0; i < bad.size(); i++) {
        const std::string path = dir + "/bad" + std::to_string(i) + ".bai";
        std::ofstream(path, std::ios::binary) << bad[i];
        baiReader bai;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(bai.load(path)) << i;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: '" + path + "' is not a valid BAM index.\n") << i;
        // A failed load must leave no partly read references behind.
        EXPECT_EQ(bai.refCount(), 0);
    }
    baiReader bai;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(bai.load(dir + "/none.bai"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: could not open BAM index"), std::string::npos);
    // Without the trailing count of unplaced records the index is still whole.
    const std::string path = dir + "/short.bai";
    std::ofstream(path, std::ios::binary) << good.substr(0, good.size() - 8);
    ASSERT_TRUE(bai.load(path));
    EXPECT_EQ(bai.unplaced(), -1);
}

TEST_F(BaiReader, BamInputOpensAtAVirtualOffset) {
    const std::string bam = makeBam(dir);
    const std::vector<placed> recs = recordsOf(bam);
    baiReader bai;
    ASSERT_TRUE(bai.load(bam + ".bai"));
    // Starts of chunks the index gives and records in the middle of blocks.
    std::vector<size_t> starts = {0, 1, recs.size() / 2, recs.size() - 1};
    for (const baiReader::chunk &c : bai.query(1, 33000, 40000))
        for (size_t i = 0; i < recs.size(); i++)
            if (recs[i].voffset == c.beg) starts.push_back(i);
    // Makes sure that at least one chunk start matched a record and joined the four fixed ones.
    ASSERT_GT(starts.size(), 4u);
    for (size_t first : starts) {
        baminput in;
        in.openAt(bam, recs[first].voffset);
        size_t n = 0;
        // The end is recognised by the address of BAM_END_KEY, not by its contents.
        for (const bamkey *k; (k = in.nextid()) != &BAM_END_KEY; n++) {
            ASSERT_LT(first + n, recs.size());
            // Three keys are enough to prove the starting place; the total after the loop shows
            // that no later record was lost or repeated.
            if (n < 3) {
                EXPECT_EQ(k->refID, recs[first + n].ref) << first;
                EXPECT_EQ(k->pos, recs[first + n].beg) << first;
            }
            in.getbam();
        }
        EXPECT_EQ(first + n, recs.size()) << first;
        EXPECT_EQ(in.headerLength(), 0);
    }
    // An offset past the end of its block is refused. The reader's threads make
    // a forked child unsafe: the child runs in a fresh process instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Keeps the block's file position and sets the inner offset to 65520, behind the block's
    // inflated data.
    const uint64_t bad = (recs[0].voffset & ~uint64_t(0xffff)) | 0xfff0;
    EXPECT_EXIT(baminput().openAt(bam, bad), testing::ExitedWithCode(255), "lies outside its block");
}

}  // namespace
