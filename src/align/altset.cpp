/*
 * Insertion and lookup share one probe, find, which returns the key's bucket or the empty one
 * where it would go. find needs an allocated table, so contains returns early on an empty one and
 * insert first creates four buckets. Growing re-inserts each key, because its bucket depends on
 * the table size.
 */
#include "align/altset.h"

namespace {

// The mask in find works only for powers of two; 5 gives 8.
size_t pow2atleast(size_t n) {
    size_t b = 4;
    while (b < n) b <<= 1;
    return b;
}

}  // namespace

void altset::reset(size_t n) {
    size_t b = pow2atleast(n);
    if (b > keys.size()) {
        keys.assign(b, 0);
        flags.assign(b, EMPTY);
    } else {
        // Old keys may stay, since find checks the flag before the key.
        flags.assign(flags.size(), EMPTY);
    }
    used = 0;
}

size_t altset::find(int32_t key, bool &found) const {
    const size_t mask = keys.size() - 1;
    size_t i = (size_t)(uint32_t)key & mask;
    // the table is never full (it grows at 0.77), so an empty bucket ends every probe
    for (size_t step = 1;; step++) {
        if (flags[i] == EMPTY) {
            found = false;
            return i;
        }
        if (keys[i] == key) {
            found = true;
            return i;
        }
        i = (i + step) & mask;
    }
}

bool altset::contains(int32_t key) const {
    if (keys.empty()) return false;
    bool found;
    find(key, found);
    return found;
}

void altset::grow(size_t nbuckets) {
    std::vector<int32_t> oldkeys;
    std::vector<uint8_t> oldflags;
    oldkeys.swap(keys);
    oldflags.swap(flags);
    keys.assign(nbuckets, 0);
    flags.assign(nbuckets, EMPTY);
    used = 0;
    for (size_t i = 0; i < oldkeys.size(); i++)
        if (oldflags[i] != EMPTY) insert(oldkeys[i]);
}

bool altset::insert(int32_t key) {
    if (keys.empty()) reset(4);
    bool found;
    size_t i = find(key, found);
    if (found) return false;
    keys[i] = key;
    flags[i] = FULL;
    // With 4 buckets the limit is (size_t)(3.08 + 0.5) = 3, so the third key doubles the table.
    used++;
    // grow once the used buckets reach 0.77 of the table
    if ((double)used >= (double)(size_t)(0.77 * (double)keys.size() + 0.5)) grow(keys.size() * 2);
    return true;
}
