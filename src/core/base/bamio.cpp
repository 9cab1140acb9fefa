/*
 * Decodes, validates and edits BAM records in place in a raw byte buffer, and supplies the default
 * behaviour of the abstract record source and sink. checkFixed compares the length fields with the
 * block size before the variable data is needed, and check then walks the tags. The bounded
 * tagLength is the step by which check and findtag move through the tag area. Edits shift bytes
 * and rewrite the block size, from which the end of the tags is derived.
 */
#include "core/base/bamio.h"

#include <cstdio>
#include <cstdlib>

#include "core/base/fatal.h"

// The code has one bit per base, A 1, C 2, G 4 and T 8, so 3 is M (A or C).
const char BAM_BASES[17] = "NACMGRSVTWYHKDBN";

namespace {

[[noreturn]] void failCheck(const char *function) {
    teskAbort("%s: %s: Assertion `false' failed.\n", "bamio", function);
}

}  // namespace

// ---------------------------------------------------------------- bamrecord

char bamrecord::base(int i) const {
    // Two bases share a byte, the first in the high four bits: 0x12 gives A for even i and C for
    // odd i.
    uint8_t b = bytes()[seqOffset() + i / 2];
    return BAM_BASES[(i & 1) ? (b & 15) : (b >> 4)];
}

void bamrecord::bases(std::string &out) const {
    int32_t n = lSeq();
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    for (int32_t i = 0; i < n; ++i) out[static_cast<size_t>(i)] = base(i);
}

const char *bamrecord::checkFixed() const {
    int32_t bs = blockSize();
    if (bs < 32) return "block size below the fixed part";
    // Readers add the length word to the block size in 32 bits.
    if (bs > INT32_MAX - 64) return "record too long";
    // The length counts the closing NUL; check relies on at least 1 to index the last name byte.
    if (lReadName() < 1) return "empty read name length";
    if (lSeq() < 0) return "negative sequence length";
    // 64-bit sums keep a huge sequence length from overflowing. With name length 5, one CIGAR
    // operation and 7 bases, need is 5 + 4 + 4 + 7 = 20, so the block size must be at least 52.
    int64_t need = int64_t(lReadName()) + 4 * int64_t(nCigar()) + (int64_t(lSeq()) + 1) / 2 + int64_t(lSeq());
    if (need > int64_t(bs) - 32) return "read name, CIGAR, bases and qualities longer than the record";
    return nullptr;
}

const char *bamrecord::check() const {
    if (const char *why = checkFixed()) return why;
    if (bytes()[FIXED + lReadName() - 1] != 0) return "read name not NUL-terminated";
    const uint8_t *p = tagStart();
    const uint8_t *end = tagEnd();
    // An accepted length is at least 4 and at most the bytes left, so the walk advances and stops
    // exactly at end.
    while (p < end) {
        int64_t len = tagLength(p, end - p);
        if (len < 0) return "malformed tag";
        p += len;
    }
    return nullptr;
}

int64_t bamrecord::tagLength(const uint8_t *p, int64_t avail) {
    if (avail < 3) return -1;
    int64_t len;
    switch (p[2]) {
    case 'A':
    case 'c':
    case 'C': len = 4; break;
    case 's':
    case 'S': len = 5; break;
    case 'i':
    case 'I':
    case 'f': len = 7; break;
    case 'd': len = 11; break;  // an 8-byte double
    case 'Z':
    case 'H': {
        const void *nul = memchr(p + 3, 0, static_cast<size_t>(avail - 3));
        if (!nul) return -1;
        len = static_cast<const uint8_t *>(nul) - p + 1;
        break;
    }
    case 'B': {
        if (avail < 8) return -1;
        int64_t size;
        switch (p[3]) {
        case 'c':
        case 'C': size = 1; break;
        case 's':
        case 'S': size = 2; break;
        case 'i':
        case 'I':
        case 'f': size = 4; break;
        default: return -1;
        }
        uint32_t n;
        memcpy(&n, p + 4, 4);
        // Three values of type s take 8 + 3 * 2 = 14 bytes.
        len = 8 + int64_t(n) * size;
        break;
    }
    default: return -1;
    }
    return len <= avail ? len : -1;
}

int32_t bamrecord::tagLength(const uint8_t *p) {
    int64_t avail = INT32_MAX;
    // Strings get their exact size as the limit, so the NUL search stays inside the entry.
    if (p[2] == 'Z' || p[2] == 'H') avail = 3 + static_cast<int64_t>(strlen(reinterpret_cast<const char *>(p + 3))) + 1;
    int64_t len = tagLength(p, avail);
    TESK_ABORT_UNLESS(len >= 0 && "bamrecord::tagLength: unknown tag type");
    return static_cast<int32_t>(len);
}

const uint8_t *bamrecord::findtag(const char *tag) const {
    const uint8_t *p = tagStart();
    const uint8_t *end = tagEnd();
    while (end - p >= 3) {
        if (p[0] == static_cast<uint8_t>(tag[0]) && p[1] == static_cast<uint8_t>(tag[1])) return p;
        int64_t len = tagLength(p, end - p);
        if (len < 0) return nullptr;
        p += len;
    }
    return nullptr;
}

uint8_t *bamrecord::findtag(const char *tag) {
    return const_cast<uint8_t *>(static_cast<const bamrecord *>(this)->findtag(tag));
}

bool bamrecord::inttag(const char *tag, int32_t *result) const {
    *result = 0;
    const uint8_t *p = findtag(tag);
    if (!p) return false;
    const uint8_t *v = p + 3;
    switch (p[2]) {
    case 'C': *result = v[0]; return true;
    case 'c': *result = static_cast<int8_t>(v[0]); return true;
    case 'S': {
        uint16_t x;
        memcpy(&x, v, 2);
        *result = x;
        return true;
    }
    case 's': {
        int16_t x;
        memcpy(&x, v, 2);
        *result = x;
        return true;
    }
    case 'I':
    case 'i': {
        int32_t x;
        memcpy(&x, v, 4);
        *result = x;
        return true;
    }
    default: return false;
    }
}

void bamrecord::deltag(const char *tag) {
    uint8_t *p = findtag(tag);
    if (!p) return;
    const uint8_t *end = tagEnd();
    int64_t len = tagLength(p, end - p);
    if (len < 0) return;
    // Moves the later tags down over the entry; removing 5 bytes from a block size of 100 leaves
    // 95.
    memmove(p, p + len, static_cast<size_t>(end - (p + len)));
    setBlockSize(blockSize() - static_cast<int32_t>(len));
}

void bamrecord::addtag(const uint8_t *entry) {
    int32_t len = tagLength(entry);
    memmove(bytes() + 4 + blockSize(), entry, static_cast<size_t>(len));
    setBlockSize(blockSize() + len);
}

// The entry must not lie in this record's own tag area, because deltag may shift those bytes
// before addtag reads them.
void bamrecord::settag(const uint8_t *entry) {
    char name[2] = {static_cast<char>(entry[0]), static_cast<char>(entry[1])};
    deltag(name);
    addtag(entry);
}

// ---------------------------------------------------------------- bamio defaults

const bamkey *bamio::nextid() { return &BAM_END_KEY; }
void bamio::getbam(void *) {}
// There is no record to return here, so a source that lacks an override ends the program when
// asked for one.
bamrecord *bamio::getbam() { failCheck("virtual bamrecord* bamio::getbam()"); }
int32_t bamio::bamsize() { return 0; }
const char *bamio::qname() { return nullptr; }
uint16_t bamio::flag() { return 0; }
bool bamio::inttag(const char *, int32_t *) { return false; }
void bamio::close() {}
bamio::~bamio() = default;
void bamio::putbam(bamio *) {}
void bamio::puthdr(const char *) {}
const bamhdr *bamio::bamHdr() const { failCheck("virtual const bamhdr* bamio::bamHdr() const"); }
const char *bamio::filename() const { return nullptr; }
