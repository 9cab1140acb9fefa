/*
 * Checks how fastaref lists the contigs of a FASTA file and reads bases from it, both with and
 * without a .fai index beside the file. Samtools serves as the reference: its index and its
 * printed sequences must equal what fastaref reports. Other tests pair a FASTA file with an index
 * that does not belong to it, or offer text that cannot be indexed, and expect a false or null
 * result with a message on stderr. The inputs are written as scratch files, and an index takes
 * part when it stands at the FASTA path plus ".fai" before open runs.
 */
#include "longread/fastaref.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

class FastaRef : public scratchTest {
protected:
    // Lines of width w.
    static std::string wrap(const std::string &bases, size_t w, const char *eol = "\n") {
        std::string out;
        // substr stops at the end of the string, so the last line may be short: 120 bases at width
        // 50 give lines of 50, 50 and 20.
        for (size_t i = 0; i < bases.size(); i += w) out += bases.substr(i, w) + eol;
        return out;
    }
};

// Contigs of several line widths, line ends, cases and IUPAC letters.
std::string mixedFasta(std::vector<std::pair<std::string, std::string>> &contigs) {
    std::string a, b, c;
    // i * 7 alternates between index 0 and 7 modulo 14 while i / 3 drifts by one every three
    // bases, so all 14 letters occur; the contig starts AgAt.
    for (int i = 0; i < 250; i++) a += "ACGTNacgtnRYKM"[(i * 7 + i / 3) % 14];
    for (int i = 0; i < 61; i++) b += "ACGTacgt"[(i * 5) % 8];
    c = "GATTACA";
    contigs = {{"ctg1", a}, {"ctg2", b}, {"ctg3", c}, {"tiny", "T"}};
    std::string text = ">ctg1 first contig\n";
    for (size_t i = 0; i < a.size(); i += 60) text += a.substr(i, 60) + "\n";
    // The name has to end at the tab here and at the space in ctg1's header, and this contig's
    // lines end in two bytes instead of one.
    text += ">ctg2\tsecond\r\n";
    for (size_t i = 0; i < b.size(); i += 7) text += b.substr(i, 7) + "\r\n";
    text += ">ctg3\n" + c + "\n>tiny\nT";  // no newline at the end of the file
    return text;
}

TEST_F(FastaRef, BuiltListAndBasesMatchSamtoolsFaidx) {
    std::vector<std::pair<std::string, std::string>> contigs;
    std::string fa = write("mixed.fa", mixedFasta(contigs));
    fastaref ref;
    // This open has to come before samtools runs, since the .fai does not exist yet and the contig
    // list must be built from the bases.
    ASSERT_TRUE(ref.open(fa));
    EXPECT_FALSE(ref.indexed());
    // The five tab-separated columns of a .fai line: ctg1 gives 250, 19, 60 and 61 after its name,
    // as its header takes 19 bytes; ctg2 has 7 bases in 9 bytes per line.
    std::string built;
    for (const fastaref::contig &c : ref.contigs())
        built += c.name + "\t" + std::to_string(c.length) + "\t" + std::to_string(c.offset) + "\t" +
                 std::to_string(c.lineBases) + "\t" + std::to_string(c.lineBytes) + "\n";

    commandOutput("samtools faidx " + fa);
    EXPECT_EQ(built, fileText(fa + ".fai"));
    for (const auto &[name, bases] : contigs) {
        // The longest contig has 250 bases, so a width of 1000 puts each sequence on a single line
        // that compares directly.
        std::string out = commandOutput("samtools faidx -n 1000 " + fa + " " + name);
        EXPECT_EQ(out, ">" + name + "\n" + bases + "\n");
        const std::string *seq = ref.sequence(name);
        ASSERT_NE(seq, nullptr);
        EXPECT_EQ(*seq, bases) << name;
    }

    // Now through the .fai that samtools wrote, in a jumping order.
    fastaref indexed;
    ASSERT_TRUE(indexed.open(fa));
    EXPECT_TRUE(indexed.indexed());
    // The second round goes back from the last contig to the first, so reads also have to move
    // backwards in the file.
    for (int round = 0; round < 2; round++)
        for (const auto &[name, bases] : contigs)
            for (size_t p = 0; p < bases.size(); p += 13) {
                char b = 0;
                ASSERT_TRUE(indexed.base(name, int64_t(p), b));
                EXPECT_EQ(b, bases[p]) << name << ":" << p;
            }
    char b = 0;
    ASSERT_TRUE(indexed.base("ctg1", 249, b));
    EXPECT_EQ(b, contigs[0].second[249]);
    testing::internal::CaptureStderr();
    // Positions count from 0, so 249 is the last base of ctg1 and 250 the first one outside.
    EXPECT_FALSE(indexed.base("ctg1", 250, b));
    EXPECT_FALSE(indexed.base("ctg1", -1, b));
    EXPECT_FALSE(indexed.base("ctg9", 0, b));
    EXPECT_EQ(indexed.sequence("ctg9"), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error: position 250 outside contig 'ctg1' in FASTA file '" + fa + "'.\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("Error: no contig named 'ctg9'"), std::string::npos) << err;
    EXPECT_EQ(indexed.find("tiny"), 3);
}

TEST_F(FastaRef, AStaleIndexIsRefused) {
    std::string bases(120, 'A');
    std::string fa = write("a.fa", ">c1\n" + wrap(bases, 60) + ">c2\n" + wrap(bases, 60));
    commandOutput("samtools faidx " + fa);
    // Lists c1 at offset 4 and c2 at offset 130, both with 120 bases in lines of 60 bases and 61
    // bytes.
    const std::string fai = fileText(fa + ".fai");

    struct {
        const char *what;
        std::string fasta;
    } cases[] = {
        // Other line widths: the entry's lines no longer hold the bases.
        {"rewrapped", ">c1\n" + wrap(bases, 50) + ">c2\n" + wrap(bases, 50)},
        // c1 one base longer: c2's offset now points into its header.
        {"longer", ">c1\n" + wrap(bases + "A", 60) + ">c2\n" + wrap(bases, 60)},
        // c1 one base shorter: its last line runs into the next header.
        {"shorter", ">c1\n" + wrap(bases.substr(1), 60) + ">c2\n" + wrap(bases, 60)},
        // Cut short: the index points past the end of the file.
        {"truncated", ">c1\n" + wrap(bases, 60)},
    };
    for (const auto &c : cases) {
        std::string path = write(std::string(c.what) + ".fa", c.fasta);
        write(std::string(c.what) + ".fa.fai", fai);
        fastaref ref;
        testing::internal::CaptureStderr();
        // Refusal may come from open or from either contig's sequence; in the truncated file c1 is
        // still intact.
        bool ok = ref.open(path) && ref.sequence("c1") && ref.sequence("c2");
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.what;
        EXPECT_NE(err.find("Error: "), std::string::npos) << c.what;
    }
    // Too few columns, a length that is no number, and a repeated name whose entry would otherwise
    // fit the file.
    for (const char *bad : {"c1\t120\t4\n", "c1\tx\t4\t60\t61\n", "c1\t120\t4\t60\t61\nc1\t120\t4\t60\t61\n"}) {
        std::string path = write("bad.fa", ">c1\n" + wrap(bases, 60));
        write("bad.fa.fai", bad);
        fastaref ref;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ref.open(path)) << bad;
        EXPECT_NE(testing::internal::GetCapturedStderr().find("does not match"), std::string::npos);
        EXPECT_FALSE(ref.isopen());
    }
}

// No .fai is written here, so open has to scan the text itself. Only the last line of a contig may
// be shorter than the others.
TEST_F(FastaRef, FilesThatCannotBeIndexed) {
    struct {
        const char *text;
        const char *message;
    } cases[] = {
        {">a\nACGT\nACGTA\nAC\n", "lines of different lengths in contig 'a'"},
        {">a\nACGT\nAC\nACGT\n", "lines of different lengths in contig 'a'"},
        {">a\nACGT\n\nACGT\n", "lines of different lengths in contig 'a'"},
        {">a\nACGT\n>a\nACGT\n", "second contig named 'a'"},
        {"ACGT\n>a\nACGT\n", "bases before the first header"},
        {">\nACGT\n", "header without a name"},
    };
    for (const auto &c : cases) {
        std::string path = write("bad.fa", c.text);
        fastaref ref;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ref.open(path)) << c.text;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << c.text << err;
    }
    fastaref ref;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ref.open(dir + "/missing.fa"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: could not open FASTA file '" + dir + "/missing.fa'"),
              std::string::npos);
    // An empty contig and blank lines after a contig are fine.
    std::string path = write("ok.fa", ">e\n>a\nACGT\nAC\n\n>b\nG\n");
    // The same object opens a good file after its failed open.
    ASSERT_TRUE(ref.open(path));
    EXPECT_EQ(ref.contigs()[0].length, 0);
    // An empty contig yields an empty string, whereas an unknown name yields null.
    EXPECT_EQ(*ref.sequence("e"), "");
    EXPECT_EQ(*ref.sequence("a"), "ACGTAC");
    EXPECT_EQ(*ref.sequence("b"), "G");
}

}  // namespace
