/*
 * Serves bases from a FASTA file by contig name. open must succeed first: it fills _contigs, in
 * file order, and _byName, which maps each name to its index there, from the .fai file or from a
 * pass over the FASTA file. base and sequence look up that index and have load bring the contig
 * into _bases, the single buffer that each newly loaded contig replaces. Index entries are checked
 * twice, for range when read and against the actual bytes when loaded.
 */
#include "longread/fastaref.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/numparse.h"

fastaref::~fastaref() { close(); }

// Returns the object to its unopened state and may be called repeatedly. _loaded has to be reset
// with the list, or load would take the old bases for the contig of the same number in the next
// file.
void fastaref::close() {
    if (_file) fclose(_file);
    _file = nullptr;
    _contigs.clear();
    _byName.clear();
    _loaded = -1;
    _bases.clear();
    _indexed = false;
}

// The result is false in every case, so callers can report and fail in one statement.
bool fastaref::fail(const char *what, const std::string &detail) {
    fprintf(stderr, "Error: %s '%s' in FASTA file '%s'.\n", what, detail.c_str(), _path.c_str());
    return false;
}

int32_t fastaref::find(const std::string &name) const {
    auto it = _byName.find(name);
    return it == _byName.end() ? -1 : it->second;
}

// Opening again drops the previous file first. A .fai that exists but cannot be read or does not
// fit makes open fail; there is no fallback to building the list.
bool fastaref::open(const std::string &path) {
    close();
    _path = path;
    _file = fopen(path.c_str(), "rb");
    if (!_file) {
        fprintf(stderr, "Error: could not open FASTA file '%s': %s.\n", path.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    // If the size cannot be had it counts as 0, and readIndex then rejects every contig that has
    // bases.
    _fileSize = fstat(fileno(_file), &st) == 0 ? int64_t(st.st_size) : 0;
    const std::string fai = path + ".fai";
    bool ok = access(fai.c_str(), F_OK) == 0 ? readIndex(fai) : buildIndex();
    if (!ok) close();
    return ok;
}

// One pass over the file. Every sequence line of a contig but the last must
// hold the same number of bases and end the same way, as an index needs.
bool fastaref::buildIndex() {
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    int64_t at = 0;
    contig *cur = nullptr;
    bool shortLine = false;  // the current contig had a line shorter than the first
    bool ok = true;
    while (ok && (n = getline(&line, &cap, _file)) > 0) {
        int64_t bytes = n;
        if (line[0] == '>') {
            // The name ends at the first blank, so ">r1 len=5" is stored as "r1".
            std::string name(line + 1, strcspn(line + 1, " \t\r\n"));
            if (name.empty()) ok = fail("header without a name at byte", std::to_string(at));
            else if (_byName.count(name)) ok = fail("second contig named", name);
            else {
                _byName[name] = int32_t(_contigs.size());
                // at is the offset of the header line, so at + bytes is the first byte after it,
                // where the bases begin.
                _contigs.push_back({name, 0, at + bytes, 0, 0});
                // push_back may move the vector's elements, so the pointer is taken afresh after
                // each one.
                cur = &_contigs.back();
                shortLine = false;
            }
        } else {
            int64_t bases = int64_t(strcspn(line, "\r\n"));
            if (!cur) {
                if (bases) ok = fail("bases before the first header at byte", std::to_string(at));
            } else if (bases) {
                // The first line with bases sets the layout: "ACGT" with a newline gives 4 bases
                // and 5 bytes, with CR LF 6 bytes. A later line "AC" is accepted but marks the
                // contig as short, and another line with bases after it fails.
                if (cur->lineBases == 0) {
                    cur->lineBases = bases;
                    // A last line without its newline counts one as the others do.
                    cur->lineBytes = line[n - 1] == '\n' ? bytes : bytes + 1;
                } else if (shortLine || bases > cur->lineBases ||
                           (bytes - bases != cur->lineBytes - cur->lineBases && line[n - 1] == '\n')) {
                    ok = fail("lines of different lengths in contig", cur->name);
                }
                if (bases < cur->lineBases) shortLine = true;
                cur->length += bases;
            } else {
                shortLine = true;  // only a blank line may follow
            }
        }
        at += bytes;
    }
    free(line);
    return ok;
}

// Tab-separated: name, length, offset, bases per line, bytes per line.
bool fastaref::readIndex(const std::string &faiPath) {
    FILE *f = fopen(faiPath.c_str(), "r");
    if (!f) {
        fprintf(stderr, "Error: could not open FASTA index '%s': %s.\n", faiPath.c_str(), strerror(errno));
        return false;
    }
    char *line = nullptr;
    size_t cap = 0;
    bool ok = true;
    int lineNo = 0;
    while (ok && getline(&line, &cap, f) > 0) {
        lineNo++;
        line[strcspn(line, "\r\n")] = 0;
        std::vector<std::string> fields;
        // Empty fields are kept, so two tabs in a row still count as a field and the test for
        // exactly 5 stays exact.
        for (char *p = line;;) {
            char *tab = strchr(p, '\t');
            fields.emplace_back(p, tab ? size_t(tab - p) : strlen(p));
            if (!tab) break;
            p = tab + 1;
        }
        contig c;
        int64_t v[4];
        ok = fields.size() == 5 && !fields[0].empty();
        for (int i = 0; ok && i < 4; i++) ok = digitsValue(fields[i + 1].c_str(), INT64_C(1) << 40, v[i]);
        if (ok) {
            // With offset 4, 10 bases, 4 per line and 5 bytes per line, the last base lies at 4 +
            // 9 / 4 * 5 + 9 % 4 = 15, so the file needs at least 16 bytes.
            c = {fields[0], v[0], v[1], v[2], v[3]};
            // The contig's bytes must lie inside the FASTA file.
            ok = c.offset <= _fileSize &&
                 (c.length == 0 ||
                  (c.lineBases > 0 && c.lineBytes > c.lineBases &&
                   c.offset + (c.length - 1) / c.lineBases * c.lineBytes + (c.length - 1) % c.lineBases < _fileSize));
        }
        if (ok && _byName.count(c.name)) ok = false;
        if (!ok) {
            fprintf(stderr, "Error: FASTA index '%s' line %d does not match '%s'.\n", faiPath.c_str(), lineNo,
                    _path.c_str());
            break;
        }
        _byName[c.name] = int32_t(_contigs.size());
        _contigs.push_back(c);
    }
    free(line);
    fclose(f);
    _indexed = ok;
    return ok;
}

// Reads the contig's lines as its entry describes them and checks that they
// hold exactly its bases: a stale index fails here rather than giving other
// bases.
bool fastaref::load(int32_t id) {
    if (id == _loaded) return true;
    const contig &c = _contigs[id];
    // Cleared before reading, so that a load failing halfway does not leave partial bases marked
    // as a loaded contig.
    _loaded = -1;
    _bases.clear();
    // An empty contig may have 0 bases per line, so it has to return before the division below.
    if (c.length == 0) {
        _loaded = id;
        return true;
    }
    // Rounds up: 10 bases at 4 per line are 3 lines. With 5 bytes per line the span is 2 * 5 + 2 =
    // 12 bytes, which leaves out the last line's end.
    const int64_t lines = (c.length + c.lineBases - 1) / c.lineBases;
    const int64_t span = (lines - 1) * c.lineBytes + (c.length - (lines - 1) * c.lineBases);
    // The byte before the first base ends the header line.
    char before = 0;
    if (c.offset == 0 || fseeko(_file, c.offset - 1, SEEK_SET) != 0 || fread(&before, 1, 1, _file) != 1 ||
        before != '\n')
        return fail("index does not match contig", c.name);
    std::string raw(size_t(span), '\0');
    if (fseeko(_file, c.offset, SEEK_SET) != 0 || fread(raw.data(), 1, raw.size(), _file) != raw.size())
        return fail("cannot read contig", c.name);
    _bases.reserve(size_t(c.length));
    for (int64_t l = 0; l < lines; l++) {
        const char *p = raw.data() + l * c.lineBytes;
        int64_t nb = l + 1 < lines ? c.lineBases : c.length - l * c.lineBases;
        for (int64_t i = 0; i < nb; i++)
            if (p[i] == '>' || p[i] == '\n' || p[i] == '\r' || p[i] == ' ' || p[i] == '\t')
                return fail("index does not match contig", c.name);
        if (l + 1 < lines && (p[nb] != '\n' && p[nb] != '\r')) return fail("index does not match contig", c.name);
        _bases.append(p, size_t(nb));
    }
    // The contig ends there: what follows is a line end, then a header or the end.
    char next[2];
    // The file position is now just past the last base. Reading nothing means the file ends there,
    // which is valid; another base here would mean that the entry's length is too small.
    size_t got = fread(next, 1, 2, _file);
    if (got > 0 && next[0] != '\n' && next[0] != '\r') return fail("index does not match contig", c.name);
    _loaded = id;
    return true;
}

bool fastaref::base(const std::string &name, int64_t pos, char &out) {
    int32_t id = find(name);
    if (id < 0) return fail("no contig named", name);
    // The range is checked against the list entry, so a bad position fails without loading
    // anything. out is set only on success.
    if (pos < 0 || pos >= _contigs[id].length)
        return fail(("position " + std::to_string(pos) + " outside contig").c_str(), name);
    if (!load(id)) return false;
    out = _bases[size_t(pos)];
    return true;
}

// The pointer refers to the shared buffer, so its contents change when another contig is loaded,
// by base as well, or on close. An empty contig gives an empty string, not null.
const std::string *fastaref::sequence(const std::string &name) {
    int32_t id = find(name);
    if (id < 0) {
        fail("no contig named", name);
        return nullptr;
    }
    return load(id) ? &_bases : nullptr;
}
