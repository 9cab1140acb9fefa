// Duplicate counts of one library and their report on the run log: unique
// fragments, estimated PCR duplicates, the excess of same-tile duplicates,
// optical duplicates and the estimated library size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>

// Estimated number of distinct fragments in a library from which `total`
// fragments were drawn, `dups` of them duplicates.
int64_t estimateLibrarySize(int64_t total, int64_t dups);

// Class of a record: 0 primary, 1 secondary, 2 supplementary.
int dupclass(uint16_t flag);
// Category of a record: 0 proper pair, 1 improper pair, 2 mapped with
// unmapped mate, 3 unmapped with mapped mate, 4 both unmapped, 5 single-end
// mapped, 6 single-end unmapped.
int dupcategory(uint16_t flag);

struct libraryMetrics {
    enum { UNIQUE = 0, OPTICAL = 1, SAMETILE = 2, OTHER = 3 };
    // [class][category][column]
    int64_t counts[3][7][4] = {};
    // The distinct tiles seen in the library; a tile is known by the address
    // of its string here.
    std::unordered_set<std::string> tiles;

    const std::string *tile(const std::string &key) { return &*tiles.insert(key).first; }

    // Prints the library's block (nothing when every count is 0). Halves the
    // counts of the categories where both mates are counted, so it is called
    // once, at the end. No library-size column with pcrfree.
    void report(FILE *out, const char *name, bool pcrfree);
};
