// Read format names, companion names and format detection.
#include "core/input/readformats.h"

#include <fnmatch.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/base/fileio.h"
#include "core/base/helpers.h"
#include "core/input/teskparam.h"

namespace {

struct formatName {
    // The codes are also used as bit sets: listNames offers a name when all of its bits occur in
    // the combined candidates.
    const char *name;
    int bits;
};
// Names offered when a file's format is ambiguous, in the order they are listed.
const formatName LIST_A[] = {{"FA", FMT_FA},     {"SLXFQ", FMT_SLXFQ},     {"STDFQ", FMT_STDFQ},
                             {"PRB", FMT_PRB},   {"PRBnSEQ", FMT_PRBNSEQ}, {"ILMFQ", FMT_ILMFQ},
                             {"QSEQ", FMT_QSEQ}, {"ILM1.8", FMT_ILM18}};
const formatName LIST_B_EXTRA[] = {{"BAMSE", FMT_BAMSE}, {"BAMPE", FMT_BAMPE}, {"BAM", FMT_BAM}, {"TSV", FMT_TSV}};

// Patterns must match the whole name, and with FNM_PATHNAME a star does not cross a slash, so
// callers pass the file name without its directory.
bool nameMatches(const std::string &base, std::initializer_list<const char *> patterns) {
    for (const char *p : patterns)
        if (fnmatch(p, base.c_str(), FNM_PATHNAME) == 0) return true;
    return false;
}

// An empty line passes, as it holds no other character. Callers for whom that matters must check
// the length as well.
bool numericLine(const std::string &line) {
    for (char c : line)
        if (!(c == '\t' || c == ' ' || c == '-' || (c >= '0' && c <= '9'))) return false;
    return true;
}

// A companion file that is readable and opens.
bool companionOpens(const std::string &name) {
    if (name.empty() || !isReadable(name)) return false;
    lineReader r;
    return r.open(name);
}

// The formats still possible, without duplicates and in order of arrival. The file name proposes
// them, and the content replaces or narrows them.
struct candidates {
    std::vector<int> codes;
    bool has(int c) const {
        for (int x : codes)
            if (x == c) return true;
        return false;
    }
    void add(int c) {
        if (!has(c)) codes.push_back(c);
    }
    // Narrows but never adds: if c is not a candidate, the set becomes empty. A file named *.fa
    // with '@' records starts with FMT_FA alone, so keeping only FMT_STDFQ leaves nothing.
    void keepOnly(int c) {
        const bool h = has(c);
        codes.clear();
        if (h) codes.push_back(c);
    }
    bool anyFastq() const { return has(FMT_SLXFQ) || has(FMT_STDFQ) || has(FMT_ILMFQ); }
    int bits() const {
        int b = 0;
        for (int x : codes) b |= x;
        return b;
    }
};

void listNames(const candidates &d, bool withBam) {
    const int b = d.bits();
    std::fprintf(stderr, " Format could be one of :");
    for (const formatName &f : LIST_A)
        if ((b & f.bits) == f.bits) std::fprintf(stderr, " %s", f.name);
    if (withBam)
        for (const formatName &f : LIST_B_EXTRA)
            if ((b & f.bits) == f.bits) std::fprintf(stderr, " %s", f.name);
    std::fprintf(stderr, "\n");
}

// Scans up to 100 FASTQ records from the header line given and narrows the
// candidates by the range of quality characters.
void fastqContent(lineReader &in, std::string line, candidates &d) {
    // Start values that any character replaces. If no quality is found they stay 255 and 0, which
    // fits none of the narrowing cases below, so the candidates remain as they are.
    int lo = 255, hi = 0;
    std::string qual;
    for (int rec = 0; rec < 100; rec++) {
        size_t seqLen = 0;
        bool sawPlus = false;
        while (in.getline(line)) {
            if (!line.empty() && line[0] == '+') {
                sawPlus = true;
                break;
            }
            seqLen += line.size();
        }
        if (!sawPlus) break;
        qual.clear();
        bool nextHeader = false;
        while (in.getline(line)) {
            // '@' is also a quality character, so such a line is a header only once the qualities
            // are as long as the sequence. With 50 bases, an '@' line after 30 qualities still
            // belongs to them.
            if (!line.empty() && line[0] == '@' && qual.size() >= seqLen) {
                nextHeader = true;
                break;
            }
            qual += line;
        }
        for (unsigned char c : qual) {
            if (c == '\r') continue;
            if (c < lo) lo = c;
            if (c > hi) hi = c;
        }
        if (!nextHeader) break;
    }
    // The file name proposed nothing, so the three quality scales all start as possible.
    if (d.codes.empty()) d.codes = {FMT_SLXFQ, FMT_STDFQ, FMT_ILMFQ};
    // Each scale starts at a different character. A lowest '#' leaves only FMT_STDFQ; ';' up to
    // 'h' leaves FMT_SLXFQ; 'B' up to 'h' leaves FMT_ILMFQ. Ranges that fit several scales, such
    // as '@' to 'J', change nothing.
    if (lo < ':') {
        d.keepOnly(FMT_STDFQ);
    } else if (lo <= '?') {
        if (hi < 'K') d.keepOnly(FMT_STDFQ);
        else if (hi > 'Z') d.keepOnly(FMT_SLXFQ);
    } else if (hi > 'Z') {
        d.keepOnly(FMT_ILMFQ);
    }
}

}  // namespace

// Compares whole codes, not single bits. FMT_FAQUAL, FMT_SYMPRB and FMT_SYMPRBNSEQ are in neither
// list and give an empty string, though readFormatDescription knows them.
const char *readFormatName(int code) {
    for (const formatName &f : LIST_A)
        if (f.bits == code) return f.name;
    for (const formatName &f : LIST_B_EXTRA)
        if (f.bits == code) return f.name;
    return "";
}

const char *readFormatDescription(int code) {
    switch (code) {
    case FMT_FA: return "FASTA";
    case FMT_FAQUAL: return "FASTA with Phred quality file";
    case FMT_SLXFQ: return "Solexa FASTQ, Pipeline pre 1.3";
    case FMT_STDFQ: return "Sanger FASTQ";
    case FMT_PRB: return "Solexa prb.txt";
    case FMT_PRBNSEQ: return "Solexa prb and seq files";
    case FMT_SYMPRB: return "Solexa prb.txt with symbolic quality values.";
    case FMT_SYMPRBNSEQ: return "Solexa prb with symbolic quaility values and seq files";
    case FMT_ILMFQ: return "Illumina FASTQ, Casava Pipeline 1.3 to 1.7";
    case FMT_QSEQ: return "Illumina *_qseq.txt single line format";
    case FMT_ILM18: return "Illumina FASTQ, Casava Pipeline 1.8 & later";
    case FMT_BAMSE: return "Unaligned BAM Single End Mode";
    case FMT_BAMPE: return "Unaligned BAM Paired End Mode";
    case FMT_BAM: return "Unaligned BAM Mode";
    case FMT_TSV: return "Mixed Single/Paired Reads in Tab Separate Single Line Format";
    default: return "unknown";
    }
}

// The compression suffix is set aside and put back at the end: "s_1_prb.txt.gz" gives
// "s_1_seq.txt.gz", and "reads.fa" gives "reads.qual". Formats without a companion give an empty
// name, which companionOpens refuses.
std::string companionFileName(const std::string &name, int code) {
    std::string base = name, suffix;
    for (const char *z : {".gz", ".bz2"}) {
        const size_t n = std::strlen(z);
        if (base.size() > n && base.compare(base.size() - n, n, z) == 0) {
            suffix = z;
            base.resize(base.size() - n);
            break;
        }
    }
    // only the file's own name is looked at, never a directory of its path
    const size_t slash = base.rfind('/');
    const size_t from = slash == std::string::npos ? 0 : slash + 1;
    char sep;
    const char *replacement;
    switch (code) {
    case FMT_PRB:
    case FMT_PRBNSEQ:
    case FMT_SYMPRB:
    case FMT_SYMPRBNSEQ:
        sep = '_';
        replacement = "_seq.txt";
        break;
    case FMT_FA:
    case FMT_FAQUAL:
        sep = '.';
        replacement = ".qual";
        break;
    default: return std::string();
    }
    const size_t at = base.rfind(sep);
    // A separator inside a directory name does not count: "run.1/reads" has its last dot before
    // from, so nothing is cut and the result is "run.1/reads.qual".
    if (at != std::string::npos && at >= from) base.resize(at);
    return base + replacement + suffix;
}

// The name suggests formats, the content confirms or replaces them, and a nonzero forced code is
// then checked against what is left. The result is a single code, or 0 after a message.
int detectReadFormat(const std::string &dir, const std::string &name, int forced) {
    const std::string path = dir.empty() ? name : dir + "/" + name;
    lineReader in;
    if (!in.open(path)) {
        std::fprintf(stderr, "Error opening sequence file: %s\n", path.c_str());
        return 0;
    }
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

    candidates d;
    std::string first, line;
    in.getline(first);
    bool decide = false, contentFromFirst = true;
    if (nameMatches(base, {"*_prb.txt", "*_qraw.txt", "*_qcal.txt", "*_qprb.txt", "*_prb.txt.gz", "*_qraw.txt.gz",
                           "*_qcal.txt.gz", "*_qprb.txt.gz"})) {
        if (numericLine(first)) {
            d.add(companionOpens(companionFileName(path, FMT_PRB)) ? FMT_PRBNSEQ : FMT_PRB);
            decide = true;
        } else {
            // The first line is not numeric, so it is passed over and the second line is judged
            // instead.
            contentFromFirst = false;
        }
    } else if (nameMatches(base, {"*.fasta", "*.fna", "*.fa", "*.fasta.gz", "*.fna.gz", "*.fa.gz"})) {
        d.add(FMT_FA);
    } else if (nameMatches(base, {"*_sequence.txt", "*_sequence.txt.gz", "*.fastq", "*.fastq.gz", "*.fq", "*.fq.gz"})) {
        // These names do not tell the quality scale; fastqContent has to narrow it.
        d.codes = {FMT_SLXFQ, FMT_STDFQ, FMT_ILMFQ};
    } else if (nameMatches(base, {"*_qseq.txt", "*_qseq.txt.gz"})) {
        d.add(FMT_QSEQ);
        decide = true;
    }

    if (!decide) {
        if (contentFromFirst) line = first;
        else in.getline(line);
        if (!line.empty() && line[0] == '>') {
            // The content outweighs the name: a file named *.fastq that starts with '>' is treated
            // as FASTA.
            d.codes = {companionOpens(companionFileName(path, FMT_FA)) ? FMT_FAQUAL : FMT_FA};
        } else if (!line.empty() && line[0] == '@') {
            fastqContent(in, line, d);
        } else {
            std::string next;
            in.getline(next);
            // Neither header character was found, so the name's suggestion is dropped as well.
            // Only a long numeric line can still bring a candidate.
            d.codes.clear();
            if (next.size() > 100 && numericLine(next)) d.add(FMT_PRB);
        }
    }

    // Matches headers such as "@M1:1:FC:1:11:10:20 1:N:0:ACGT": seven fields, a space, then a read
    // number and Y or N. The code is added beside the quality scales, not in their place.
    if (d.anyFastq() && fnmatch("@*:*:*:*:*:*:* *:[YN]:*:*", first.c_str(), FNM_NOESCAPE) == 0) d.add(FMT_ILM18);
    // Quality ranges overlap, so a file of high qualities can look like another scale. The forced
    // choice is therefore accepted here although the scan had ruled it out.
    if (forced == FMT_STDFQ && (d.has(FMT_SLXFQ) || d.has(FMT_ILMFQ))) d.add(FMT_STDFQ);
    if (forced == FMT_SLXFQ && d.has(FMT_ILMFQ)) return FMT_SLXFQ;
    if (forced) {
        // With no candidates there is nothing to contradict the forced code, so it is taken as
        // given.
        if (d.codes.empty() || d.has(forced)) return forced;
        std::fprintf(stderr, "Error: Unable to determine file format or not compatible with -F option, %s\n",
                     base.c_str());
        if (forced == FMT_ILM18)
            std::fprintf(stderr, "Error: FASTQ header does not match Illumina Casava V1.8 format '%s'\n",
                         first.c_str());
        listNames(d, false);
        return 0;
    }
    if (d.codes.empty()) {
        std::fprintf(stderr, "Error: Unable to determine file format, %s\n", base.c_str());
        return 0;
    }
    // Must come before the count below: the header match settles the format even when several
    // quality scales are still possible.
    if (d.has(FMT_ILM18)) return FMT_ILM18;
    // Without FASTQ candidates the set holds one code. Several quality scales left over are not
    // guessed between; the names are listed and 0 is returned.
    if (!d.anyFastq() || d.codes.size() == 1) return d.codes[0];
    std::fprintf(stderr, "Error: Unable to determine file format, %s\n", base.c_str());
    listNames(d, true);
    return 0;
}
