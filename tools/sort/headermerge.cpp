/*
 * Merges header lines of several inputs and resolves clashes between them. uniqueheaderid records
 * renamed IDs in an idmap, whose rewrite applies them to header lines and whose lookup serves the
 * record tags. bamheader drops repeated @RG, @SQ and @PG lines and builds the output's reference
 * list, where putSQ gives each input reference its output index. parseRG and hdLine prepare the
 * read group override and the @HD line.
 */
#include "sort/headermerge.h"

#include <algorithm>
#include <cstring>

#include "core/base/fatal.h"

// Callers pass the field with its leading tab, so the text is matched only at the start of a
// field. When the field is absent, value keeps its old content.
bool headerField(const std::string &line, const char *field, std::string &value) {
    size_t p = line.find(field);
    if (p == std::string::npos) return false;
    p += strlen(field);
    size_t e = line.find_first_of("\t\n", p);
    if (e == std::string::npos) e = line.size();
    value.assign(line, p, e - p);
    return true;
}

// The id need not end in a NUL. The returned pointer refers into pairs and is valid only until
// that list changes.
const std::string *idmap::lookup(const char *id, size_t len) const {
    for (const auto &pr : pairs)
        if (pr.first.size() == len && memcmp(pr.first.data(), id, len) == 0) return &pr.second;
    return nullptr;
}

namespace {

// Replaces the value of `field` in the line when the map renames it.
void rewriteField(std::string &line, const char *field, const idmap &map) {
    size_t p = line.find(field);
    if (p == std::string::npos) return;
    p += strlen(field);
    size_t e = line.find_first_of("\t\n", p);
    if (e == std::string::npos) e = line.size();
    const std::string *to = map.lookup(line.data() + p, e - p);
    if (to) line.replace(p, e - p, *to);
}

}  // namespace

void idmap::rewrite(std::string &line) const {
    rewriteField(line, "\tID:", *this);
    // PP names the ID of another @PG line, so it has to follow the same renaming.
    if (pg) rewriteField(line, "\tPP:", *this);
}

// An ID seen before with the identical line is shared. With a different line, "x" becomes "x.1",
// or the next number still free in the registry. Only the map is filled; the line itself is left
// to idmap::rewrite.
void uniqueheaderid(idregistry &registry, const std::string &line, idmap &map) {
    std::string id;
    if (!headerField(line, "\tID:", id)) return;
    auto [it, inserted] = registry.emplace(id, line);
    if (inserted || it->second == line) return;
    for (uint64_t n = 1;; ++n) {
        std::string candidate = id + "." + std::to_string(n);
        if (registry.emplace(candidate, line).second) {
            map.pairs.emplace_back(id, candidate);
            return;
        }
    }
}

// Returns null on success, else the message to show. On success an ID of s1 leaves the tag
// "RGZs1", which is tag name, type and value without the closing NUL.
const char *parseRG(rgoverride &rg, const char *text) {
    rg.line = text;
    rg.id.clear();
    rg.tag.clear();
    if (rg.line.compare(0, 3, "@RG") != 0) return "RG entry must start with @RG.";
    std::string unescaped;
    for (size_t i = 0; i < rg.line.size(); ++i) {
        // A backslash followed by t, as typed on a command line, becomes a real tab; other
        // backslashes stay.
        if (rg.line[i] == '\\' && i + 1 < rg.line.size() && rg.line[i + 1] == 't') {
            unescaped.push_back('\t');
            ++i;
        } else {
            unescaped.push_back(rg.line[i]);
        }
    }
    rg.line = unescaped;
    headerField(rg.line, "\tID:", rg.id);
    if (rg.id.empty()) {
        rg.line.clear();
        return "Expecting ID:<rgid> tag on @RG record.";
    }
    rg.tag = "RGZ" + rg.id;
    return nullptr;
}

std::string hdLine(const std::string &inputHD, bool namesort) {
    std::string line = inputHD;
    size_t p = line.find("\tSO:");
    if (p != std::string::npos) {
        // Starts past the field's own tab to find the next one. "VN:1.4, SO:unsorted, GO:none"
        // thus becomes "VN:1.4, GO:none, SO:coordinate", with tabs between the fields.
        size_t e = line.find('\t', p + 1);
        line.erase(p, e == std::string::npos ? std::string::npos : e - p);
    }
    line += namesort ? "\tSO:queryname" : "\tSO:coordinate";
    return line;
}

std::string defaultHdLine(bool namesort) {
    return namesort ? "@HD\tVN:1.3\tSO:queryname" : "@HD\tVN:1.3\tSO:coordinate";
}

// The first line with a given key wins, and a later one is dropped with false. Each kind has its
// own set, so an @RG and a @PG may share an ID. Lines of other kinds, or without the key field,
// are appended unchecked.
bool bamheader::puthdr(const std::string &line) {
    std::string key;
    if (line.compare(0, 4, "@RG\t") == 0 && headerField(line, "\tID:", key)) {
        if (!_rgIds.insert(key).second) return false;
    } else if (line.compare(0, 4, "@SQ\t") == 0 && headerField(line, "\tSN:", key)) {
        if (!_sqNames.insert(key).second) return false;
    } else if (line.compare(0, 4, "@PG\t") == 0 && headerField(line, "\tID:", key)) {
        if (!_pgIds.insert(key).second) return false;
    }
    _text += line;
    puthdrnl();
    return true;
}

uint32_t bamheader::namehash(const std::string &name) {
    uint32_t h = 5381;
    // The cast to signed char gives the same hash whether plain char is signed or not.
    for (char c : name) h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    return h;
}

void bamheader::hashSQ() {
    _index.resize(_refs.size());
    for (size_t i = 0; i < _refs.size(); ++i) _index[i] = {namehash(_refs[i].name), static_cast<uint32_t>(i)};
    std::sort(_index.begin(), _index.end());
}

// Starts at the first index entry with this hash and compares names, as different names may share
// one. References added since the last hashSQ are not found.
int32_t bamheader::refid(const std::string &name) const {
    uint32_t h = namehash(name);
    auto it = std::lower_bound(_index.begin(), _index.end(), std::make_pair(h, uint32_t(0)));
    for (; it != _index.end() && it->first == h; ++it)
        if (_refs[it->second].name == name) return static_cast<int32_t>(it->second);
    return -1;
}

int32_t bamheader::putSQ(const refentry &entry, bool appendOnly, int32_t i, bool *added) {
    if (added) *added = false;
    auto matched = [&](int32_t id) {
        if (_refs[id].length != entry.length)
            teskFatal("Error: @SQ ID:%s, different reference sequence length (%d) to previous files (%d).\n",
                      entry.name.c_str(), entry.length, _refs[id].length);
        return id;
    };
    // The first entry of a further file rebuilds an existing index, so that references appended by
    // earlier files can be found.
    if (!appendOnly && i == 0 && !_index.empty()) hashSQ();
    // Files with the same list match here by position and need no index.
    if (i >= 0 && i < refcount() && _refs[i].name == entry.name) return matched(i);
    // With the output holding chr1, chr2 and an input listing chrM, chr1, chrM is appended as 2
    // and chr1 is found by name as 0.
    if (!appendOnly) {
        if (_index.empty()) hashSQ();
        int32_t id = refid(entry.name);
        if (id >= 0) return matched(id);
    }
    _refs.push_back(entry);
    if (added) *added = true;
    return refcount() - 1;
}
