// Context redundancy of read positions from an index's table of prefix
// counts. For read position j the caller gives x0[j], the code of the k-mer
// prefix around it with that position's own base cleared, and step, the
// weight of that base in the code; the four counts c_b = prefix[x0[j] + b *
// step] (b = 0 to 3) give o[j] = 4 + c0 + c1 + c2 + c3 and e[j], the summed
// entropy of their four frequency bins (frequencyBins in nawm.h). Positions
// with a count below 0 or above 4096, or with o above 4096, get e[j] = -1 and
// an unspecified o[j]: the caller bins those one count at a time. The portable
// form goes position by position; the AVX2 form, chosen when the program loads
// where the processor has it, takes eight positions at a time. Both write the
// same values.
//
// fromCalls gives the same for every position of a read from its 2-bit base
// calls, building the codes itself (eight at a time in the AVX2 form).
#pragma once

#include <cstdint>

namespace ctxentropy {

// Entropy of a frequency bin r / 127 (r of 0 to 127), 1/48 bit.
struct entropyBins {
    int32_t e[128];
};
extern const entropyBins ENTROPY;
inline int entropy(int r) { return ENTROPY.e[r]; }

void fill(const int32_t *prefix, const uint32_t *x0, uint32_t step, int n, int32_t *e, int32_t *o);

// For each read position l < n (1 <= kk <= min(n, 16)): the k-mer of the kk
// calls (2-bit values) from s = min(max(l - kk / 2, 0), n - kk) on, its code
// the sum of calls[s + i] * 4^(kk - 1 - i); x0[l] is that code with position
// l's own call cleared, its weight 4^(kk - 1 - (l - s)); e[l] and o[l] as fill
// gives them for x0[l] and that weight. calls[0, n) are read, nothing past.
void fromCalls(const int32_t *prefix, const uint8_t *calls, int kk, int n, uint32_t *x0, int32_t *e, int32_t *o);

// The context table of a table of prefix counts of kk calls (n = 4^kk
// entries, kk of 1 to 16): for each code c of kk - 1 calls, out[c] holds what
// fill gives for the code x0 of kk calls that has c's calls with a cleared
// call inserted at place kk / 2 (from the left; weight 4^(kk - 1 - kk / 2)):
// o | e << 16 when e >= 0, else -1. out has n / 4 entries. One look-up there
// replaces the four counts and their bins of a position whose own call is at
// that place in its window, as it is for all but kk - 1 positions of a read.
void contextTable(const int32_t *prefix, uint64_t n, int32_t *out);

// fromCalls, the positions whose own call is at place kk / 2 of their window
// looked up in contexts, prefix's context table (or, when contexts is
// nullptr, binned as fromCalls does). The same values as fromCalls.
void fromCallsTable(const int32_t *prefix, const int32_t *contexts, const uint8_t *calls, int kk, int n, uint32_t *x0,
                    int32_t *e, int32_t *o);

// The forms themselves, for tests; avx2 only where avx2Supported().
void portable(const int32_t *prefix, const uint32_t *x0, uint32_t step, int n, int32_t *e, int32_t *o);
void avx2(const int32_t *prefix, const uint32_t *x0, uint32_t step, int n, int32_t *e, int32_t *o);
void fromCallsPortable(const int32_t *prefix, const uint8_t *calls, int kk, int n, uint32_t *x0, int32_t *e,
                       int32_t *o);
void fromCallsAvx2(const int32_t *prefix, const uint8_t *calls, int kk, int n, uint32_t *x0, int32_t *e, int32_t *o);
void fromCallsTablePortable(const int32_t *prefix, const int32_t *contexts, const uint8_t *calls, int kk, int n,
                            uint32_t *x0, int32_t *e, int32_t *o);
void fromCallsTableAvx2(const int32_t *prefix, const int32_t *contexts, const uint8_t *calls, int kk, int n,
                        uint32_t *x0, int32_t *e, int32_t *o);
bool avx2Supported();
// The AVX-512 form of fromCalls (F, BW, VL and VBMI), sixteen positions at a
// time and the entropies looked up by byte permutes; fromCalls runs it where
// the processor has it. Only where avx512Supported().
void fromCallsAvx512(const int32_t *prefix, const uint8_t *calls, int kk, int n, uint32_t *x0, int32_t *e, int32_t *o);
void fromCallsTableAvx512(const int32_t *prefix, const int32_t *contexts, const uint8_t *calls, int kk, int n,
                          uint32_t *x0, int32_t *e, int32_t *o);
bool avx512Supported();

}  // namespace ctxentropy
