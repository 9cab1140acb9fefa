/*
 * Resolves the text of a range against the reference list. The whole text is tried as a name
 * first; otherwise it is split at the first ".." and each side is checked for a known name and a
 * position within that reference. Ids are indexes into the list, so comparing them compares the
 * order of the references.
 */
#include "longread/region.h"

#include "core/base/numparse.h"

int32_t findReference(const std::vector<lrReference> &refs, const std::string &name) {
    for (size_t i = 0; i < refs.size(); i++)
        if (refs[i].name == name) return int32_t(i);
    return -1;
}

namespace {

// A position from 1 to the reference's length.
bool position(const std::string &digits, int32_t length, int32_t &out) {
    int64_t v = 0;
    if (digits.empty() || !digitsValue(digits.c_str(), length, v) || v < 1) return false;
    out = int32_t(v);
    return true;
}

// "NAME:POS": the reference id and the position; the last ':' separates them.
bool namedPosition(const std::string &text, const std::vector<lrReference> &refs, int32_t &id, int32_t &pos) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    id = findReference(refs, text.substr(0, colon));
    return id >= 0 && position(text.substr(colon + 1), refs[id].length, pos);
}

}  // namespace

bool parseRegion(const std::string &text, const std::vector<lrReference> &refs, lrRegion &out) {
    lrRegion r;
    int32_t whole = findReference(refs, text);
    if (whole >= 0) {
        out = {whole, 0, whole, refs[whole].length};
        return true;
    }
    size_t dots = text.find("..");
    std::string left = dots == std::string::npos ? text : text.substr(0, dots);
    if (!namedPosition(left, refs, r.leftRefId, r.leftPos)) return false;
    if (dots == std::string::npos) {
        r.rightRefId = r.leftRefId;
        r.rightPos = refs[r.leftRefId].length;
    } else {
        std::string right = text.substr(dots + 2);
        // A right side without ':' is a position on the left reference: "chr1:100..200" gives 100
        // and 200, both on chr1.
        if (right.find(':') == std::string::npos) {
            r.rightRefId = r.leftRefId;
            if (!position(right, refs[r.rightRefId].length, r.rightPos)) return false;
        } else if (!namedPosition(right, refs, r.rightRefId, r.rightPos)) {
            return false;
        }
    }
    // Equal positions pass, so "chr1:5..5" is a range of one base.
    if (r.rightRefId < r.leftRefId || (r.rightRefId == r.leftRefId && r.rightPos < r.leftPos)) return false;
    out = r;
    return true;
}
