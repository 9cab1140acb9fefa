// Merging the SAM headers of several BAM inputs into one output header:
// unique @RG/@PG IDs, the --rg override, the @HD line, de-duplicated header
// text and the merged reference dictionary.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Value of the field that starts with `field` (e.g. "\tID:") up to the next
// TAB or the end of the line; false when the line has no such field.
bool headerField(const std::string &line, const char *field, std::string &value);

// Old-to-new ID pairs of one input for one kind of header line. The @PG map
// also rewrites the PP field, which refers to @PG IDs.
struct idmap {
    std::vector<std::pair<std::string, std::string>> pairs;
    bool pg = false;

    bool empty() const { return pairs.empty(); }
    // New ID for an old one, or null when the ID is not renamed.
    const std::string *lookup(const char *id, size_t len) const;
    // Rewrites the ID (and for @PG the PP value) of one header line in place.
    void rewrite(std::string &line) const;
};

// IDs already used in the output, each with the header line that owns it.
using idregistry = std::map<std::string, std::string>;

// Registers the line's ID. A clash with a different line picks the first free
// ID.1, ID.2, ... and records the renaming in `map`. Identical lines share
// their ID.
void uniqueheaderid(idregistry &registry, const std::string &line, idmap &map);

// The read group given on the command line.
struct rgoverride {
    std::string line;  // the @RG header line, "\t" escapes turned into TABs
    std::string id;
    std::string tag;  // "RGZ" + ID: the tag entry appended to records (NUL added on use)
};

// Parses a --rg argument; returns an error text or null.
const char *parseRG(rgoverride &rg, const char *text);

// The output's @HD line made from the first input's @HD line: the SO field
// removed and the requested order appended.
std::string hdLine(const std::string &inputHD, bool namesort);
// The @HD line written when the first input has none.
std::string defaultHdLine(bool namesort);

// One reference of a BAM dictionary.
struct refentry {
    std::string name;
    int32_t length = 0;
};

// The header of an output BAM while it is assembled: header text with
// repeated @RG/@PG IDs and @SQ names dropped, and the reference table whose
// indices are the output reference ids.
class bamheader {
public:
    // Offers one header line (without newline); false when it was dropped as
    // a repeat of an earlier line's ID or SN.
    bool puthdr(const std::string &line);
    void puthdrnl() { _text.push_back('\n'); }

    // Output reference id of reference `i` of an input's dictionary, adding it
    // when new (`added` tells). A known name with another length is fatal.
    int32_t putSQ(const refentry &entry, bool appendOnly, int32_t i, bool *added = nullptr);
    // Rebuilds the name index over the table.
    void hashSQ();
    // Output reference id of a name, or -1.
    int32_t refid(const std::string &name) const;

    const std::string &text() const { return _text; }
    const std::vector<refentry> &refs() const { return _refs; }
    int32_t refcount() const { return static_cast<int32_t>(_refs.size()); }
    // After the header has been written the table is no longer needed.
    void releaseRefs() {
        _refs.clear();
        _refs.shrink_to_fit();
    }

    static uint32_t namehash(const std::string &name);

private:
    std::string _text;
    std::vector<refentry> _refs;
    std::vector<std::pair<uint32_t, uint32_t>> _index;  // (hash, entry), sorted
    std::set<std::string> _rgIds, _sqNames, _pgIds;
};
