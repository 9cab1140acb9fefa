/*
 * Reads single tags from a BAM record: a shared lookup bounds the entry by the record's end, and
 * each reader checks the type byte before taking the value behind it.
 */
#include "longread/lrtags.h"

#include <cstring>

namespace {

// The entry with the name and its length, when it lies whole within the record.
const uint8_t *wholeTag(const bamrecord *r, const char *tag, int64_t &len) {
    const uint8_t *p = r->findtag(tag);
    if (!p) return nullptr;
    len = bamrecord::tagLength(p, r->tagEnd() - p);
    return len < 0 ? nullptr : p;
}

}  // namespace

bool textTag(const bamrecord *r, const char *tag, std::string &out) {
    int64_t len = 0;
    const uint8_t *p = wholeTag(r, tag, len);
    if (!p || (p[2] != 'Z' && p[2] != 'H')) return false;
    // Two name bytes, the type byte and the closing NUL make up the 4: an entry of length 7 holds
    // 3 characters.
    out.assign(reinterpret_cast<const char *>(p + 3), size_t(len - 4));
    return true;
}

bool unsignedTag(const bamrecord *r, const char *tag, uint32_t &out) {
    int64_t len = 0;
    const uint8_t *p = wholeTag(r, tag, len);
    if (!p) return false;
    switch (p[2]) {
    case 'A':
    case 'C': out = p[3]; return true;
    case 'S': {
        uint16_t v;
        // The value may lie at any address, so it is copied out instead of read through a cast
        // pointer.
        memcpy(&v, p + 3, 2);
        out = v;
        return true;
    }
    case 'I': memcpy(&out, p + 3, 4); return true;
    default: return false;
    }
}
