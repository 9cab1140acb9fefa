/*
 * Answers questions about a loaded reference index, printing results and sending errors to
 * standard error. Name lookups share one exact pass over the header words, which matchheader
 * follows with a substring search; extractsequence resolves its id through them, clamps the range
 * and prints either strand. K-mer counts and tag loci rely on the k-mer table being cumulative:
 * the entries at a code and at the next code bound that code's slice of the offsets, and a shorter
 * word covers a run of codes. Both therefore check the table's size before reading it. indexstatus
 * needs only the header and the checksum.
 */
#include "util/indexquery.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/fatal.h"
#include "core/base/iubcodes.h"
#include "core/base/ksindex.h"
#include "core/base/numparse.h"

const char *const usageHeaders =
    " Lists sequence headers from an indexed reference sequence.\nUsage:\n    teskutil headers refidx\n"
    "        refidx is an indexed reference sequence created by Teskindex.";
const char *const usageN2mhdrs =
    " Extracts sequence headers in format suitable for input to tesk2maq.\nUsage:\n    teskutil n2mhdrs refidx\n"
    "        refidx is an indexed reference sequence created by Teskindex.";
// extractsequence does no cutting of its own: the seqid:from-to form has to reach it already split
// into separate arguments.
const char *const usageSequence =
    "Extracts sequences from a teskindex in fasta format.\nUsage:\n    teskutil  sequence ref.kdx [seqid [from[ to]]]\n"
    "    teskutil  sequence ref.kdx [seqid:[from[-to]]]\n"
    "        seqid   is either a numerical seqidx or a unique string from the desired sequence header.\n"
    "        from    is first base to extracted (1 based counting).\n"
    "        to      is the last base to be extracted.\n\n"
    "   If to < from the -ve strand is extracted.\n\n"
    "   if to is prefixed with '+' or '-' then it is treated as a length rather than a position.\n\n"
    "   If sequence & position are not specified then the full reference genome is output.\n\n"
    "   If from to are not specified then the full sequence is output.";
const char *const usageKmers =
    " Prints all k-mers of specified length k together with frequency of the k-mer.\nUsage:\n"
    "    teskutil kmers refidx k\n        refidx is an indexed reference sequence created by Teskindex.\n"
    "        k      is the k-mer length to be enumerated.\n\n"
    "This is based on frequency in the index and is affected by the step size.";
const char *const usageTag =
    "Prints all locii of specified k-mer.\nUsage:\n    teskutil tag refidx k-mer\n"
    "        refidx     is an indexed reference sequence created by Teskindex.\n"
    "        k-mer      is a nucleotide tag not longer than index k-mer length.";
const char *const usageIndexFmt =
    "Gives a simple report on status of a teskindex file.\nUsage:       %s %s genome.kdx\nWhere:\n"
    "      genome.kdx is an indexed reference genome built with teskindex.\n";

namespace {

// 2-bit code of a letter: IUB code first, then ambiguity codes fall on one base.
inline uint64_t base2(char c) { return (804u >> (iub.codeOf(c) & 14)) & 3u; }

// Exact only while the result fits 64 bits: 4 to the power 31 does, 4 to the power 32 wraps to 0.
// An exponent of 0 gives 1, as when the k asked for equals the index k-mer length.
uint64_t ipow(uint64_t b, int e) {
    uint64_t r = 1;
    while (e-- > 0) r *= b;
    return r;
}

// The k-mer table holds one entry per code of K bases plus the end entry; an
// image whose table is shorter cannot be read this way.
bool hashFits(const ksindex &idx, int table, uint64_t base) {
    // The end entry counts because the slice of the last code ends there: for K = 2 in base 4,
    // codes 0 to 15 need 17 entries.
    return static_cast<uint64_t>(idx.hdr().nhash[table]) >= ipow(base, idx.getk()) + 1;
}

// Header text cut before the first blank, tab or line end.
std::string headerWord(const char *h) {
    size_t n = strcspn(h, " \t\n\r");
    return std::string(h, n);
}

void twoOrMore(const ksindex &idx, const char *text, int first, int second) {
    fprintf(stderr, "Error: Two or more sequence headers match the expression '%s'\n", text);
    fprintf(stderr, "%d\t%s\n", first, idx.getheader(first));
    fprintf(stderr, "%d\t%s\n", second, idx.getheader(second));
}

// Exact pass shared by findheader and matchheader: -1 none, -2 several (reported).
int exactHeader(const ksindex &idx, const char *text) {
    const bool withMark = text[0] == '>';
    int found = -1;
    for (int64_t i = 0; i < idx.nsequences(); ++i) {
        std::string w = headerWord(idx.getheader(static_cast<int>(i)));
        // A text given without '>' is compared from the second character of the header word, so
        // both spellings of a name match.
        const char *cmp = withMark ? w.c_str() : w.c_str() + 1;
        if (strcmp(cmp, text) != 0) continue;
        // The scan goes on after a hit, so a repeated name is reported instead of the first one
        // being taken silently.
        if (found >= 0) {
            twoOrMore(idx, text, found, static_cast<int>(i));
            return -2;
        }
        found = static_cast<int>(i);
    }
    return found;
}

void noMatch(const char *text) { fprintf(stderr, "Error: No sequence headers match the expression '%s'\n", text); }

// Prints len bases from genome position pos, width per line.
void printBases(const ksindex &idx, uint64_t pos, uint64_t len, int width) {
    std::vector<char> buf(static_cast<size_t>(width) + 1);
    while (len > 0) {
        uint64_t n = len < static_cast<uint64_t>(width) ? len : static_cast<uint64_t>(width);
        int got = idx.GetRefSequencena(pos, buf.data(), static_cast<int64_t>(n));
        // A read that yields nothing ends the loop, which would otherwise never shrink len.
        // Otherwise pos and len move by what was really read; 130 bases at width 60 come out as
        // 60, 60 and 10.
        if (got <= 0) break;
        fwrite(buf.data(), 1, static_cast<size_t>(got), stdout);
        putchar('\n');
        pos += static_cast<uint64_t>(got);
        len -= static_cast<uint64_t>(got);
    }
}

// Base-3 value of the first k bases of a 2-bit code after bisulphite conversion:
// C-to-T (digits A 0, G 1, T 2; C counts as T) or G-to-A (A 0, C 1, T 2; G counts as A).
uint64_t convert3(uint64_t code, int k, bool gaTable) {
    static const uint64_t ct[4] = {0, 2, 1, 2};
    static const uint64_t ga[4] = {0, 1, 0, 2};
    uint64_t v = 0;
    // The first base sits in the highest bits and becomes the highest base-3 digit, so words
    // sharing a prefix stay in one run of codes. For CG, C-to-T gives digits 2 and 1, value 7;
    // G-to-A gives 1 and 0, value 3.
    for (int j = k - 1; j >= 0; --j) {
        uint64_t b = (code >> (2 * j)) & 3;
        v = v * 3 + (gaTable ? ga[b] : ct[b]);
    }
    return v;
}

}  // namespace

// The number in the first column counts from 0 and is the one extractsequence accepts as a numeric
// sequence id.
int listheaders(const ksindex &idx) {
    printf("I\tLength\tStart\tHeader\n");
    for (int64_t i = 0; i < idx.nsequences(); ++i) {
        const seqrec &r = idx.seq(static_cast<int>(i));
        printf("%d\t%10d\t%10ld\t%s\n", static_cast<int>(i), static_cast<int>(r.length), static_cast<long>(r.start),
               idx.recheader(r));
    }
    return 0;
}

int listn2mheaders(const ksindex &idx) {
    for (int64_t i = 0; i < idx.nsequences(); ++i) {
        const char *h = idx.getheader(static_cast<int>(i));
        // Only a space ends the word here; a tab stays in it, unlike in headerWord.
        std::string w(h, strcspn(h, " "));
        printf("%s\t%s\n", w.c_str(), w.c_str());
    }
    return 0;
}

int listkmers(const ksindex &idx, long k) {
    const int K = idx.getk();
    // 15 is the most that word[16] can hold with its terminator.
    const long maxk = K < 15 ? K : 15;
    const bool bs = idx.isBisulphite() && !idx.isColour();
    if (k < 1 || k > maxk) {
        fprintf(stderr, "teskutil: Error: k-mer length %ld is out of range; this index allows 1 to %ld\n", k, maxk);
        return -1;
    }
    // The loop reads up to entry 4^K, or 3^K for a bisulphite index, so a shorter table is refused
    // first. The GA table is checked only in the bisulphite case, the only one that reads it.
    if (!hashFits(idx, ksindex::IDX_NORMAL, bs ? 3 : 4) || (bs && !hashFits(idx, ksindex::IDX_GA, 3))) {
        fprintf(stderr, "teskutil: Error: the index k-mer table does not match its k-mer length %d\n", K);
        return -1;
    }
    printf("k-mer\tFrequency\n");
    const uint64_t n = 1ull << (2 * k);
    const uint32_t *h = idx.khash[ksindex::IDX_NORMAL];
    const uint32_t *hga = idx.khash[ksindex::IDX_GA];
    // Number of full-length codes that share one prefix of k bases. With K = 14 and k = 2 it is
    // 4^12 = 16777216, so AC (i = 1) is counted as entry 2 * 16777216 minus entry 16777216.
    const uint64_t p4 = ipow(4, K - static_cast<int>(k));
    const uint64_t p3 = ipow(3, K - static_cast<int>(k));
    char word[16];
    word[k] = '\0';
    for (uint64_t i = 0; i < n; ++i) {
        for (long j = 0; j < k; ++j) word[j] = "ACGT"[(i >> (2 * (k - 1 - j))) & 3];
        if (!bs) {
            printf("%s\t%d\n", word, static_cast<int>(h[(i + 1) * p4] - h[i * p4]));
        } else {
            // Different words can convert to the same code and then show the same count: AC and AT
            // agree in the C-to-T column.
            uint64_t t = convert3(i, static_cast<int>(k), false);
            uint64_t u = convert3(i, static_cast<int>(k), true);
            printf("%s\t%d\t%d\n", word, static_cast<int>(h[(t + 1) * p3] - h[t * p3]),
                   static_cast<int>(hga[(u + 1) * p3] - hga[u * p3]));
        }
    }
    return 0;
}

long findtag(const ksindex &idx, const char *tag, int shift) {
    const int K = idx.getk();
    const size_t l = strlen(tag);
    // Checked on the outer call only, so callers must start with shift 0. The recursion adds a
    // letter only while the tag is shorter than K and uses the same index, so no inner call
    // returns -1 into the count.
    if (shift == 0) {
        if (l > static_cast<size_t>(K)) {
            fprintf(stderr, "K-mer sequence (%s) is longer than the index k-mer length (%ld)\n", tag,
                    static_cast<long>(K));
            return -1;
        }
        // The search reads the table by base-4 codes of bases, which a bisulphite or
        // colour-space index does not have.
        if (idx.isBisulphite() || idx.isColour() || !hashFits(idx, ksindex::IDX_NORMAL, 4)) {
            fprintf(stderr, "teskutil: Error: tag search needs a nucleotide index with a base-4 k-mer table\n");
            return -1;
        }
    }
    uint64_t c = 0;
    for (size_t i = 0; i < l; ++i) c = (c << 2) | base2(tag[i]);
    // Bits left for the bases the tag does not fix. With K = 14, ACG has code 6 and d = 22, so its
    // slice runs from entry 6 << 22 to entry 7 << 22.
    const int d = 2 * (K - static_cast<int>(l));
    const uint32_t *h = idx.khash[ksindex::IDX_NORMAL];
    const uint32_t *offs = idx.offsets[ksindex::IDX_NORMAL];
    const uint64_t noffs = static_cast<uint64_t>(idx.hdr().noffsets[ksindex::IDX_NORMAL]);
    const uint64_t s = static_cast<uint64_t>(idx.getstep());
    uint64_t from = h[c << d];
    uint64_t to = h[(c + 1) << d];
    // Keeps the loop inside the offsets table even when a k-mer table entry points beyond it.
    if (to > noffs) to = noffs;
    long count = 0;
    for (uint64_t e = from; e < to; ++e) {
        // Offsets count in steps, hence the product, done in 64 bits. shift then skips the letters
        // put in front of the tag, so the position printed is that of the original tag, counted
        // from 1 within its sequence.
        uint64_t g = s * offs[e] + static_cast<uint64_t>(shift);
        int q = idx.findseq(g);
        const seqrec &r = idx.seq(q);
        printf("%s %ld\n", idx.gettagname(q).c_str(), static_cast<long>(g - r.start + 1));
        ++count;
    }
    // Only every s-th position is indexed, so loci in between are found by putting each base in
    // front of the tag and looking up the longer word. With step 3, shift 0 looks up the tag,
    // shift 1 its 4 extensions and shift 2 their 16, as long as K leaves room. Loci thus come out
    // grouped by extension, not in genome order.
    if (static_cast<uint64_t>(shift) + 1 < s && l < static_cast<size_t>(K)) {
        std::string ext(" ");
        ext += tag;
        for (char x : {'A', 'C', 'G', 'T'}) {
            ext[0] = x;
            count += findtag(idx, ext.c_str(), shift + 1);
        }
    }
    return count;
}

int findheader(const ksindex &idx, const char *text) {
    // Stays silent when nothing matches, so that extractsequence can still try the text as a
    // sequence number.
    int r = exactHeader(idx, text);
    return r < 0 ? -1 : r;
}

int matchheader(const ksindex &idx, const char *text) {
    int r = exactHeader(idx, text);
    if (r >= 0) return r;
    // Several exact matches have already been reported, and a substring search could only find
    // them again. One exact match wins outright, so chr1 is not ambiguous beside chr10.
    if (r == -2) return -1;
    if (idx.nsequences() == 0) {
        noMatch(text);
        return -1;
    }
    int found = -1;
    for (int64_t i = 0; i < idx.nsequences(); ++i) {
        if (!strstr(idx.getheader(static_cast<int>(i)), text)) continue;
        if (found >= 0) {
            twoOrMore(idx, text, found, static_cast<int>(i));
            return -1;
        }
        found = static_cast<int>(i);
    }
    if (found < 0) noMatch(text);
    return found;
}

int extractsequence(const ksindex &idx, int n, char **args) {
    const char *id = args[1];
    int q;
    if (*id && isDigits(id)) {
        // A sequence whose name is all digits takes precedence over the sequence with that number.
        q = findheader(idx, id);
        if (q < 0) {
            errno = 0;
            unsigned long long v = strtoull(id, nullptr, 10);
            if (errno != 0 || v >= static_cast<unsigned long long>(idx.nsequences())) {
                fprintf(stderr, "Error: Sequence number %s is beyond the last sequence of the index (%ld sequences)\n",
                        id, static_cast<long>(idx.nsequences()));
                teskExit(1);
            }
            q = static_cast<int>(v);
        }
    } else {
        q = matchheader(idx, id);
    }
    if (q < 0) teskExit(1);

    const seqrec &r = idx.seq(q);
    const int64_t L = r.length;
    // The clamps below would bring both ends of an empty sequence to 0, one before its first base.
    if (L == 0) {
        printf(">%s\n", idx.gettitle(q).c_str());
        return 0;
    }
    int64_t begin = 1, end = L;
    bool minusTo = false;
    if (n >= 3) {
        int64_t f = strtoll(args[2], nullptr, 10);
        begin = f > 0 ? f : 1;
        if (n >= 4) {
            const char *to = args[3];
            int64_t t = strtoll(to, nullptr, 10);
            // A signed value is a length that includes the first base: from 101, +50 ends at 150
            // and -50 ends at 52.
            if (to[0] == '+') end = t + f - 1;
            else if (to[0] == '-') {
                end = t + f + 1;
                minusTo = true;
            } else end = t;
        }
    }
    // After these clamps both ends lie in 1 to L. A start beyond the end of the sequence becomes
    // its last base.
    if (begin > L) begin = L;
    if (end < 1) end = 1;
    if (end > L) end = L;

    const std::string name = idx.getname(q);
    // Equal ends do not tell the strand, so minusTo decides: a length of -1 gives one base of the
    // reverse strand.
    if (begin < end || (begin == end && !minusTo)) {
        if (begin == 1 && end == L) printf(">%s\n", idx.gettitle(q).c_str());
        else printf(">%s:%ld..%ld\n", name.c_str(), static_cast<long>(begin), static_cast<long>(end));
        printBases(idx, r.start + static_cast<uint64_t>(begin - 1), static_cast<uint64_t>(end - begin + 1), 100);
        return 0;
    }
    // Reverse strand: lines of 100 reading from begin downwards.
    printf(">%s:%ld..%ld\n", name.c_str(), static_cast<long>(begin), static_cast<long>(end));
    char buf[101];
    char rc[101];
    // Each block is read forwards and then reverse-complemented, so the blocks must go from the
    // high end down. From 250 to 1 they are 151..250, 51..150 and 1..50.
    for (int64_t hi = begin; hi >= end;) {
        int64_t lo = hi - 99 > end ? hi - 99 : end;
        int got = idx.GetRefSequencena(r.start + static_cast<uint64_t>(lo - 1), buf, hi - lo + 1);
        if (got <= 0) break;
        iub.revcompn(rc, buf, static_cast<size_t>(got));
        fwrite(rc, 1, static_cast<size_t>(got), stdout);
        putchar('\n');
        hi = lo - 1;
    }
    return 0;
}

int extractgenome(const ksindex &idx) {
    for (int64_t i = 0; i < idx.nsequences(); ++i) {
        const seqrec &r = idx.seq(static_cast<int>(i));
        printf("%s\n", idx.recheader(r));
        printBases(idx, r.start, r.length, 60);
    }
    return 0;
}

// The report reads an unchecked header: sizes are computed in unsigned
// arithmetic so that nonsense counts print as nonsense instead of overflowing.
static long wrapped(uint64_t factor, int64_t count, int64_t add) {
    return static_cast<long>(factor * static_cast<uint64_t>(count) + static_cast<uint64_t>(add));
}

int indexstatus(const ksindex &idx, FILE *out) {
    const ksheader &h = idx.hdr();
    fprintf(out, "Built with  V%2d.%2d\n", h.versionMajor, h.versionMinor);
    fprintf(out, "K-mer Size  %d\nStep Size   %d, ", h.kmer, h.step);
    fprintf(out, "%s Lower case masked\n", h.lowerMasked ? "Is" : " Is Not");
    fprintf(out, "Index Type  %d\n", h.indexFlags);
    // The precision stops the print at the end of the field, even if the name has no terminator.
    fprintf(out, "Name        %.*s\n", static_cast<int>(sizeof h.indexName), h.indexName);
    fprintf(out, "Hash        %10ld\n", wrapped(4, h.nhash[0], 0));
    fprintf(out, "Offsets     %10ld\n", wrapped(4, h.noffsets[0], 0));
    fprintf(out, "Seq List    %10ld\n", wrapped(16, h.nsequences, 0));
    // step is widened before 1 is added, and the halving comes after the sum: length 1001 with
    // step 2 gives 1004 / 2 = 502.
    fprintf(out, "Sequences   %10ld\n", wrapped(1, h.seqlength, static_cast<int64_t>(h.step) + 1) / 2);
    fprintf(out, "Header Text %10ld\n", static_cast<long>(h.headerbytes));
    // Prints 0 when the computed and the stored checksum are equal.
    fprintf(out, "Checksum    %x\n", static_cast<unsigned>(idx.checksum() ^ h.checksum));
    if (h.checksum != 0) fprintf(out, "Original    %x\n", h.checksum);
    return 0;
}
