/*
 * Filters SAM text as a stream, exchanging the read-1/read-2 bits where read number and strand
 * disagree with the ZB tag. main ties run to standard input and output; run decides record by
 * record, with isGA supplying the tag half of the test. Header lines and records without the
 * proper-pair bit pass through before the tag is examined.
 */
#include "util/biseqfix.h"

#include <cstdio>
#include <string>

#include "core/base/fatal.h"
#include "core/base/samflags.h"

int biseqstrandfixer::usage() {
    printf(
        "\nUsage:\n\nteskutil biseqstrandfixer < input.sam   > output.sam\n\nDescription:\n"
        "    Reads a Teskalign BiSeq SAM file from stdin and swaps read1/read2 flag on proper pair\n"
        "    alignments that don't fit strand conserved BiSeq samples. This is useful for sample preps\n"
        "    where 4 possible biseq alignments are possible and if using variant caller such as BisSNP\n"
        "    that require strand preserved alignments. \n\nOptions:\n    None, this just stdin to stdout\n\n");
    return -1;
}

int biseqstrandfixer::main(int /*argc*/, char ** /*argv*/) {
    lineReader in;
    if (!in.open("-")) teskFatal("teskutil: Error: cannot read standard input\n");
    textOut out;
    int rc = run(in, out);
    out.finish();
    return rc;
}

namespace {
// True when the record's last "ZB:Z:" field, searched from the end back to the
// first optional field, is exactly "ZB:Z:GA".
bool isGA(std::string_view line) {
    bool ga = false;
    size_t start = 0;
    for (int field = 0;; ++field) {
        size_t tab = line.find('\t', start);
        std::string_view f = line.substr(start, tab == std::string_view::npos ? tab : tab - start);
        // Columns 0 to 10 are the mandatory SAM fields, so tag-like text there is ignored. A later
        // match overwrites an earlier one: ZB:Z:GA followed by ZB:Z:CT gives false.
        if (field >= 11 && f.substr(0, 5) == "ZB:Z:") ga = f == "ZB:Z:GA";
        if (tab == std::string_view::npos) return ga;
        start = tab + 1;
    }
}
}  // namespace

int biseqstrandfixer::run(lineReader &in, textOut &out) {
    fprintf(stderr, "Processing SAM file...\n");
    std::string line;
    bool cr = false;
    while (readLine(in, line, cr)) {
        if (!line.empty() && line[0] == '@') {
            out.line(line, cr);
            continue;
        }
        ++passed;
        long flag = leadingLong(tabField(line, 1));
        if (!(flag & samflag::PROPER_PAIR)) {
            out.line(line, cr);
            continue;
        }
        bool ga = isGA(line);
        bool r2 = (flag & samflag::SECOND) != 0;
        bool rev = (flag & samflag::REVERSE) != 0;
        // The record fits when "exactly one of second-read and reverse" equals the GA state. FLAG
        // 99 (first read, forward) gives false, so it is kept without GA and swapped with it.
        if ((r2 != rev) == ga) {
            out.line(line, cr);
            continue;
        }
        // FLAG is rewritten; the name and everything after FLAG are copied.
        size_t t1 = line.find('\t');
        size_t t2 = line.find('\t', t1 + 1);
        out.put(std::string_view(line).substr(0, t1 + 1));
        // Toggling both bits swaps them when exactly one is set: 99 becomes 163. The other flag
        // bits keep their values.
        out.format("%ld", flag ^ (samflag::FIRST | samflag::SECOND));
        if (t2 != std::string::npos) out.put(std::string_view(line).substr(t2));
        out.line({}, cr);
        ++reversed;
    }
    fprintf(stderr, "Alignments reversed %ld\nAlignments passed thru %ld\nDone\n", reversed, passed);
    return 0;
}
