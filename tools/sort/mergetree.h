// Winner tree over the current records of many sorted sources. Each record
// taken costs one comparison per tree level. Tree positions are 32-bit, so the
// number of sources is limited only by memory.
#pragma once

#include <cstdint>
#include <vector>

#include "sort/sortkey.h"

template <typename Source> struct mergeentry {
    uint64_t key = ENDKEY;  // coordinate key of the source's current record
    Source *src = nullptr;  // null for padding entries
};

// `Wins(left, right)` says whether the left entry beats the right one.
template <typename Source, typename Wins> class mergetree {
public:
    using entry = mergeentry<Source>;

    mergetree(std::vector<Source *> sources, Wins wins) : _wins(wins) {
        size_t n = sources.size();
        _last = 1;
        while (_last < n) _last *= 2;
        _entries.resize(_last);
        for (size_t i = 0; i < n; ++i) _entries[i].src = sources[i];
        _tree.assign(2 * _last, 0);
    }

    entry &at(size_t i) { return _entries[i]; }
    size_t sources() const { return _entries.size(); }

    // Fills the tree from the entries' keys (set them first).
    void build() {
        for (uint32_t i = 0; i < _last; ++i) _tree[_last + i] = i;
        for (uint32_t p = _last - 1; p >= 1; --p) _tree[p] = match(_tree[2 * p], _tree[2 * p + 1]);
    }

    // Index of the winning entry.
    uint32_t winner() const { return _last == 1 ? 0 : _tree[1]; }

    // Replays the matches from the leaf of entry i up to the root, after its key changed.
    void replay(uint32_t i) {
        for (uint32_t p = _last + i; p > 1; p >>= 1) {
            uint32_t left = p & ~1u;
            _tree[p >> 1] = match(_tree[left], _tree[left + 1]);
        }
    }

private:
    uint32_t match(uint32_t l, uint32_t r) const { return _wins(_entries[l], _entries[r]) ? l : r; }

    Wins _wins;
    uint32_t _last = 1;
    std::vector<uint32_t> _tree;
    std::vector<entry> _entries;
};

// Coordinate order: the left child wins ties, so among equal keys the earlier
// source comes first.
template <typename Source> inline bool coordWins(const mergeentry<Source> &l, const mergeentry<Source> &r) {
    return l.key <= r.key;
}
