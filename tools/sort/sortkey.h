// The two record orders of tesksort (coordinate and read name) and the stable
// merge sort over 16-byte sort keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/base/bamio.h"
#include "core/base/samflags.h"

// Key of a source that has no more records: both halves 0x7fffffff.
constexpr int32_t ENDID = 2147483647;
constexpr uint64_t ENDKEY = (uint64_t(0x7fffffff) << 32) | 0x7fffffffu;

// Coordinate key: reference id (unsigned) high, position half low, so that
// reference id -1 sorts after every mapped record.
inline uint64_t coordkey(int32_t refid, int32_t poshalf) {
    return (uint64_t(uint32_t(refid)) << 32) | uint32_t(poshalf);
}
// The position half of the key: the position, or with the strand folded in
// 2 x position + 1 for reverse-strand records.
inline int32_t poshalf(int32_t pos, uint16_t flag, bool strand) {
    if (!strand) return pos;
    return static_cast<int32_t>(2u * uint32_t(pos) + ((flag & samflag::REVERSE) ? 1u : 0u));
}

// A record in a sort buffer (its length word first) and its key.
struct sortkey {
    uint64_t key;
    uint8_t *rec;
    const bamrecord *record() const { return bamrecord::at(rec); }
};

// Name order of two records a and b (strictly before). R is any view with
// name(), flag(), key() and hi(int32_t*) (the integer HI tag, false when absent);
// HI is looked up only when the names and flags cannot decide.
template <typename R> bool namebefore(const R &a, const R &b) {
    int c = strcmp(a.name(), b.name());  // glibc compares as unsigned bytes
    if (c != 0) return c < 0;
    uint16_t fa = a.flag(), fb = b.flag();
    bool pa = fa & samflag::PROPER_PAIR, pb = fb & samflag::PROPER_PAIR;
    if (pa != pb) return pa;
    bool sa = fa & samflag::SECONDARY, sb = fb & samflag::SECONDARY;
    constexpr unsigned ends = samflag::FIRST | samflag::SECOND;
    unsigned ma = fa & ends, mb = fb & ends;
    if (!pa) {
        if (ma != mb) return ma < mb;
        if (sa != sb) return !sa;
        int32_t ha, hb;
        if (a.hi(&ha) && b.hi(&hb)) return ha < hb;
        return a.key() < b.key();
    }
    if (!sa && !sb) return ma < mb;
    if (sa != sb) return !sa;
    int32_t ha, hb;
    if (a.hi(&ha) && b.hi(&hb)) {
        if (ha != hb) return ha < hb;
        return ma < mb;
    }
    if (a.key() != b.key()) return a.key() < b.key();
    return ma < mb;
}

bool namecmp(const sortkey &a, const sortkey &b);

// Stable sorts of the first n keys (records with equal keys keep their order).
void coordsort(sortkey *keys, size_t n);
void namesort(sortkey *keys, size_t n);
