// Cache of the split-read search: for the current read pair, what the search
// of a mate's clipped rest found, per side and clip row, with the secondary
// search object that aligns those rests as reads of their own.
#pragma once

#include <cstdint>
#include <memory>

#include "align/alignmentrpt.h"

class wmsearch;

struct splitcache {
    static constexpr int CLIPS = 950;  // clip rows: below the longest read

    struct entry {
        int32_t count = 0;                    // alignments found (0 none); meaningful when current
        uint32_t generation = 0;              // the read pair the entry belongs to
        std::unique_ptr<alignmentrpt> align;  // the best one; kept between pairs for its storage
        float quality = 0.0f;                 // its mapping quality
    };

    splitcache();
    ~splitcache();
    splitcache(const splitcache &) = delete;
    splitcache &operator=(const splitcache &) = delete;

    // Forgets every entry (at the start of each read or pair).
    void clear() { generation++; }
    // Count of the entry of side and clip row; -1 when not searched for the current pair.
    int32_t count(int side, int clip) const;
    const entry &at(int side, int clip) const { return entries[side][clip]; }

    // Searches the rest of side's read left over by clip row clip (its first
    // L - 1 - clip bases) in the secondary object, with budget as the lowest
    // score worth finding; returns the number of alignments found. Answers
    // from the cache when the entry is current.
    int32_t search(wmsearch &primary, int side, int clip, int64_t budget);

    int32_t lastside = 0, lastclip = 0;

private:
    void set(int side, int clip, int32_t n);

    entry entries[2][CLIPS];
    uint32_t generation = 1;
    std::unique_ptr<wmsearch> secondary;  // built on first need
};
