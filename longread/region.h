// A genomic range given on the command line, checked against the references of
// a BAM file. The forms are
//   REF                  the whole reference
//   REF:START            from START to the end of REF
//   REF:START..STOP      from START to STOP on REF
//   REF:START..REF2:STOP from START on REF to STOP on REF2
// with 1-based, inclusive positions. A text that is a reference name as a
// whole is that reference, so names holding ':' work; otherwise the last ':'
// before a position separates the name from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One reference of a BAM file's list: name and length, in BAM order.
struct lrReference {
    std::string name;
    int32_t length = 0;
};

// The parsed range. The left position is the 1-based START as given (0 for
// the whole-reference forms); the right position is STOP, which is also the
// 0-based exclusive end of the range (the reference length when absent).
struct lrRegion {
    int32_t leftRefId = -1;
    int32_t leftPos = -1;
    int32_t rightRefId = -1;
    int32_t rightPos = -1;
};

// The index of the reference named name, -1 when there is none.
int32_t findReference(const std::vector<lrReference> &refs, const std::string &name);

// Parses text against refs. False, with out unchanged, when a name is not a
// reference, a position is not a number from 1 to its reference's length, or
// the range runs backwards (STOP before START, or REF2 before REF).
bool parseRegion(const std::string &text, const std::vector<lrReference> &refs, lrRegion &out);
