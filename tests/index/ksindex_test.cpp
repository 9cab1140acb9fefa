/*
 * Checks the index object against images assembled by the fixture, in three stages: the checksum
 * and the validity codes of the format, the loader's refusals and warnings, and the accessors for
 * text, names, positions, windows and digests. Tests that need a broken image build it in memory,
 * change bytes in place, write it to a temporary file and load that. Fatal loads end the process
 * with 255 and so run as death tests. The accessor tests compare with expectations worked out one
 * base at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <random>

#include "core/base/ksindex.h"
#include "kdx_fixture.h"

namespace {

// Gives access to the header fields in place. The reference points into the vector, so it must be
// taken again after a resize that may move the bytes.
ksheader &H(std::vector<uint8_t> &img) { return *reinterpret_cast<ksheader *>(img.data()); }

// With step 1 the first sequence fills positions 1 to 21 and the second 23 to 42, with separators
// at 0 and 22, in a genome of 288 positions. The lower-case and ambiguity letters of the second
// test the conversion to codes and back.
const std::vector<kdxSeq> kTwo = {{"chr1 first one", "ACGTNACGTAAACCCGGGTTT"}, {"chr2", "ggggccccaaaattttrykm"}};

// Returns the validity code of an image. returnAfterLoad keeps the loader from ending the process
// on a broken image, so that validate() can report the code: 0 for valid, otherwise negative.
int validateBytes(const std::vector<uint8_t> &img, bool full = true) {
    kdxFile f(img);
    ksindex idx;
    idx.load("test", f.path.c_str(), {.returnAfterLoad = true, .useMmap = true});
    return idx.validate(full);
}

}  // namespace

TEST(KsIndexFormat, FoldOfThreeBytes) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    // The bytes form the little-endian word 0x636261; its 16-bit parts 0x6261 and 0x0063 XOR to
    // 0x6202.
    EXPECT_EQ(ksChecksumFold(abc, 3), 0x6202);
}

// The fold is the XOR of the little-endian 64-bit words (a short last word
// zero-padded), folded to 16 bits: every length and start offset around the
// 64-byte steps equals that definition.
TEST(KsIndexFormat, FoldEqualsWordByWordXor) {
    std::mt19937_64 rng(7);
    std::vector<uint8_t> buf(1024 + 16);
    for (auto &v : buf) v = static_cast<uint8_t>(rng());
    // Offsets 1 and 13 start the data off an 8-byte boundary relative to the buffer. Lengths go up
    // one by one to 200, which passes every remainder of a 64-byte step several times, and then in
    // strides of 37.
    for (size_t off : {0, 1, 8, 13})
        for (size_t len = 0; len + off <= buf.size(); len += (len < 200 ? 1 : 37)) {
            uint64_t x = 0;
            // Byte k belongs to bits 8 * (k % 8) and up of its word, so XORing single bytes equals
            // XORing whole words, and a short last word is padded with zeros by itself.
            for (size_t k = 0; k < len; k++) x ^= static_cast<uint64_t>(buf[off + k]) << (8 * (k % 8));
            const uint16_t want = static_cast<uint16_t>(x ^ (x >> 16) ^ (x >> 32) ^ (x >> 48));
            ASSERT_EQ(ksChecksumFold(buf.data() + off, len), want) << "offset " << off << " length " << len;
        }
}

TEST(KsIndexFormat, FixtureIsValidAndFoldsToZero) {
    auto img = kdxImage(kTwo);
    // The fixture computes the fold with the checksum field zero and then stores it at byte 20, a
    // 16-bit lane of its word. It therefore cancels itself, and an intact image folds to 0.
    EXPECT_EQ(ksChecksumFold(img.data(), img.size()), 0);
    EXPECT_EQ(validateBytes(img), 0);
}

TEST(KsIndexFormat, ValidityCodes) {
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> mutate;
        int code;
    };
    // The offset 360 + 4 * 4097 used below is that of the sequence records: the header, then 4^6 +
    // 1 hash entries of four bytes, with no position lists between. Setting k to 7 without
    // enlarging that table makes the hash size wrong. The second record's header offset must be
    // 16, the length of ">chr1 first one" with its NUL, so adding one breaks the chain. Clearing
    // the last but one byte ends the final header early while keeping its closing NUL.
    const Case cases[] = {
        {"359 bytes", [](auto &v) { v.resize(359); }, 20},
        {"version 14", [](auto &v) { H(v).versionMajor = 14; }, 1},
        {"k 5", [](auto &v) { H(v).kmer = 5; }, 2},
        {"k 16 nucleotide", [](auto &v) { H(v).kmer = 16; }, 3},
        {"reserved 48", [](auto &v) { H(v).reserved48 = 1; }, 5},
        {"reserved 64", [](auto &v) { H(v).reserved64 = 1; }, 6},
        {"reserved 80", [](auto &v) { H(v).reserved80 = 1; }, 7},
        {"seqlength 0", [](auto &v) { H(v).seqlength = 0; }, 8},
        {"no sequences", [](auto &v) { H(v).nsequences = 0; }, 9},
        {"no header bytes", [](auto &v) { H(v).headerbytes = 0; }, 10},
        {"bisulphite hash sizes differ", [](auto &v) { H(v).nhash[1] = 5; }, 11},
        {"GA offsets in nucleotide", [](auto &v) { H(v).noffsets[1] = 1; }, 13},
        {"hash size", [](auto &v) { H(v).kmer = 7; }, 14},
        {"shorter than image", [](auto &v) { v.pop_back(); }, 15},
        {"4097 extra bytes", [](auto &v) { v.resize(v.size() + 4097, 0); }, 16},
        {"first header chain", [](auto &v) { reinterpret_cast<seqrec *>(&v[360 + 4 * 4097])[1].hdroffset++; }, 17},
        {"last header chain", [](auto &v) { v[v.size() - 2] = 0; }, 18},
        {"negative offsets", [](auto &v) { H(v).noffsets[0] = -4; }, 21},
        {"overflowing counts", [](auto &v) { H(v).noffsets[0] = INT64_MAX / 2; }, 21},
        {"step 0", [](auto &v) { H(v).step = 0; }, 22},
        {"record past genome", [](auto &v) { reinterpret_cast<seqrec *>(&v[360 + 4 * 4097])[0].length = 1u << 30; },
         23},
        {"last record in the end padding",
         [](auto &v) {
             // The record would cover positions 278 to 282 of 288: inside the genome, yet in the
             // padding that must follow the last sequence.
             auto *r = reinterpret_cast<seqrec *>(&v[360 + 4 * 4097]);
             r[1].start = static_cast<uint64_t>(H(v).seqlength) - 10;
             r[1].length = 5;
         },
         23},
        {"last record one base into the end padding",
         [](auto &v) {
             // Makes the record end one position past the start of the padding. The same length
             // without the + 1 is accepted at the end of this test.
             auto *r = reinterpret_cast<seqrec *>(&v[360 + 4 * 4097]);
             r[1].length = static_cast<uint32_t>(H(v).seqlength - KSINDEX_END_PADDING - r[1].start + 1);
         },
         23},
        {"header offset past headers",
         [](auto &v) { reinterpret_cast<seqrec *>(&v[360 + 4 * 4097])[0].hdroffset = 1u << 30; }, 23},
        {"headers without final NUL", [](auto &v) { v.back() = 'x'; }, 24},
    };
    for (const auto &c : cases) {
        // Built anew for each case and without a checksum, so that the change is reported by its
        // own code and not as a checksum error.
        auto img = kdxImage(kTwo, 1, false);
        c.mutate(img);
        EXPECT_EQ(validateBytes(img), -c.code) << c.what;
    }
    auto img = kdxImage(kTwo, 1, false);
    // Up to 4096 trailing bytes are tolerated; the case with 4097 above gives code 16.
    img.resize(img.size() + 4096, 0);
    EXPECT_EQ(validateBytes(img), 0) << "4096 zero bytes appended";
    img = kdxImage(kTwo, 1, false);
    // The pointer is taken after img was assigned anew, since the earlier bytes are gone.
    auto *r = reinterpret_cast<seqrec *>(&img[360 + 4 * 4097]);
    r[1].length = static_cast<uint32_t>(H(img).seqlength - KSINDEX_END_PADDING - r[1].start);
    EXPECT_EQ(validateBytes(img), 0) << "last record ending where the end padding starts";
}

TEST(KsIndexFormat, ChecksumDetectsAFlippedByte) {
    auto img = kdxImage(kTwo);
    img.resize(img.size() + 4096, 0);
    EXPECT_EQ(validateBytes(img), 0);  // zero padding does not change the fold
    // Byte 400 lies in the hash table, in an entry that is zero. A single changed bit cannot
    // cancel in the XOR, so the fold is no longer 0.
    img[400] ^= 0x10;
    testing::internal::CaptureStderr();
    EXPECT_EQ(validateBytes(img), -19);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Checksum error on Index"), std::string::npos);
    H(img).checksum = 0;  // a zero checksum is never tested
    EXPECT_EQ(validateBytes(img), 0);
}

// Without validate the loader still checks that the tables fit the file, since later accesses
// compute their addresses from these counts. The process ends with the same code numbers that
// validate() returns as negatives.
TEST(KsIndexLoad, UnvalidatedLoadStillRefusesBrokenTables) {
    struct Case {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> mutate;
        int code;
    };
    const Case cases[] = {
        {"truncated", [](auto &v) { v.erase(v.end() - 10, v.end()); }, 15},
        {"negative count", [](auto &v) { H(v).nsequences = -1; }, 21},
        {"step 0", [](auto &v) { H(v).step = 0; }, 22},
        {"359 bytes", [](auto &v) { v.resize(359); }, 20},
    };
    for (const auto &c : cases) {
        auto img = kdxImage(kTwo);
        c.mutate(img);
        // Lives outside the death test: the child process exits without running this destructor,
        // and the parent removes the file.
        kdxFile f(img);
        std::string msg =
            "Error: " + f.path + " does not appear to be a valid teskindex. Code " + std::to_string(c.code);
        EXPECT_EXIT(
            {
                ksindex idx;
                idx.load("test", f.path.c_str(), {.useMmap = true});
            },
            testing::ExitedWithCode(255), msg)
            << c.what;
    }
}

TEST(KsIndexLoad, VersionRules) {
    // No checksum, so the version fields can be edited without making the image invalid.
    auto img = kdxImage(kTwo, 1, false);
    H(img).versionMajor = 0;
    H(img).versionMinor = 13;
    kdxFile old(img);
    EXPECT_EXIT(
        {
            ksindex idx;
            idx.load("teskalign", old.path.c_str(), {.validate = true, .useMmap = true});
        },
        testing::ExitedWithCode(255), "Error: teskalign V3.9 requires an index built with teskindex V0.14 or later.");
    // Versions newer than the program's 3.9 only cause a warning and the load goes on. 3.10 counts
    // as newer than 3.9 because the minor number is compared as a number, not as a decimal
    // fraction.
    for (auto [maj, min] : {std::pair{3, 10}, std::pair{4, 0}}) {
        H(img).versionMajor = maj;
        H(img).versionMinor = min;
        kdxFile f(img);
        testing::internal::CaptureStderr();
        ksindex idx;
        idx.load("teskalign", f.path.c_str(), {.validate = true, .useMmap = true});
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("# Warning: Index built with teskindex V" + std::to_string(maj) + "." + std::to_string(min) +
                           " may not be compatible with teskalign V3.9."),
                  std::string::npos);
    }
    // Step 9 is one above the largest accepted step.
    kdxFile big(kdxImage(kTwo, 9));
    EXPECT_EXIT(
        {
            ksindex idx;
            idx.load("teskalign", big.path.c_str(), {.validate = true, .useMmap = true});
        },
        testing::ExitedWithCode(255), "accepts maximum index step size of 8. Index has step size of 9.");
}

TEST(KsIndexLoad, OpenFailureIsFatal) {
    EXPECT_EXIT(
        {
            ksindex idx;
            idx.load("test", "/nonexistent/x.kdx", {.validate = true, .useMmap = true});
        },
        testing::ExitedWithCode(255), "Error opening file /nonexistent/x.kdx");
}

TEST(KsIndexLoad, EveryImageOriginGivesTheSameIndex) {
    auto img = kdxImage(kTwo, 2);
    kdxFile f(img);
    struct Mode {
        bool validate, mmap, huge;
    };
    // The modes are a validated mapping, an unvalidated load that asks for no mapping, a validated
    // copy, and a validated copy in huge pages. The same bases and starts must come out of each.
    for (Mode m :
         {Mode{true, true, false}, Mode{false, false, false}, Mode{true, false, false}, Mode{true, false, true}}) {
        testing::internal::CaptureStderr();
        ksindex idx;
        idx.load("test", f.path.c_str(), {.validate = m.validate, .useMmap = m.mmap, .hugePages = m.huge});
        std::string err = testing::internal::GetCapturedStderr();
        if (m.validate && !m.mmap) EXPECT_NE(idx.getorigin(), ksindex::ORIGIN_MMAP);
        else EXPECT_EQ(idx.getorigin(), ksindex::ORIGIN_MMAP);  // the heap path needs validation
        // Huge pages depend on the machine's setup. If none can be had, the load must still
        // succeed from other memory and say so.
        if (m.huge && idx.getorigin() != ksindex::ORIGIN_HUGEPAGE) {
            EXPECT_NE(err.find("# Warning Hugepage allocation for"), std::string::npos);
        }
        ASSERT_EQ(idx.nsequences(), 2);
        char buf[64];
        EXPECT_EQ(idx.GetRefSequencena(idx.seq(0).start, buf, 21), 21);
        EXPECT_STREQ(buf, "ACGTNACGTAAACCCGGGTTT");
        EXPECT_EQ(idx.seq(0).start, 2u);
        EXPECT_EQ(idx.seq(1).start, 24u);  // next multiple of 2 above 2 + 21
    }
}

TEST(KsIndexAccess, SequenceTextFromEveryOffsetAndLength) {
    auto img = kdxImage(kTwo);
    kdxFile f(img);
    ksindex idx;
    idx.load("test", f.path.c_str(), {.validate = true, .useMmap = true});
    // both sequences laid end to end as the index holds them, separators as NULs
    std::string whole(size_t(idx.seqlength()), '\0');
    // Builds the expected text in genome coordinates, so whole[p] is the letter at index position
    // p. Lower-case input is expected back in upper case, because the index stores only base
    // codes.
    for (int s = 0; s < idx.nsequences(); s++) {
        const std::string &text = kTwo[size_t(s)].bases;
        for (size_t j = 0; j < text.size(); j++) whole[idx.seq(s).start + j] = char(std::toupper(text[j]));
    }
    char buf[128];
    // Starts at every position, the separators and the end padding included, with lengths 0 to 63,
    // so both even and odd starts within the packed bytes occur.
    for (uint64_t from = 0; from < uint64_t(idx.seqlength()); from++)
        for (int64_t len = 0; len < 64; len++) {
            // A request past the genome's end is cut short: from position 287 a length of 63 gives
            // one base.
            const int64_t want = std::min<int64_t>(len, idx.seqlength() - int64_t(from));
            // The fill shows the exact extent of the write: the text, one closing NUL, and then an
            // untouched '#'.
            std::memset(buf, '#', sizeof buf);
            ASSERT_EQ(idx.GetRefSequencena(from, buf, len), want) << from << " " << len;
            // The length is given explicitly because separators come back as NULs inside the text.
            ASSERT_EQ(std::string(buf, size_t(want)), whole.substr(from, size_t(want))) << from << " " << len;
            ASSERT_EQ(buf[want], '\0');
            ASSERT_EQ(buf[want + 1], '#') << "written past the text";
        }
}

TEST(KsIndexAccess, NamesAndLookup) {
    auto img = kdxImage({{"chr1 first", "ACGT"}, {" blank first", "AC"}, {"chr3\tM5:x", "A"}});
    kdxFile f(img);
    ksindex idx;
    idx.load("test", f.path.c_str(), {.validate = true, .useMmap = true});
    // Names stop at the first blank or tab, titles run to the end of the header without '>', and
    // getheader() keeps the '>'.
    EXPECT_EQ(idx.getname(0), "chr1");
    EXPECT_EQ(idx.getname(1), " blank first");  // a title starting with a blank is its own name
    EXPECT_EQ(idx.getname(2), "chr3");
    EXPECT_EQ(idx.gettagname(2), "chr3");  // a tab ends a tag-list name as a blank does
    EXPECT_EQ(idx.gettagname(0), "chr1");
    EXPECT_EQ(idx.gettitle(0), "chr1 first");
    EXPECT_STREQ(idx.getheader(2), ">chr3\tM5:x");
    EXPECT_EQ(idx.findname("chr3", -1), 2);
    EXPECT_EQ(idx.findname("chr1", 0), 0);
    // A name that is not in the index gives -1.
    EXPECT_EQ(idx.findname("nope", 1), -1);
}

TEST(KsIndexAccess, FindseqAcrossSeparatorsAndPadding) {
    std::vector<kdxSeq> seqs;
    // Lengths grow from 50 to 1493 bases, so with step 3 the gaps between sequences vary from one
    // to three separators.
    for (int i = 0; i < 40; ++i) seqs.push_back({"s" + std::to_string(i), std::string(50 + 37 * i, 'A')});
    auto img = kdxImage(seqs, 3);
    kdxFile f(img);
    ksindex idx;
    idx.load("test", f.path.c_str(), {.validate = true, .useMmap = true});
    for (int64_t p = 0; p < idx.seqlength(); ++p) {
        // The answer is the last sequence starting at or before p. A separator or padding position
        // thus belongs to the sequence before it, and positions ahead of the first start give 0.
        // For example, sequence 0 fills 3 to 52 and sequence 1 starts at 54, so 53 gives 0.
        int expect = 0;
        for (int i = 0; i < 40; ++i)
            if (idx.seq(i).start <= static_cast<uint64_t>(p)) expect = i;
        ASSERT_EQ(idx.findseq(static_cast<uint64_t>(p)), expect) << p;
    }
    // With a single sequence there is no other start to compare with, and every position must give
    // 0.
    auto one = kdxImage({{"only", "ACGTACGT"}});
    kdxFile g(one);
    ksindex i1;
    i1.load("test", g.path.c_str(), {.validate = true, .useMmap = true});
    for (uint64_t p = 0; p < static_cast<uint64_t>(i1.seqlength()); ++p) ASSERT_EQ(i1.findseq(p), 0);
}

TEST(KsIndexAccess, WindowsMatchScalarBases) {
    std::mt19937 rng(7);
    std::vector<kdxSeq> seqs;
    const char *letters = "ACGTNRYKM";
    for (int i = 0; i < 5; ++i) {
        std::string b;
        for (int j = 0; j < 300 + 17 * i; ++j) b.push_back(letters[rng() % 9]);
        seqs.push_back({"w" + std::to_string(i), b});
    }
    auto img = kdxImage(seqs);
    kdxFile f(img);
    ksindex idx;
    idx.load("test", f.path.c_str(), {.validate = true, .useMmap = true});
    alignas(16) uint8_t win[256];
    uint8_t ref[256];
    // Complements a base code by reversing its four bits: A is 1 and T is 8, C is 2 and G is 4.
    // Ambiguity codes are unions of these bits, so R (5) turns into Y (10) by the same rule.
    auto rev4 = [](uint8_t c) {
        return static_cast<uint8_t>(((c & 1) << 3) | ((c & 2) << 1) | ((c & 4) >> 1) | ((c & 8) >> 3));
    };
    for (int t = 0; t < 2000; ++t) {
        int s = static_cast<int>(rng() % 5);
        const seqrec &r = idx.seq(s);
        int len = 1 + static_cast<int>(rng() % 100);
        // The genome's end padding is longer than the 100 bases a window can have, so the full
        // length is delivered even from the last base of the last sequence.
        uint64_t pos = r.start + rng() % r.length;  // the window may run into the separator
        uint64_t anchor = r.start + rng() % std::min<uint64_t>(r.length, pos - r.start + 1);
        if (anchor < pos) anchor = pos;
        int n = idx.GetRefSequence4(pos, ref, len);
        ASSERT_EQ(n, len);
        // Expected: codes of the anchor's sequence; zero from the first separator after the anchor.
        bool cut = false;
        for (int i = static_cast<int>(anchor - pos); i < len; ++i) {
            // Letters have nonzero codes, N being 15, so a zero can only be a separator. What
            // follows it belongs to the next sequence and must not show in the window.
            if (ref[i] == 0) cut = true;
            if (cut) ref[i] = 0;
        }
        // The window starts at win[lead] and not at win[0], so each comparison adds the returned
        // offset.
        int lead = idx.getwindow4(pos, win, len, anchor);
        for (int i = 0; i < len; ++i) ASSERT_EQ(win[lead + i], ref[i]) << "fwd t=" << t << " i=" << i;
        // Read again because the loop above cleared the part of ref past the separator.
        ASSERT_EQ(idx.GetRefSequence4(pos, ref, len), len);
        // Reverse complement with the anchor at pos: bases past the end of pos's sequence are cleared.
        int lrc = idx.getwindowrc4(pos, win, len, pos);
        for (int i = 0; i < len; ++i) {
            // Entry i of the reverse window comes from the mirrored position: the first from pos +
            // len - 1, the last from pos itself. Bases beyond the sequence therefore clear the
            // front of this window, not its tail.
            uint64_t q = pos + static_cast<uint64_t>(len - 1 - i);
            uint8_t expect = q < r.start + r.length ? rev4(ref[len - 1 - i]) : 0;
            ASSERT_EQ(win[lrc + i], expect) << "rc t=" << t << " i=" << i;
        }
    }
}

TEST(KsIndexAccess, LongWindowsOnATinyReference) {
    // The word reads of a 200-base window from the start of a 10-base reference
    // stay inside the image (the sanitizer build checks the heap copy).
    kdxFile f(kdxImage({{"tiny", "ACGTACGTAC"}}));
    ksindex idx;
    // Validation without mapping makes the loader hold its own copy of the image, where a read
    // outside it can be noticed.
    idx.load("test", f.path.c_str(), {.validate = true, .useMmap = false});
    const uint64_t start = idx.seq(0).start;
    alignas(16) uint8_t win[256];
    const uint8_t codes[10] = {1, 2, 4, 8, 1, 2, 4, 8, 1, 2};
    int lead = idx.getwindow4(start, win, 200, start);
    // Only the ten bases may appear; the other 190 positions are past the sequence and must be
    // zero.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(win[lead + i], i < 10 ? codes[i] : 0) << "fwd " << i;
    const uint8_t complement[10] = {8, 4, 2, 1, 8, 4, 2, 1, 8, 4};
    lead = idx.getwindowrc4(start, win, 200, start);
    // The ten bases end up last in reverse order: entry 190 is the complement of base 9 (C to G,
    // 4) and entry 199 that of base 0 (A to T, 8).
    for (int i = 0; i < 200; ++i) ASSERT_EQ(win[lead + i], i < 190 ? 0 : complement[199 - i]) << "rc " << i;
}

TEST(KsIndexAccess, Md5OfBasesAsUpperCaseLetters) {
    auto img = kdxImage({{"a", "acgtn"}, {"empty", ""}, {"long", std::string(1025, 'G')}});
    kdxFile f(img);
    ksindex idx;
    idx.load("test", f.path.c_str(), {.validate = true, .useMmap = true});
    // The digest covers the bases alone, not the header, and comes as allocated text that the
    // caller has to free.
    char *m = idx.getM5(0);
    EXPECT_STREQ(m, "252fe4e1c9aa67ce660443056dfa3799");  // MD5 of "ACGTN"
    free(m);
    // A sequence without bases is valid and gives the digest of no input.
    m = idx.getM5(1);
    EXPECT_STREQ(m, "d41d8cd98f00b204e9800998ecf8427e");  // MD5 of ""
    free(m);
    m = idx.getM5(2);
    // For the long sequence only the form is checked: 32 hexadecimal digits for the 16 bytes of an
    // MD5.
    EXPECT_EQ(strlen(m), 32u);
    free(m);
}
