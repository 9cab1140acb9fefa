/*
 * Classifies records by flag and turns duplicate counts into a printed report. dupclass and
 * dupcategory yield the first two indexes of libraryMetrics::counts. report reads that table,
 * splits the duplicates by cause using the number of tiles, and passes the result to
 * estimateLibrarySize, which searches for the library size that explains it.
 */
#include "sort/dupmetrics.h"

#include <clocale>
#include <cmath>

#include "core/base/samflags.h"

namespace {

// Expected duplicates among n fragments drawn from a library of l distinct ones.
int64_t expectedDups(int64_t l, int64_t n) {
    // One distinct fragment drawn three times gives 3 - 1 * (1 - 0) = 2 duplicates. The result
    // falls as l grows, which the search below relies on.
    double L = static_cast<double>(l), N = static_cast<double>(n);
    return static_cast<int64_t>(N - L * (1.0 - std::pow(1.0 - 1.0 / L, N)));
}

const char *const CLASS_NAMES[3] = {"Primary", "Secondary", "Supplementary"};
const char *const CATEGORY_NAMES[7] = {"Proper Pairs",      "Improper Pairs", "Mapped/Unmapped", "Unmapped/Mapped",
                                       "Unmapped/Unmapped", "Mapped",         "Unmapped"};

}  // namespace

// Brackets the size, then bisects. For total 4 and dups 2, sizes 20, 10 and 5 yield too few
// duplicates and 2 yields enough; 3 yields too few, so the result is 2.
int64_t estimateLibrarySize(int64_t total, int64_t dups) {
    int64_t hi = 5 * total;
    while (expectedDups(hi, total) >= dups) {
        // Doubling once more would overflow.
        if (hi > INT64_MAX / 2) return INT64_MAX;
        hi *= 2;
    }
    int64_t lo = hi / 2;
    while (expectedDups(lo, total) < dups && lo != 1) {
        hi = lo;
        lo /= 2;
    }
    // Throughout, hi yields fewer than dups; lo yields at least dups unless it has reached 1. The
    // loop ends when the two are adjacent.
    for (;;) {
        int64_t mid = (hi + lo) / 2;
        if (mid == lo) break;
        if (expectedDups(mid, total) < dups) hi = mid;
        else lo = mid;
    }
    // The library holds at least as many fragments as were seen to be distinct.
    return lo > total - dups ? lo : total - dups;
}

int dupclass(uint16_t flag) {
    // Secondary wins when both bits are set.
    if (flag & samflag::SECONDARY) return 1;
    if (flag & samflag::SUPPLEMENTARY) return 2;
    return 0;
}

int dupcategory(uint16_t flag) {
    if (flag & samflag::PAIRED) {
        if (flag & samflag::PROPER_PAIR) return 0;
        // A mapped read with an unmapped mate gives 1 + 0 + 1 = 2, the reverse gives 3, and both
        // unmapped 4.
        return 1 + ((flag & samflag::UNMAPPED) ? 2 : 0) + ((flag & samflag::MATE_UNMAPPED) ? 1 : 0);
    }
    return (flag & samflag::UNMAPPED) ? 6 : 5;
}

void libraryMetrics::report(FILE *out, const char *name, bool pcrfree) {
    // The ' flag in the formats below groups digits by the locale of the environment. The setting
    // holds for the whole process.
    setlocale(LC_NUMERIC, "");
    auto anyIn = [&](int c, int k0, int k1) {
        for (int k = k0; k <= k1; ++k)
            for (int col = 0; col < 4; ++col)
                if (counts[c][k][col] != 0) return true;
        return false;
    };
    bool paired = false, single = false;
    for (int c = 0; c < 3; ++c) {
        paired = paired || anyIn(c, 0, 4);
        single = single || anyIn(c, 5, 6);
    }
    if (!paired && !single) return;
    fprintf(out, "#\n# Duplicate Metrics for Library %s\n#\n", name);
    const int64_t T = static_cast<int64_t>(tiles.size());
    auto section = [&](int k0, int k1, int sizeCategory) {
        for (int c = 0; c < 3; ++c) {
            if (!anyIn(c, k0, k1)) continue;
            fprintf(out,
                    "#  %s Alignments\n"
                    "#                          Unique       Estimated       Excess \"Same       Optical       "
                    "Estimated\n"
                    "#                          Fragments    PCR Duplicates  Tile\" Duplicates   Duplicates    "
                    "Library Size\n",
                    CLASS_NAMES[c]);
            for (int k = k0; k <= k1; ++k) {
                int64_t *n = counts[c][k];
                if (k == 0 || k == 1 || k == 4)
                    for (int col = 0; col < 4; ++col) n[col] /= 2;
                // Categories 2 and 3 hold the two mates of the same pairs, so printing both would
                // show each pair twice.
                if (k == 3) continue;
                int64_t U = n[UNIQUE], O = n[OPTICAL], S = n[SAMETILE], X = n[OTHER];
                // Duplicates on other tiles, spread over T - 1 tiles, show how many PCR duplicates
                // to expect on the same tile. With X = 90, T = 10 and S = 25, E is 10, so pcr is
                // 100 and the excess 15.
                int64_t E = T >= 2 ? X / (T - 1) : 0;
                int64_t pcr = X + E, excess = S - E;
                if (excess < 0) {
                    pcr -= excess;
                    excess = 0;
                }
                fprintf(out, "# %20.20s %'13ld     %'13ld    %'13ld %'13ld", CATEGORY_NAMES[k], static_cast<long>(U),
                        static_cast<long>(pcr), static_cast<long>(excess), static_cast<long>(O));
                // Only U and pcr enter the estimate; optical and excess same-tile duplicates stay
                // out of the total.
                if (!pcrfree && c == 0 && k == sizeCategory && pcr != 0)
                    fprintf(out, " %'15ld", static_cast<long>(estimateLibrarySize(U + pcr, pcr)));
                fputc('\n', out);
            }
            fputs("#\n", out);
        }
    };
    if (paired) {
        fputs("# Paired End Reads\n", out);
        section(0, 4, 0);
    }
    if (single) {
        fputs("# Single End Reads\n", out);
        section(5, 6, 5);
    }
}
