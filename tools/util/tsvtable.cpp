/*
 * Loads a tab-separated file into rows of strings and finds rows by the value of a column. After
 * load has filled the rows and headings, column turns a heading into the number that field and
 * lookup take. The index of a column holds views into the stored rows, so the rows must stay
 * unchanged once a lookup has been made.
 */
#include "util/tsvtable.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

#include "core/base/fatal.h"
#include "core/base/fileio.h"
#include "core/base/helpers.h"

namespace {
const char *const kDelims = "\n\r\t";

std::vector<std::string> splitFields(tokenizer &tok, const std::string &line) {
    int n = tok.split(line, kDelims);
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out.emplace_back(tok.field(i));
    return out;
}
}  // namespace

void tsvtable::load(const std::string &path) {
    fprintf(stderr, "#\n# Processing %s\n", path.c_str());
    _name = path;
    lineReader in;
    if (!in.open(path)) teskFatal("Error: Opening tsv file '%s'.\n", path.c_str());
    std::string line, headingLine;
    bool hasHeading = false, hasData = false;
    // Each '#' line replaces the one before, so the last one gives the headings. The first data
    // line stays in line for the row loop below.
    while (in.getline(line)) {
        if (line.empty() || line[0] != '#') {
            hasData = true;
            break;
        }
        headingLine = line;
        hasHeading = true;
    }
    if (!hasHeading) teskFatal("Error: No '#' column heading line in tsv file '%s'.\n", path.c_str());
    tokenizer tok;
    // "# " comes before the first heading.
    _headings = splitFields(tok, headingLine.substr(std::min<size_t>(2, headingLine.size())));
    // Only the logged text needs this cut, as the split already treats the carriage return as a
    // delimiter.
    if (!headingLine.empty() && headingLine.back() == '\r') headingLine.pop_back();
    fprintf(stderr, "# Column Headings\n%s\n", headingLine.c_str());
    _rows.clear();
    _rows.reserve(1000);
    while (hasData) {
        if (line.empty() || line[0] != '#') _rows.push_back(splitFields(tok, line));
        hasData = in.getline(line);
    }
    if (_rows.empty()) teskFatal("Error: No data rows in tsv file '%s'.\n", path.c_str());
    fprintf(stderr, "# %d rows\n", rows());
    // Drops the indexes of an earlier load, whose views pointed into the old rows.
    _index.assign(_headings.size(), index());
}

int tsvtable::column(const char *heading) const {
    for (size_t c = 0; c < _headings.size(); ++c)
        if (strcasecmp(_headings[c].c_str(), heading) == 0) return static_cast<int>(c);
    teskFatal("Error: Couldn't find column %s::%s \n", heading, _name.c_str());
}

// A short row yields a static empty string, so the returned reference stays valid after the call.
const std::string &tsvtable::field(int r, int col) const {
    static const std::string empty;
    const std::vector<std::string> &row = _rows[static_cast<size_t>(r)];
    return col >= 0 && static_cast<size_t>(col) < row.size() ? row[static_cast<size_t>(col)] : empty;
}

// The pairs sort by value and then by row number, so a value held by rows 2 and 7 gives row 2. col
// must be a valid column number, as it is not checked here.
int tsvtable::lookup(int col, std::string_view value, bool mustFind) {
    index &ix = _index[static_cast<size_t>(col)];
    // A size that differs from the row count means the index has not been built yet.
    if (ix.pairs.size() != _rows.size()) {
        ix.pairs.clear();
        for (int r = 0; r < rows(); ++r) ix.pairs.emplace_back(field(r, col), r);
        ix.sorted = false;
    }
    if (!ix.sorted) {
        std::sort(ix.pairs.begin(), ix.pairs.end());
        ix.sorted = true;
    }
    auto it = std::lower_bound(ix.pairs.begin(), ix.pairs.end(), value,
                               [](const auto &p, std::string_view v) { return p.first < v; });
    if (it != ix.pairs.end() && it->first == value) return it->second;
    if (mustFind)
        teskFatal("Error: Couldn't find %s in column %s of %s \n", std::string(value).c_str(), heading(col).c_str(),
                  _name.c_str());
    return -1;
}
