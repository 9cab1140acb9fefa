/*
 * Reads BED lines into records, moves their coordinates by a chromosome's indels and writes them
 * out sorted. For a relocation the order is relocate, shift, write: relocate creates the new file
 * and splits the input into records and pass-through lines, shift changes and sorts the records,
 * and write uses the descriptor left in _fd. Tables filled through addline or add have no such
 * descriptor and need a path for write. A record's ncols decides which columns are moved and
 * written.
 */
#include "util/bedfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/base/fatal.h"
#include "core/base/fileio.h"
#include "util/textio.h"
#include "util/vcffile.h"

namespace {
// Byte-wise, the shorter text first on a common prefix.
int chromCompare(const std::string &a, const std::string &b) { return a.compare(b); }

uint32_t readU32(std::string_view s) { return static_cast<uint32_t>(leadingLong(s)); }

bool allDigits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// An existing file is emptied. Failure comes back as a negative descriptor, which the callers turn
// into a fatal error.
int createFile(const std::string &path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666); }

// Shift of a coordinate by a chromosome's indels: the running length change of
// the last indel at or before the coordinate (starts: POS <= v, the bases
// after the indel's first reference base begin at v + 1 or later) or strictly
// before it (ends: POS < v). The list ends with its sentinel.
uint32_t shifted(const std::vector<vcfindel> &indels, uint32_t v, bool isStart) {
    // For a single indel at 100 that adds 3 bases, a start of 100 becomes 103, an end of 100 stays
    // and an end of 101 becomes 104.
    auto it = isStart ? std::upper_bound(indels.begin(), indels.end(), v,
                                         [](uint32_t x, const vcfindel &d) { return x < d.position; })
                      : std::lower_bound(indels.begin(), indels.end(), v,
                                         [](const vcfindel &d, uint32_t x) { return d.position < x; });
    if (it == indels.begin()) return v;
    // A negative change wraps in the cast, and the unsigned addition wraps back, so a deletion of
    // 2 does subtract 2.
    return v + static_cast<uint32_t>((it - 1)->lengthChange);
}
}  // namespace

// Other columns are not compared, so records with the same place count as equal and a stable sort
// keeps their order.
bool bedrecord::operator<(const bedrecord &o) const {
    int c = chromCompare(chrom, o.chrom);
    if (c != 0) return c < 0;
    if (start != o.start) return start < o.start;
    return end < o.end;
}

bool bedByEnd(const bedrecord &a, const bedrecord &b) {
    int c = chromCompare(a.chrom, b.chrom);
    if (c != 0) return c < 0;
    return a.end < b.end;
}

void bedfile::addline(std::string_view line) {
    bedrecord r;
    size_t pos = 0;
    for (int i = 0;; ++i) {
        size_t tab = line.find('\t', pos);
        // Tested before the field is cut, because from the ninth column on the remainder is kept
        // whole, tabs included.
        if (i == 8) {
            r.rest = std::string(line.substr(pos));
            r.ncols = 9;
            // Each tab in the remainder means one more column: a 12-column line leaves 3 tabs
            // here, and 9 + 3 = 12.
            for (char c : r.rest) r.ncols += c == '\t';
            break;
        }
        std::string_view f = line.substr(pos, tab == std::string_view::npos ? tab : tab - pos);
        r.ncols = i + 1;
        switch (i) {
        case 0: r.chrom = std::string(f); break;
        case 1: r.start = readU32(f); break;
        case 2: r.end = readU32(f); break;
        case 3: r.name = std::string(f); break;
        case 4: r.score = std::string(f); break;
        case 5: r.strand = std::string(f); break;
        case 6: r.thickStart = readU32(f); break;
        case 7: r.thickEnd = readU32(f); break;
        }
        // A tab at the end of the line still opens one more, empty column, so the line is written
        // back with that tab.
        if (tab == std::string_view::npos) break;
        pos = tab + 1;
    }
    records.push_back(std::move(r));
}

void bedfile::add(const std::string &chrom, uint32_t start, uint32_t end, const std::string &name) {
    bedrecord r;
    r.ncols = 4;
    r.chrom = chrom;
    r.start = start;
    r.end = end;
    r.name = name;
    records.push_back(std::move(r));
}

void bedfile::add(const std::string &chrom, uint32_t start, uint32_t end, const std::string &name, int score,
                  char strand, uint32_t thickStart, uint32_t thickEnd) {
    // The shorter add sets ncols to 4; it is raised to 8 below, or write would leave out the
    // columns from score on.
    add(chrom, start, end, name);
    bedrecord &r = records.back();
    r.ncols = 8;
    r.score = std::to_string(score);
    r.strand = std::string(1, strand);
    r.thickStart = thickStart;
    r.thickEnd = thickEnd;
}

std::string bedfile::relocatedPath(const std::string &path) {
    size_t slash = path.rfind('/');
    // "dir/a.bed" gives "dir/new.a.bed", and a path without a slash gets the prefix at its front.
    size_t at = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, at) + "new." + path.substr(at);
}

void bedfile::relocate(const std::string &path) {
    _path = path;
    lineReader in;
    // The input is opened before the copy is created, so a missing input leaves no empty file
    // behind.
    if (!in.open(path)) teskFatal("Error opening BED file '%s'\n", path.c_str());
    _newpath = relocatedPath(path);
    _fd = createFile(_newpath);
    if (_fd < 0) teskFatal("Failed to create new BED file '%s'\n", _newpath.c_str());
    std::string line;
    bool cr = false;
    while (readLine(in, line, cr)) {
        std::string_view l(line);
        size_t t1 = l.find('\t');
        size_t t2 = t1 == std::string_view::npos ? t1 : l.find('\t', t1 + 1);
        bool record = false;
        if (t2 != std::string_view::npos) {
            size_t t3 = l.find('\t', t2 + 1);
            std::string_view endField = l.substr(t2 + 1, t3 == std::string_view::npos ? t3 : t3 - t2 - 1);
            // A heading such as "chrom", "start", "end" has the tabs but not the digits, and so
            // goes to the pass-through lines.
            record = allDigits(l.substr(t1 + 1, t2 - t1 - 1)) && allDigits(endField);
        }
        if (record) addline(l);
        else _passLines.push_back(line);
    }
}

void bedfile::shift(const vcffile *vcf) {
    if (vcf) {
        const std::string *lastName = nullptr;
        const std::vector<vcfindel> *indels = nullptr;
        for (bedrecord &r : records) {
            // The indel list is looked up again only when the chromosome differs from the record
            // before. lastName points into the records, which is valid because nothing is moved
            // until the sort after the loop.
            if (!lastName || *lastName != r.chrom) {
                indels = &vcf->chromosome(r.chrom).indels;
                lastName = &r.chrom;
            }
            r.start = shifted(*indels, r.start, true);
            r.end = shifted(*indels, r.end, false);
            // Without these tests the unsigned -1 that stands for an absent column would be
            // shifted too.
            if (r.ncols >= 7) r.thickStart = shifted(*indels, r.thickStart, true);
            if (r.ncols >= 8) r.thickEnd = shifted(*indels, r.thickEnd, false);
        }
    }
    // Runs without a vcffile too, and after the shift, since the new coordinates decide the order.
    std::stable_sort(records.begin(), records.end());
}

void bedfile::write(const std::string &path) {
    int fd = _fd;
    if (!path.empty()) {
        fd = createFile(path);
        if (fd < 0) teskFatal("Failed to open BED file '%s'\n", path.c_str());
    }
    // The descriptor is given up here, so an empty path works for one write after relocate.
    _fd = -1;
    textOut out(fd);
    for (const std::string &l : _passLines) out.line(l);
    for (const bedrecord &r : records) {
        out.format("%s\t%u\t%u", r.chrom.c_str(), r.start, r.end);
        // ncols counts from 1, so more than 3 means that the name was there, even if empty.
        if (r.ncols > 3) out.format("\t%s", r.name.c_str());
        if (r.ncols > 4) out.format("\t%s", r.score.c_str());
        if (r.ncols > 5) out.format("\t%s", r.strand.c_str());
        if (r.ncols > 6) out.format("\t%u", r.thickStart);
        if (r.ncols > 7) out.format("\t%u", r.thickEnd);
        // One field is enough for columns 9 and on, as rest still has its inner tabs.
        if (r.ncols > 8) out.format("\t%s", r.rest.c_str());
        out.put('\n');
    }
    out.finish();
}
