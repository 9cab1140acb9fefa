// Cache of the split-read search: for the current read pair, what the search
// of a mate's clipped rest found, per side and clip row, with the secondary
// search object that aligns those rests as reads of their own, and the
// records the pair's split partners are linked to. Records are kept from pair
// to pair and reused, so that once warm a split allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "align/alignmentrpt.h"

class wmsearch;

struct splitcache {
    static constexpr int CLIPS = 950;  // clip rows: below the longest read

    struct entry {
        int32_t count = 0;                    // alignments found (0 none); meaningful when current
        uint32_t generation = 0;              // the read pair the entry belongs to
        const alignmentrpt *align = nullptr;  // the best one (a record of the store); when current
        float quality = 0.0f;                 // its mapping quality
    };

    splitcache();
    ~splitcache();
    splitcache(const splitcache &) = delete;
    splitcache &operator=(const splitcache &) = delete;

    // Forgets every entry and hands every record back to the store (at the
    // start of each read pair: the previous pair's results are gone by then).
    void clear() {
        generation++;
        used = 0;
    }
    // Count of the entry of side and clip row; -1 when not searched for the current pair.
    int32_t count(int side, int clip) const;
    const entry &at(int side, int clip) const { return entries[side][clip]; }

    // Searches the rest of side's read left over by clip row clip (its first
    // L - 1 - clip bases) in the secondary object, with budget as the lowest
    // score worth finding; returns the number of alignments found. Answers
    // from the cache when the entry is current.
    int32_t search(wmsearch &primary, int side, int clip, int64_t budget);

    // A copy of r in a record of the store, valid until the next clear (a
    // split partner: each linked mate gets its own, as its pair fills it in).
    alignmentrpt &keep(const alignmentrpt &r);

    int32_t lastside = 0, lastclip = 0;

private:
    void set(int side, int clip, int32_t n);

    std::vector<std::unique_ptr<alignmentrpt>> store;  // grows to the most records one pair used
    size_t used = 0;

    entry entries[2][CLIPS];
    uint32_t generation = 1;
    std::unique_ptr<wmsearch> secondary;  // built on first need
};
