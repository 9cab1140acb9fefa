// Alternate scaffolds of a reference: a sequence whose header carries
// "rl:alt-scaffold" and "rg:chrom:begin-end" stands for that region of a
// primary chromosome. The index object keeps one record per sequence, the
// merged primary intervals and a bitmap of 16-kbp genome blocks they touch.
#pragma once

#include <cstdint>

struct altscaffold {
    // Per-sequence record: alt number (0 = not an alternate scaffold, else 1, 2, ...).
    // Merged interval: the sequence index of the first scaffold in it.
    int32_t altnum;
    // Per-sequence record: index of the merged interval holding it. Unused for merged intervals.
    int32_t merged;
    uint64_t begin;  // genome position of the first base of the primary region
    uint64_t end;    // genome position of its last base (inclusive)
};

constexpr int ALT_BLOCK_SHIFT = 14;  // 16,384 genome positions a bitmap block
