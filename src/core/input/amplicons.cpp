// Amplicon table: BED parsing, the two sorted lookup lists, the per-read lookup
// and the count table and BED output of the run summary.
#include "core/input/amplicons.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>

#include "core/base/fileio.h"
#include "core/base/fatal.h"
#include "core/base/ksindex.h"

namespace {

// A BED coordinate: decimal digits only, within 32 bits.
bool decimal(const std::string &s, int32_t &value) {
    if (s.empty() || s.size() > 10) return false;
    int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace

void amplicons::load(const char *bedFile, const ksindex &index, int delta) {
    lineReader in;
    if (!in.open(bedFile)) teskFatal("Error opening Amplicon BED file '%s'\n", bedFile);
    std::string line;
    while (in.getline(line)) {
        if (!line.empty() && line[0] == '#') continue;
        parsebed(line.c_str(), index, delta);
    }
    in.close();
    std::stable_sort(fwd.begin(), fwd.end(), [](const lookuprec &a, const lookuprec &b) { return a.lo < b.lo; });
    rev = fwd;
    for (lookuprec &r : rev) r.count = r.seCount = 0;
    std::stable_sort(rev.begin(), rev.end(), [](const lookuprec &a, const lookuprec &b) { return a.hi < b.hi; });
    merged = false;
}

void amplicons::parsebed(const char *line, const ksindex &index, int delta) {
    // The line ends at its first carriage return or newline; the fields are
    // its tab-separated texts (an empty field stays a field).
    const std::string text(line, strcspn(line, "\r\n"));
    std::vector<std::string> f(1);
    for (char c : text) {
        if (c == '\t') f.emplace_back();
        else f.back().push_back(c);
    }
    const int number = lines + 1;
    amplicon a;
    if (f.size() < 8 || !decimal(f[1], a.start) || !decimal(f[2], a.last) || !decimal(f[6], a.innerStart) ||
        !decimal(f[7], a.innerLast))
        teskFatal("Format Error on line %d of Amplicon Bed file: %s\n", number, text.c_str());
    // BED ends are exclusive; the table keeps the last base.
    a.last -= 1;
    a.innerLast -= 1;

    const int seq = index.findname(f[0].c_str(), lastseq);
    if (seq < 0)
        teskFatal("Error on line %d of Amplicon Bed file: %s\nChromosome not found in reference index.\n", number,
                  text.c_str());
    lastseq = seq;

    a.seqName = f[0];
    a.name = f[3];
    a.count = static_cast<int32_t>(strtol(f[4].c_str(), nullptr, 10));
    a.strand = f[5].empty() ? '.' : f[5][0];

    // Index-wide positions. The delta widens the primer zones only within the
    // amplicon's own sequence: reaching into a neighbouring sequence would
    // assign reads there to this amplicon.
    const seqrec &sr = index.seq(seq);
    const int64_t base = static_cast<int64_t>(sr.start);
    const int64_t lastbase = sr.length > 0 ? static_cast<int64_t>(sr.length) - 1 : 0;
    auto at = [&](int64_t p) { return static_cast<uint64_t>(std::max<int64_t>(0, base + p)); };
    auto zone = [&](int64_t p) { return at(std::clamp<int64_t>(p, 0, lastbase)); };
    lookuprec r;
    if (a.start < a.last) {
        r.lo = zone(static_cast<int64_t>(a.start) - delta);
        r.ilo = at(a.innerStart);
        r.hi = zone(static_cast<int64_t>(a.last) + delta);
        r.ihi = at(a.innerLast);
    } else {
        r.lo = zone(static_cast<int64_t>(a.last) - delta);
        r.hi = zone(static_cast<int64_t>(a.start) + delta);
        r.ilo = at(a.innerLast);
        r.ihi = at(a.innerStart);
    }
    r.index = static_cast<int32_t>(entries.size());
    entries.push_back(a);
    fwd.push_back(r);
    if (!(r.lo < r.ilo && r.ilo < r.ihi && r.ihi < r.hi))
        teskFatal("Error on line %d of Amplicon Bed file: %s\nCoordinates are inconsistent.\n", number, text.c_str());
    lines += 1;
}

int amplicons::find(uint64_t pos, int strand) const {
    if (strand == 0) {
        // last record with lo <= pos
        auto it =
            std::upper_bound(fwd.begin(), fwd.end(), pos, [](uint64_t p, const lookuprec &r) { return p < r.lo; });
        if (it == fwd.begin()) return -1;
        --it;
        return pos <= it->ilo ? static_cast<int>(it - fwd.begin()) : -1;
    }
    // first record with hi >= pos
    auto it = std::lower_bound(rev.begin(), rev.end(), pos, [](const lookuprec &r, uint64_t p) { return r.hi < p; });
    if (it == rev.end() || pos < it->ihi) return -1;
    return static_cast<int>(fwd.size() + (it - rev.begin()));
}

int amplicons::lookup(uint64_t pos, int strand, uint64_t matePos, int32_t *mateIndex) const {
    const int i = find(pos, strand);
    if (i != -1) {
        // Neighbours whose primer zone also holds pos, nearest first; the walk
        // starts at the record find accepted (same bound as find).
        if (strand == 0) {
            for (int j = i; j >= 0 && pos <= fwd[j].ilo; j--)
                if (fwd[j].ihi <= matePos && matePos <= fwd[j].hi) {
                    *mateIndex = j;
                    return j;
                }
        } else {
            const int nf = static_cast<int>(fwd.size());
            for (int j = i - nf; j < static_cast<int>(rev.size()) && rev[j].ihi <= pos; j++)
                if (rev[j].lo <= matePos && matePos <= rev[j].ilo) {
                    *mateIndex = nf + j;
                    return nf + j;
                }
        }
    }
    *mateIndex = find(matePos, 1 - strand);
    return i;
}

void amplicons::merge() {
    for (const lookuprec &r : fwd) {
        amplicon &a = entries[static_cast<size_t>(r.index)];
        a.count = r.count;
        (a.start < a.last ? a.SE5 : a.SE3) = r.seCount;
    }
    for (const lookuprec &r : rev) {
        amplicon &a = entries[static_cast<size_t>(r.index)];
        a.count += r.count;
        (a.start < a.last ? a.SE3 : a.SE5) += r.seCount;
    }
    merged = true;
}

std::string amplicons::counttext() {
    if (!merged) merge();
    std::string t = "#\n#\tAmplicon\tCount\tSE5\tSE3\n";
    char num[64];
    for (const amplicon &a : entries) {
        t += "#\t";
        t += a.name;
        snprintf(num, sizeof num, "\t%d\t%d\t%d\n", a.count, a.SE5, a.SE3);
        t += num;
    }
    return t;
}

bool amplicons::rptcounts(FILE *out) {
    const std::string t = counttext();
    return fwrite(t.data(), 1, t.size(), out) == t.size();
}

bool amplicons::writebed(const std::string &fileName) {
    if (fileName.empty()) return true;
    if (!merged) merge();
    FILE *out = fopen(fileName.c_str(), "w");
    if (!out) {
        fprintf(stderr, "Unable to open '%s' for write. Error: '%s'", fileName.c_str(), strerror(errno));
        return false;
    }
    bool ok = true;
    for (const amplicon &a : entries)
        ok = fprintf(out, "%s\t%d\t%d\t%s\t%d\t%c\t%d\t%d\n", a.seqName.c_str(), a.start, a.last + 1, a.name.c_str(),
                     a.count, a.strand, a.innerStart, a.innerLast + 1) >= 0 &&
             ok;
    const int err = ok ? 0 : errno;
    if (fclose(out) != 0 && ok) ok = false;
    if (!ok) {
        // A cut-short BED file would pass for a complete one: remove it.
        fprintf(stderr, "Error: Writing Amplicon BED file '%s' failed: %s.\n", fileName.c_str(),
                strerror(err ? err : errno));
        // Only a regular file: a device or FIFO at the path is not ours to remove.
        struct stat st;
        if (stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove(fileName.c_str());
    }
    return ok;
}
