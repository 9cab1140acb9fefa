// A small set of int32 keys for the alternate-scaffold linking: open
// addressing over a power-of-two table, the key itself as its hash, probing by
// growing steps (+1, +2, +3, ...), which visits every bucket of such a table.
// Clearing keeps the table, so a set reused read after read stops allocating
// once it has reached the size the reads need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class altset {
public:
    // Empties the set and makes room for at least n keys (at least 4 buckets).
    void reset(size_t n);
    // Adds a key; false when it was there already.
    bool insert(int32_t key);
    bool contains(int32_t key) const;
    size_t size() const { return used; }
    size_t buckets() const { return keys.size(); }

private:
    enum : uint8_t { FULL = 0, EMPTY = 1 };
    void grow(size_t nbuckets);
    // Bucket holding key, or the first free bucket of its probe sequence.
    size_t find(int32_t key, bool &found) const;

    std::vector<int32_t> keys;
    std::vector<uint8_t> flags;
    size_t used = 0;
};
