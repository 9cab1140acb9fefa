// The two tags duplicate detection adds to a record before sorting, while the
// mates of a pair are still next to each other: Zq, the sum of the base
// qualities of both mates (the pair's score), and Z5, the mate's unclipped 5'
// position or, for an unmapped mate, a code of 15 of its bases. Both are
// 7-byte entries of type i appended at the record's end, Zq first.
#pragma once

#include <cstdint>

namespace duptags {

constexpr int32_t ENTRY = 7;  // bytes of one appended entry
constexpr int32_t MISSING = INT32_MIN;

// Unclipped 5' position of a mapped record (0-based): a forward record's
// position less its leading soft clips and insertions, a reverse record's last
// aligned position plus its trailing ones (hard clips passed over).
int32_t unclipped5(const uint8_t *rec);
// 15 bases of an unmapped read as a 30-bit number: bases 5 to 19 when it has
// 20 or more, else its last ones; A 0, C 1, G 2, T 3, anything else 0.
int32_t basecode(const uint8_t *rec);

// The record's Z5 value, or MISSING.
int32_t z5(const uint8_t *rec);
// The record's Zq value; false when it has none.
bool zq(const uint8_t *rec, int32_t *value);
// Appends the entry tag:i:value; the caller has room for ENTRY more bytes.
void append(uint8_t *rec, const char *tag, int32_t value);
// Removes Zq and Z5.
void strip(uint8_t *rec);

// Sum of the record's base qualities.
int32_t qualitySum(const uint8_t *rec);

// Whether a record with this flag takes part in pair duplicate detection
// (and so carries the two tags): paired, not unmapped together with its
// mate, and not secondary when secondaries are excluded.
inline bool checked(uint16_t flag, bool excludeSecondary) {
    if (!(flag & 0x1)) return false;
    if ((flag & 0xC) == 0xC) return false;
    return !(excludeSecondary && (flag & 0x100));
}

}  // namespace duptags
