/*
 * Extracts reads from an alignment report as FASTQ, optionally limited to one chromosome region.
 * exreadsopts::parse sets the filter and the name table; extractreads then splits each line into a
 * reportline, translates its reference name and tests it against the region. Consecutive units of
 * the same read are merged into one pending record, which is written once a different read or the
 * end of input shows that it is complete.
 */
#include "util/exreads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/fatal.h"
#include "core/base/numparse.h"
#include "util/textio.h"

// Must not return: the option switches call it, directly or through error, without a break and
// would otherwise fall through into the next case.
void svusage() {
    printf(
        "\nUsage:\n    TeskSV options\n\nOptions:\n"
        " -h fname            Specifies a file of chromosome name translations (old <tab> new) as per tesk2maq\n"
        " -r chr from to      Specifies the region of interest. chr is translate chr name using hslist\n"
        " -t 9.99             Students T-score threshold for reporting. Default 6.0, set to zero to report all "
        "positions.\n"
        " -f 999              Sets maximum fragment length used in calculation of local mean and std deviation. "
        "Defualt 400.\n");
    teskExit(255);
}

void exreadsopts::error(const char *message) {
    // Flushing standard output first keeps earlier output ahead of the message when both streams
    // go to one place.
    fflush(stdout);
    fprintf(stderr, "Problem processing command line arguments: %s at '%s'\n", message, _argv[_i]);
    for (int i = 0; i < _argc; ++i) fprintf(stderr, "%s ", _argv[i]);
    fprintf(stderr, "\n");
    svusage();
}

namespace {
// A non-empty run of digits that fits the limit.
bool number(const char *s, int64_t limit, int64_t &out) { return s && *s && digitsValue(s, limit, out); }
}  // namespace

void exreadsopts::parse(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[argc - 1], "null") == 0) --argc;
    _argc = argc;
    _argv = argv;
    for (_i = 1; _i < argc;) {
        const char *a = argv[_i];
        if (a[0] != '-') {
            input = a;  // further arguments are ignored
            return;
        }
        const char letter = a[1];
        // A value may be attached or separate: "-f400" takes "400" and advances by one argument,
        // "-f 400" advances by two. Testing letter first avoids reading past the end of a lone
        // "-".
        const bool joined = letter != '\0' && a[2] != '\0';
        const char *arg = joined ? a + 2 : (_i + 1 < argc ? argv[_i + 1] : nullptr);
        int next = _i + (joined ? 1 : 2);
        if (!arg) {
            switch (letter) {
            case 'f': error("Expecting int for -f option.");
            case 'h': error("Expecting filename for -h option.");
            case 'r': error("Expecting chromosome name for -r option.");
            case 't': error("Expecting float for -t option.");
            default: svusage();
            }
        }
        int64_t v = 0;
        switch (letter) {
        case 'f':
            if (!number(arg, INT32_MAX, v)) error("Expecting float value for fragment length limit.");
            fragLimit = static_cast<int32_t>(v);
            break;
        case 'h':
            if (!table.load(arg)) teskFatal("Error opening chromosome header translation stream - %s\n", arg);
            break;
        case 'r':
            chrom = arg;
            hasChrom = true;
            // Each -r starts again from the whole chromosome, so a later one fully replaces an
            // earlier range.
            from = 0;
            to = INT64_MAX;
            hasRange = false;
            // A range is two numbers; any other word after the name (the report
            // file, an option) leaves the whole chromosome.
            if (next < argc && number(argv[next], INT64_MAX, v)) {
                from = v;
                hasRange = true;
                // Once a first number is accepted, the second is mandatory. In "-r chr1 100 200
                // reads.txt" next moves from 100 to 200 and ends on reads.txt.
                if (++next >= argc || !number(argv[next], INT64_MAX, v))
                    error("Expecting from to range for -r option.");
                to = v;
                ++next;
            }
            break;
        case 't':
            if (!onlyChars(arg, "0123456789.")) error("Expecting float value for threshold.");
            tscore = strtof(arg, nullptr);
            break;
        default: svusage();
        }
        // _i advances only after the option has been handled, so error can name the option at
        // fault.
        _i = next;
    }
}

// Records fields as offsets into the line's own copy, not as views, so they stay valid when units
// are swapped. A lone "." counts as empty. For "r1<tab>S<tab>." fields 0 and 1 are "r1" and "S"
// and the rest are empty.
void reportline::split(std::string_view line) {
    _text.assign(line);
    _translated = false;
    uint32_t pos = 0;
    const uint32_t n = static_cast<uint32_t>(_text.size());
    bool ended = false;
    for (int i = 0; i < kFields; ++i) {
        if (ended) {
            // Missing fields point at the end of the text, which keeps the substr in field within
            // range.
            _start[i] = n;
            _len[i] = 0;
            continue;
        }
        uint32_t end = pos;
        while (end < n && _text[end] != '\t' && _text[end] != '\n') ++end;
        _start[i] = pos;
        _len[i] = end - pos;
        if (_len[i] == 1 && _text[pos] == '.') _len[i] = 0;
        if (end >= n || _text[end] == '\n') ended = true;
        pos = end + 1;
    }
}

std::string_view reportline::field(int i) const {
    // Column 7 is the reference name; a translation overrides it without touching the text, until
    // the next split clears the flag. The returned view lasts only as long as this line's
    // contents.
    if (i == 7 && _translated) return _reference;
    return std::string_view(_text).substr(_start[i], _len[i]);
}

void reportline::setReference(const std::string &name) {
    _reference = name;
    _translated = true;
}

namespace {

struct readunit {
    reportline a, b;
    bool pair = false;
    bool selected = false;

    bool sameRead(const readunit &o) const {
        // Pairs must match in both names, and a single read never equals a pair.
        return pair == o.pair && a.field(0) == o.a.field(0) && (!pair || b.field(0) == o.b.field(0));
    }
};

void translate(const chromtrans &table, reportline &r) {
    std::string_view ref = r.field(7);
    // chromtrans::load strips a leading '>' from its words, so the key must lose it too. Without a
    // match the field keeps its '>' and inRegion compares it that way.
    if (!ref.empty() && ref[0] == '>') ref.remove_prefix(1);
    if (const std::string *to = table.find(ref)) r.setReference(*to);
}

// The read's alignment lies on the region's chromosome and ends inside the range.
bool inRegion(const exreadsopts &o, const reportline &r) {
    if (r.field(7) != o.chrom) return false;
    // Start plus sequence length minus one: a 36-base read at 100 ends at 135. Both range limits
    // are inclusive.
    int64_t end = static_cast<int64_t>(leadingLong(r.field(8))) + static_cast<int64_t>(r.field(2).size()) - 1;
    return o.from <= end && end <= o.to;
}

void writeFastq(textOut &out, const reportline &r) {
    std::string_view name = r.field(0);
    // The first character of the name column is a record marker and is replaced by FASTQ's '@'.
    if (!name.empty()) name.remove_prefix(1);
    out.put('@');
    out.line(name);
    out.line(r.field(2));
    out.put("+\n");
    out.line(r.field(3));
}

}  // namespace

int extractreads(int argc, char **argv) {
    exreadsopts opts;
    opts.parse(argc, argv);
    lineReader in;
    if (!in.open(opts.input)) teskExit(255);  // the reader named the file
    textOut out;
    // Consecutive lines of one read (several alignments) make one record,
    // written when any of its alignments is selected.
    readunit cur, pending;
    bool hasPending = false;
    auto emit = [&]() {
        if (!hasPending || !pending.selected) return;
        writeFastq(out, pending.a);
        if (pending.pair) writeFastq(out, pending.b);
    };
    std::string line;
    bool cr = false;
    while (readLine(in, line, cr)) {
        if (line.empty()) continue;
        if (line[0] == '\0') break;
        if (line[0] == '#') continue;
        cur.a.split(line);
        // Anything not starting with "S" in column 1 is a pair, so the following line is consumed
        // as its mate.
        cur.pair = cur.a.field(1).substr(0, 1) != "S";
        if (cur.pair) {
            // If the input ends before the mate, an empty line stands in and its fields are all
            // empty.
            if (!readLine(in, line, cr)) line.clear();
            cur.b.split(line);
            translate(opts.table, cur.b);
        }
        translate(opts.table, cur.a);
        cur.selected = !opts.hasChrom || inRegion(opts, cur.a) || (cur.pair && inRegion(opts, cur.b));
        if (hasPending && cur.sameRead(pending)) {
            // Only the selection is merged; the text written is that of the read's first
            // alignment, and cur is simply overwritten by the next line.
            pending.selected = pending.selected || cur.selected;
            continue;
        }
        emit();
        // Swapping avoids copying the strings; the old record left in cur has already been
        // emitted.
        std::swap(cur, pending);
        hasPending = true;
    }
    // The last read has no successor to trigger its output, so it is written here.
    emit();
    out.finish();
    return 0;
}
