/*
 * Computes the values that pair duplicate detection compares and stores them as fixed-size tags at
 * the end of a record. append writes such an entry, z5 and zq look for it at its expected place
 * before searching all tags, and strip cuts both off again. The order Zq, then Z5, is what makes
 * these shortcuts work.
 */
#include "sort/duptags.h"

#include <cstring>

#include "core/base/bamio.h"
#include "core/base/samflags.h"
#include "sort/bamoutput.h"

namespace duptags {

namespace {

uint32_t opAt(const uint8_t *ops, uint32_t i) {
    uint32_t v;
    // Copied bytewise because operations in a record need not be aligned.
    memcpy(&v, ops + 4 * i, 4);
    return v;
}

// Soft clips and insertions count, hard clips are passed over, anything else ends the run.
bool clipOp(uint32_t op, int64_t &clip) {
    switch (op & 0xf) {
    case 1:
    case 4: clip += op >> 4; return true;
    case 5: return true;
    default: return false;
    }
}

// Reads the value of the last entry when it is tag:i, else false.
bool entryAt(const uint8_t *rec, int64_t offset, const char *tag, int32_t *value) {
    const bamrecord *r = bamrecord::at(rec);
    int64_t end = 4 + int64_t(uint32_t(r->blockSize()));
    // Without the lower bound, a record with few or no tags would have quality or sequence bytes
    // read as an entry.
    if (offset < r->tagOffset() || offset + ENTRY > end) return false;
    const uint8_t *p = rec + offset;
    if (p[0] != tag[0] || p[1] != tag[1] || p[2] != 'i') return false;
    memcpy(value, p + 3, 4);
    return true;
}

int64_t recordLength(const uint8_t *rec) { return 4 + int64_t(uint32_t(bamrecord::at(rec)->blockSize())); }

}  // namespace

// A forward read at 100 with 5S95M gives 95. A reverse read at 100 with 90M10S gives 100 + 90 - 1
// + 10 = 199. Without a CIGAR the plain position is returned.
int32_t unclipped5(const uint8_t *rec) {
    const bamrecord *r = bamrecord::at(rec);
    uint32_t n;
    const uint8_t *ops = recordCigar(rec, &n);
    int64_t pos = r->pos();
    if (!ops) return static_cast<int32_t>(pos);
    int64_t clip = 0;
    if (r->flag() & samflag::REVERSE) {
        for (uint32_t i = n; i-- > 0;)
            if (!clipOp(opAt(ops, i), clip)) break;
        return static_cast<int32_t>(pos + cigarSpan(ops, n) - 1 + clip);
    }
    for (uint32_t i = 0; i < n; ++i)
        if (!clipOp(opAt(ops, i), clip)) break;
    return static_cast<int32_t>(pos - clip);
}

int32_t basecode(const uint8_t *rec) {
    const bamrecord *r = bamrecord::at(rec);
    int32_t l = r->lSeq();
    // 30 bases use 5 to 19, 17 bases use 2 to 16, and 10 bases use all ten, giving a shorter code.
    int32_t count = l >= 20 ? 15 : (l < 15 ? l : 15);
    int32_t first = l >= 20 ? 5 : l - count;
    const uint8_t *seq = rec + r->seqOffset();
    uint32_t code = 0;
    for (int32_t i = first; i < first + count; ++i) {
        // Two bases share a byte, the even index in the high half.
        uint32_t c = (i & 1) ? (seq[i / 2] & 15) : (seq[i / 2] >> 4);
        // The constant is a table of two-bit codes, shifted by the base's own nibble: A (1) gives
        // 0, C (2) 1, G (4) 2, T (8) 3 and N (15) 0.
        code = code * 4 + ((0x324u >> (c & 14)) & 3);
    }
    return static_cast<int32_t>(code);
}

int32_t z5(const uint8_t *rec) {
    int32_t v;
    if (entryAt(rec, recordLength(rec) - ENTRY, "Z5", &v)) return v;
    if (bamrecord::at(rec)->inttag("Z5", &v)) return v;
    return MISSING;
}

bool zq(const uint8_t *rec, int32_t *value) {
    int64_t len = recordLength(rec);
    // Zq is last while Z5 has not yet been appended, and one entry earlier afterwards.
    if (entryAt(rec, len - ENTRY, "Zq", value)) return true;
    if (entryAt(rec, len - 2 * ENTRY, "Zq", value)) return true;
    return bamrecord::at(rec)->inttag("Zq", value);
}

void append(uint8_t *rec, const char *tag, int32_t value) {
    uint8_t entry[ENTRY] = {static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1]), 'i'};
    memcpy(entry + 3, &value, 4);
    bamrecord *r = bamrecord::at(rec);
    // The entry goes to the old end, so the block size may grow only after the copy.
    memcpy(rec + recordLength(rec), entry, ENTRY);
    r->setBlockSize(r->blockSize() + ENTRY);
}

void strip(uint8_t *rec) {
    bamrecord *r = bamrecord::at(rec);
    int64_t len = recordLength(rec);
    int32_t v;
    // When the two entries are the last 14 bytes, shortening the record removes them without
    // moving data; otherwise each is searched for and deleted.
    if (entryAt(rec, len - 2 * ENTRY, "Zq", &v) && entryAt(rec, len - ENTRY, "Z5", &v)) {
        r->setBlockSize(r->blockSize() - 2 * ENTRY);
        return;
    }
    r->deltag("Zq");
    r->deltag("Z5");
}

int32_t qualitySum(const uint8_t *rec) {
    const bamrecord *r = bamrecord::at(rec);
    const uint8_t *q = rec + r->qualOffset();
    int32_t sum = 0;
    for (int32_t i = 0; i < r->lSeq(); ++i) sum += q[i];
    return sum;
}

}  // namespace duptags
