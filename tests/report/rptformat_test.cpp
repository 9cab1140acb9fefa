/*
 * Checks the exact text the report formatters make from hand-written transcripts and read headers,
 * such as CIGAR and MD strings, native mismatch items, pairwise rows, SAM names and copied header
 * tags. The alignment tests build a transcript with tx() from columns, read and reference, pass it
 * to one formatter and compare the output. In the column string '0' is an aligned column, a blank
 * a mismatch, '+' a read base without a reference base and '-' the reverse. Long inputs put
 * mismatches and gaps around multiples of 16 columns. Death tests expect exit status 255 when the
 * columns need more bases than the read has.
 */
#include <gtest/gtest.h>

#include <string>

#include "report/rptformat.h"

namespace {

// A negative tend means the whole column string; otherwise tend is exclusive, so tstart 2 and tend
// 6 report columns 2 to 5. c_str() points into the arguments: temporaries last until the end of
// the calling expression, but a caller that stores the result has to keep its strings alive, as
// the trailing-bases test does.
rptTranscript tx(const std::string &al, const std::string &qry, const std::string &tgt, int tstart = 0, int tend = -1,
                 int qstart = -1, int qend = -1) {
    rptTranscript t;
    t.al = al.c_str();
    t.allen = static_cast<int>(al.size());
    t.qry = qry.c_str();
    t.tgt = tgt.c_str();
    t.tstart = tstart;
    t.tend = tend < 0 ? t.allen : tend;
    t.qstart = qstart;
    t.qend = qend;
    t.readlen = static_cast<int>(qry.size());
    return t;
}

}  // namespace

// Bases decide on a mismatch even in a '0' column: ACGA on ARGA gives MD 1R2 and NM 1. NM adds
// mismatches and gap columns, while ngapopen counts gaps, so a two-base deletion gives 2 and 1. In
// the clipped row columns 2 to 5 of 8 are reported; the two bases on either side become 2S, and h5
// and h3 add 3H and 1H outside them.
TEST(SamCigarMd, Cases) {
    struct {
        std::string al, qry, tgt;
        int tstart, tend, h5, h3;
        const char *cigar, *md;
        uint32_t nm, nmismatch, ngap;
    } cases[] = {
        {"00000+000", "ACGTATCGT", "ACGTACGT", 0, -1, 0, 0, "5M1I3M", "8", 1, 0, 1},
        {"000--000", "ACGTTT", "ACGCCTTT", 0, -1, 0, 0, "3M2D3M", "3^CC3", 2, 0, 1},
        {"00+-00", "ACGTA", "ACTTA", 0, -1, 0, 0, "5M", "2T2", 1, 1, 0},  // paired gap: one more M column
        {"0 00", "AN.a", "ACGA", 0, -1, 0, 0, "4M", "1C0G1", 2, 2, 0},    // N and '.' mismatch, lower case matches
        {"0000", "ACGA", "ARGA", 0, -1, 0, 0, "4M", "1R2", 1, 1, 0},      // ambiguity code in the reference
        {"00000000", "ACGTACGT", "ACGTACGT", 2, 6, 3, 1, "3H2S4M2S1H", "4", 0, 0, 0},
        {"--00", "AC", "GGAC", 0, -1, 0, 0, "2D2M", "0^GG2", 2, 0, 1},
        // several mismatches in one block of 16 columns, two of them adjacent
        {"00000000000000000000", "TAGTAcGTAC.TACGAACGT", "ACGTACGTACGTACGTACGT", 0, -1, 0, 0, "20M", "0A0C8G4T4", 4, 4,
         0},
    };
    for (auto &c : cases) {
        samEdit e;
        samCigarMd(tx(c.al, c.qry, c.tgt, c.tstart, c.tend), c.h5, c.h3, e);
        EXPECT_EQ(e.cigar, c.cigar) << c.al;
        EXPECT_EQ(e.md, c.md) << c.al;
        EXPECT_EQ(e.nm, c.nm) << c.al;
        EXPECT_EQ(e.nmismatch, c.nmismatch) << c.al;
        EXPECT_EQ(e.ngapopen, c.ngap) << c.al;
    }
}

TEST(SamCigarMd, LongAlignmentsAreNotCut) {
    // 400 alternating match/insert columns give a CIGAR far beyond any small buffer.
    std::string al, qry, tgt;
    // Insertions do not show in MD, so the 400 matches join into one number although the CIGAR has
    // 800 operations.
    for (int i = 0; i < 400; i++) {
        al += "0+";
        qry += "AC";
        tgt += "A";
    }
    samEdit e;
    samCigarMd(tx(al, qry, tgt), 0, 0, e);
    std::string want;
    for (int i = 0; i < 400; i++) want += "1M1I";
    EXPECT_EQ(e.cigar, want);
    EXPECT_EQ(e.md, "400");
    EXPECT_EQ(e.nm, 400u);
}

TEST(SamCigarMd, LongRunsAcrossBlocks) {
    // 40 aligned columns, gaps and mismatches placed at the edges of 16-base
    // blocks: lower case and '.' (read as N) match, others are MD items.
    std::string qry = "ACGTACGTACGTACGTACGTACGTACGTACGTACGTACGT", tgt = qry;
    qry[3] = 't';
    qry[17] = '.';
    tgt[17] = 'N';
    qry[15] = 'G';  // last base of the first block
    qry[16] = 'T';  // first base of the second
    qry[39] = 'A';  // last column
    std::string al(40, '0');
    samEdit e;
    samCigarMd(tx(al, qry, tgt), 0, 0, e);
    EXPECT_EQ(e.cigar, "40M");
    // Columns 0 to 14 match, 15 and 16 mismatch with a 0 between them, 17 to 38 make 22, and the
    // closing 0 says that no match follows column 39.
    EXPECT_EQ(e.md, "15T0A22T0");
    EXPECT_EQ(e.nmismatch, 3u);

    // An insertion right after the first block, a deletion 20 columns on.
    std::string q2 = qry.substr(0, 16) + "GG" + qry.substr(16, 20) + qry.substr(38);
    std::string a2 = std::string(16, '0') + "++" + std::string(20, '0') + "--" + "00";
    // CC stands where read bases 36 and 37 were dropped; GA then matches the last two read bases,
    // because qry[39] was changed to A.
    std::string t2 = tgt.substr(0, 36) + "CCGA";
    // e still holds the first result, so the call has to start it afresh: NM is 2 mismatches, 2
    // inserted and 2 deleted bases, not added to the earlier count.
    samCigarMd(tx(a2, q2, t2), 0, 0, e);
    EXPECT_EQ(e.cigar, "16M2I20M2D2M");
    EXPECT_EQ(e.md, "15T0A19^CC2");
    EXPECT_EQ(e.nm, 6u);
    EXPECT_EQ(e.ngapopen, 2u);
}

TEST(SamCigarMdDeath, TranscriptLongerThanReadStops) {
    std::string al = "00000", qry = "ACG", tgt = "ACGTA";
    samEdit e;
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program, and
    // matches the pattern against its stderr.
    EXPECT_EXIT(samCigarMd(tx(al, qry, tgt), 0, 0, e), testing::ExitedWithCode(255), "qry\\[qposn\\]");
    // The same within a run long enough for whole blocks.
    std::string al40(40, '0'), qry30(30, 'A'), tgt40(40, 'A');
    EXPECT_EXIT(samCigarMd(tx(al40, qry30, tgt40), 0, 0, e), testing::ExitedWithCode(255), "qry\\[qposn\\]");
}

// Positions are 1-based and count reference bases: 3C>G is reference C read as G, 5+T an insertion
// in front of base 5, 7-G a deleted base. In the first row the insertion does not advance the
// count, so after 4 + 2 aligned columns the deletion starts at 7. R against A forms an item only
// with iub set. With qstart 4, the four read bases before the alignment become 0x4.
TEST(NativeMismatch, Items) {
    struct {
        std::string al, qry, tgt;
        int tstart, tend, qstart, qend;
        bool iub;
        const char *want;
    } cases[] = {
        {"0000+00--0", "ACGTTACA", "ACGTACGGA", 0, -1, -1, -1, false, "\t5+T 7-G 8-G"},
        {"00000000000++0", "AAAAAAAAAAAACA", "AAAAAAAAAAAA", 0, -1, -1, -1, false, "\t12+AC"},
        {"00000000000000", "AAAAAAAAAAAAAA", "AAAAAAAAAAAAAR", 0, -1, -1, -1, false, ""},
        {"00000000000000", "AAAAAAAAAAAAAA", "AAAAAAAAAAAAAR", 0, -1, -1, -1, true, "\t14R>A"},
        {"00 0", "ANGT", "ACCT", 0, -1, -1, -1, false, "\t3C>G"},  // N never forms an item
        {"0000", "ACGTACGT", "ACGT", 0, -1, 4, -1, false, "\t0x4"},
        // Runs longer than 16 columns: case alone is no mismatch; items right
        // after a block edge, in the middle of a block, and gaps within one.
        {std::string(16, '0') + " " + std::string(20, '0'), std::string(16, 'a') + "G" + std::string(20, 'A'),
         std::string(37, 'A'), 0, -1, -1, -1, false, "\t17A>G"},
        {std::string(32, '0'), std::string(32, 'A'), std::string(20, 'A') + "R" + std::string(11, 'A'), 0, -1, -1, -1,
         true, "\t21R>A"},
        {std::string(20, '0') + "--" + std::string(20, '0'), std::string(40, 'C'),
         std::string(20, 'C') + "GT" + std::string(20, 'C'), 0, -1, -1, -1, false, "\t21-G 22-T"},
    };
    for (auto &c : cases) {
        std::string out;
        nativeMismatch(tx(c.al, c.qry, c.tgt, c.tstart, c.tend, c.qstart, c.qend), -1, c.iub, out);
        EXPECT_EQ(out, c.want) << c.al;
    }
}

TEST(NativeMismatch, TrailingReadBasesCountFromTheTranscriptStart) {
    std::string al(46, '0'), ref(46, 'A'), qry = std::string(46, 'A') + "CCCCC";
    rptTranscript t = tx(al, qry, ref);
    // tx() set readlen to 51, so five bases lie beyond 46 and form one item at position 47.
    t.qend = 46;
    std::string out;
    nativeMismatch(t, -1, false, out);
    EXPECT_EQ(out, "\t47x5");
}

TEST(NativeMismatch, BisulphiteConversionsAreMarked) {
    std::string out;
    // With 0 instead of -1 as second argument the items start with CT, and a reference C read as T
    // gets '#' in place of '>'.
    nativeMismatch(tx("0000", "ATGT", "ACGT"), 0, false, out);
    EXPECT_EQ(out, "\tCT 2C#T");
}

TEST(BlastRows, DeletionAndInsertionColumns) {
    // read ACGTTAC against reference ACGGTAC with one deleted and one inserted base
    std::string al = "000-0+00", qry = "ACGTTAC", tgt = "ACGGTAC";
    std::string out;
    // Gap columns do not advance the numbers: the row has 8 columns but 7 bases on either side,
    // hence 1 to 7 and 101 to 107.
    blastRows(tx(al, qry, tgt), 0, 101, out);
    EXPECT_EQ(out,
              "\nQuery          1 ACG-TTAC  7"
              "\n                 |||-|-||"
              "\nSbjct        101 ACGGT-AC  107\n");
}

TEST(BlastRows, ReverseStrandCountsDown) {
    std::string out;
    // Strand 1 numbers the read from 4 down to 1, while the reference still counts up from 5 to 8.
    blastRows(tx("0000", "ACGT", "ACGA"), 1, 5, out);
    EXPECT_EQ(out, "\nQuery          4 ACGT  1\n                 ||| \nSbjct          5 ACGA  8\n");
}

TEST(BlastRows, LongRowsWithUnreportedColumns) {
    // 40 columns of which 2..37 are reported: lower case matches, column 16
    // (the first of a second 16-column block) does not.
    std::string ref;
    for (int i = 0; i < 10; i++) ref += "ACGT";
    std::string qry = ref;
    qry[5] = 'c';
    qry[16] = 'T';
    std::string out;
    blastRows(tx(std::string(40, '0'), qry, ref, 2, 38), 0, 101, out);
    // The 19 blanks are 17 for label and number plus the two unreported columns; the bars cover
    // columns 2 to 15 and 17 to 37. The read row still shows its 40 bases, but 101 belongs to
    // column 2, so the 36th reported column is 136.
    EXPECT_EQ(out, "\nQuery          1 " + qry + "  40\n" + std::string(19, ' ') + std::string(14, '|') + " " +
                       std::string(21, '|') + "\nSbjct        101   " + ref.substr(2, 36) + "  136\n");
}

TEST(BlastRowsDeath, ReadShorterThanItsRowStops) {
    std::string out;
    EXPECT_EXIT(blastRows(tx(std::string(40, '0'), std::string(30, 'A'), std::string(40, 'A')), 0, 1, out),
                testing::ExitedWithCode(255), "q != ");
}

// The leading '@' or '>' goes, and the name ends at the first blank or tab. With a mate, /1 and /2
// go too, and names that still differ, such as A1 and B1, give '.'. A null mate pointer means a
// single read.
TEST(SamQname, Cases) {
    struct {
        std::string hdr, mate;
        bool paired;
        const char *want;
    } cases[] = {
        {"@r1 comment", "", false, "r1"},
        {">r1\tx", "", false, "r1"},
        {"@frag_7/1", "@frag_7/2", true, "frag_7"},
        {"@A1 x", "@B1 x", true, "."},
        {"@r1 1:N:0", "@r1 2:N:0", true, "r1"},
        {"@pair", "@pair", true, "pair"},
        {"@", "", false, ""},
        // past the first sixteen characters
        {"@a_read_name_of_thirty_two_chars comment", "", false, "a_read_name_of_thirty_two_chars"},
        {"@a_read_name_of_thirty_two_chars_and_more\tx y", "", false, "a_read_name_of_thirty_two_chars_and_more"},
        {"@a_read_name_without_any_blank_in_it", "", false, "a_read_name_without_any_blank_in_it"},
    };
    for (auto &c : cases) {
        std::string out;
        samQname(c.hdr, c.paired ? &c.mate : nullptr, out);
        EXPECT_EQ(out, c.want) << c.hdr;
    }
}

// Names SAM can carry: 1 to 254 printable characters, not beginning with
// '@'; a bad character is found wherever it is (past the sixteenth, too).
TEST(SamQnameValid, Cases) {
    // 0x80 and 0xff are negative where char is signed; they must be refused like 0x7f under either
    // signedness.
    const std::string longname(40, 'r');
    const struct {
        std::string name;
        bool valid;
    } cases[] = {
        {"r1", true},
        {"!~", true},
        {"", false},
        {"@r1", false},
        {"r@1", true},
        {longname, true},
        {longname + " x", false},
        {longname + "\t", false},
        {longname + "\x7f", false},
        {longname + "\x80", false},
        {longname + "\xff" + longname, false},
        {std::string(254, 'x'), true},
        {std::string(255, 'x'), false},
        {std::string(31, 'x') + " ", false},
    };
    for (const auto &c : cases) EXPECT_EQ(samQnameValid(c.name.data(), c.name.size()), c.valid) << c.name;
}

TEST(CopyHeaderTag, Cases) {
    struct {
        std::string hdr;
        const char *tag, *rename, *want;
    } cases[] = {
        {">chr1 AS:GRCh38", "AS", nullptr, "\tAS:GRCh38"},
        {">chrUn_x rl:unlocalized gi:5", "rl", nullptr, "\trl:unlocalized"},
        {">alt1 rg:chr6:100-200", "rg", "AH", "\tAH:chr6:100-200"},
        {">x\tAC:X1", "AC", "ac", "\tac:X1"},
        {">AS:direct", "AS", nullptr, ""},
        {">x ASX:1", "AS", nullptr, ""},
    };
    for (auto &c : cases) {
        std::string out;
        // The return value says whether a tag was appended. A tag counts after a blank or tab with
        // ':' right behind it, so AS at the start of the name and ASX are passed over. Its value
        // keeps later colons and ends at the next blank.
        EXPECT_EQ(copyHeaderTag(c.hdr, c.tag, c.rename, out), *c.want != '\0') << c.hdr;
        EXPECT_EQ(out, c.want) << c.hdr;
    }
}

TEST(HeaderTags, PassThroughAndBarcode) {
    // Four characters of "@r1 ", ten of the comment and the tab put the first tag at offset 15.
    EXPECT_EQ(headerTagStart("@r1 1:N:0:ACGT\tXX:i:5"), 15u);
    EXPECT_EQ(headerTagStart("@r1 XX:i:5\tYY:Z:b"), 4u);
    EXPECT_EQ(headerTagStart("@r1 plain comment"), std::string::npos);
    EXPECT_EQ(headerTagStart("@r1"), std::string::npos);
    EXPECT_EQ(casavaBarcode("@r1 1:N:0:ACGTAC"), "ACGTAC");
    EXPECT_EQ(casavaBarcode("@r1 1:N:0:ACGTAC BX:Z:ab"), "ACGTAC");
    EXPECT_EQ(casavaBarcode("@r1 XX:i:5"), "");
}
