/*
 * Lookup, clearing and growth of a linear-probing hash table in which a stale round stamp marks a
 * slot empty.
 */
#include "align/stampset.h"

#include <algorithm>
#include <bit>

stampset::stampset(size_t n) {
    const size_t cap = std::bit_ceil(std::max<size_t>(2 * n, 16));
    slots.assign(cap, slot{});
    // For n = 512, cap is 1024 and shift 54, leaving a 10-bit index.
    shift = 64 - std::countr_zero(cap);
}

bool stampset::contains(uint64_t v) const {
    const size_t mask = slots.size() - 1;
    for (size_t i = home(v) & mask;; i = (i + 1) & mask) {
        const slot &e = slots[i];
        // Half-load growth keeps such slots available, so probing ends.
        if (e.round != round) return false;
        if (e.value == v) return true;
    }
}

void stampset::clear() {
    used = 0;
    if (++round != 0) return;
    // after 2^32 rounds the stamps wrap: start the table afresh
    slots.assign(slots.size(), slot{});
    round = 1;
}

void stampset::grow() {
    std::vector<slot> old;
    old.swap(slots);
    slots.assign(2 * old.size(), slot{});
    shift--;
    // Saved before the reset, to tell current values from stale ones below.
    const uint32_t live = round;
    round = 1;
    used = 0;
    for (const slot &e : old)
        if (e.round == live) add(e.value);
}
