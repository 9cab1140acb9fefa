/*
 * Finds and measures tags in a raw record by offset arithmetic. tagStart gives the first offset,
 * tagEntryLength checks and measures one entry, and tagIntValue steps from entry to entry with
 * both until the name matches or the record ends.
 */
#include "sort/bamtags.h"

#include <cstring>

#include "sort/sortkey.h"

int64_t tagStart(const uint8_t *rec) {
    int64_t end = 4 + int64_t(uint32_t(bamfield::i32(rec, 0)));
    int64_t lname = rec[bamfield::LNAME];
    int64_t ncigar = bamfield::u16(rec, bamfield::NCIGAR);
    int64_t lseq = bamfield::i32(rec, bamfield::LSEQ);
    if (lseq < 0) return -1;
    // Sequence takes half a byte per base, rounded up, and quality a full byte. A 6-byte name, one
    // CIGAR operation and 5 bases take 6 + 4 + 3 + 5 = 18 bytes after the fixed part. A start
    // equal to the end is valid and means no tags.
    int64_t start = bamfield::QNAME + lname + 4 * ncigar + (lseq + 1) / 2 + lseq;
    return start <= end ? start : -1;
}

int64_t tagEntryLength(const uint8_t *p, int64_t avail) {
    if (avail < 3) return -1;
    int64_t n;
    switch (p[2]) {
    case 'A': case 'c': case 'C': n = 4; break;
    case 's': case 'S': n = 5; break;
    case 'i': case 'I': case 'f': n = 7; break;
    case 'd': n = 11; break;
    case 'Z': case 'H': {
        // The search is limited to the bytes left, so an unterminated text yields -1.
        const void *nul = memchr(p + 3, 0, static_cast<size_t>(avail - 3));
        if (!nul) return -1;
        n = static_cast<const uint8_t *>(nul) - p + 1;
        break;
    }
    case 'B': {
        if (avail < 8) return -1;
        int64_t size;
        switch (p[3]) {
        case 'c': case 'C': size = 1; break;
        case 's': case 'S': size = 2; break;
        case 'i': case 'I': case 'f': size = 4; break;
        default: return -1;
        }
        uint32_t count;
        memcpy(&count, p + 4, 4);
        // Computed in 64 bits so that a huge count cannot wrap and pass the final check; three
        // values of type S give 8 + 3 * 2 = 14.
        n = 8 + int64_t(count) * size;
        break;
    }
    default: return -1;
    }
    return n <= avail ? n : -1;
}

bool tagIntValue(const uint8_t *rec, const char tag[2], int64_t &value) {
    int64_t pos = tagStart(rec);
    if (pos < 0) return false;
    int64_t end = 4 + int64_t(uint32_t(bamfield::i32(rec, 0)));
    while (pos < end) {
        const uint8_t *p = rec + pos;
        int64_t len = tagEntryLength(p, end - pos);
        if (len < 0) return false;
        // The first entry with this name decides, even when its type is not an integer.
        if (p[0] == tag[0] && p[1] == tag[1]) {
            const uint8_t *v = p + 3;
            switch (p[2]) {
            // Signedness follows the type letter: byte 200 reads as -56 under c and as 200 under
            // C.
            case 'c': value = int8_t(v[0]); return true;
            case 'C': value = v[0]; return true;
            case 's': { int16_t x; memcpy(&x, v, 2); value = x; return true; }
            case 'S': { uint16_t x; memcpy(&x, v, 2); value = x; return true; }
            case 'i': { int32_t x; memcpy(&x, v, 4); value = x; return true; }
            case 'I': { uint32_t x; memcpy(&x, v, 4); value = x; return true; }
            default: return false;
            }
        }
        pos += len;
    }
    return false;
}
