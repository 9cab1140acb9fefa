// A set of 64-bit values for the search's bookkeeping within one step (the
// k-mer codes a seed step has looked up, the windows a pass has counted
// toward the probability sum): add() tells whether a value is new. Clearing
// is one increment: every slot carries the stamp of the round that filled it,
// and a slot of an older round counts as empty. Open addressing with linear
// probing over a power-of-two table that doubles at half load, so a set
// reused read after read stops allocating once it has the room the reads need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class stampset {
public:
    // Room for n values before the first growth.
    explicit stampset(size_t n = 512);
    // Adds v; false when it is already in the set.
    bool add(uint64_t v) {
        if (2 * (used + 1) > slots.size()) grow();
        const size_t mask = slots.size() - 1;
        for (size_t i = home(v) & mask;; i = (i + 1) & mask) {
            slot &e = slots[i];
            if (e.round != round) {
                e.round = round;
                e.value = v;
                used++;
                return true;
            }
            if (e.value == v) return false;
        }
    }
    bool contains(uint64_t v) const;
    void clear();
    size_t size() const { return used; }
    bool empty() const { return used == 0; }

private:
    struct slot {
        uint64_t value = 0;
        uint32_t round = 0;
    };
    // Fibonacci hashing: the high bits of the product are well mixed even for
    // the small, dense k-mer codes.
    size_t home(uint64_t v) const { return (size_t)((v * 0x9E3779B97F4A7C15ULL) >> shift); }
    void grow();

    std::vector<slot> slots;
    size_t used = 0;
    uint32_t round = 1;  // slots of other rounds are empty; the table starts at round 0
    int shift = 64;
};
