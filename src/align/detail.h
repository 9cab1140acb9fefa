// Detailed alignment of a reported hit: a semi-global dynamic program of the
// read against a reference window (the whole read is aligned, the window is
// free at both ends), and its traceback into a transcript.
//
// The program only fills a band of diagonals around the ones where the read
// can start and end without gaps. Every alignment that leaves the band needs at
// least D+1 inserted read bases, so it costs at least G + (X+R)*(D+1); while the
// best alignment inside the band costs less than that, no alignment that
// touches a cell outside the band can equal or beat it, and the band gives the
// same score, start row and transcript (ties included) as the full matrix. The
// band is chosen from an upper bound on the best penalty (the gapless
// alignments at both ends of the window, and the caller's estimate) and is
// widened once, to the bound of the penalty it found, when the check fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the dynamic program reads of a read object: the penalty byte of each
// 4-bit reference code at each read position (lower is better), the smallest
// base penalty of each position (a penalty byte, 0 to 255, added back for the
// transcript's column classes), the read length and whether the read is the
// reverse copy.
struct dpread {
    const uint8_t *pen[16] = {};      // pen[code][j]: penalty of code at read position j
    const int64_t *minpen = nullptr;  // minpen of read position j at minpen[j * minpenStride]
    int minpenStride = 1;
    int length = 0;
    bool reverse = false;
};

// Gap costs of the detailed alignment (the run's -g, -x and --matchReward values).
struct dpcosts {
    int gapOpen = 40;
    int gapExtend = 6;
    int matchReward = 0;
};

// Score of an empty window: no alignment.
constexpr int32_t DP_NOALIGN = 0x40000000;

// Work object of the detailed alignment, kept by the search object so that the
// matrices are reused from read to read (grown only, with 10 rows and columns
// of slack). Cells are 16-bit when no score of the alignment can leave the
// 16-bit range, and 32-bit otherwise (large gap costs or rewards on long reads).
class dpwork {
public:
    dpwork();
    // Aligns read positions [first, first + span) against window[0 .. wlen).
    // Returns the best penalty (the negated best cell) and records the start row;
    // DP_NOALIGN for an empty window. estimate, when not negative, is the
    // caller's guess of the best penalty (it only sets the first band width;
    // the result does not depend on it).
    int32_t detaildp(const dpread &rd, const dpcosts &costs, const uint8_t *window, int wlen, int first, int span,
                     int64_t estimate = -1);
    // Traces the alignment found by the last detaildp into the transcript; records
    // the end row; returns whether the alignment has gaps.
    bool detailtrace(const dpread &rd, std::string &trans, int first, int span, const uint8_t *window);

    int startrow() const { return startRow; }
    int endrow() const { return endRow; }
    bool wide() const { return useWide; }
    // Tests may force the 32-bit cells to compare both variants.
    void forcewide(bool on) { forceWide = on; }
    // Tests may force the full matrix to compare it with the band.
    void forcefull(bool on) { forceFull = on; }
    // Tests may set the narrowest band filled by anti-diagonals (where the
    // processor allows it), to compare both ways of filling on any band.
    void skewfrom(int width) { skewMin = skewable() ? width : skewMin; }
    static bool skewable();
    // The anti-diagonal fill uses AVX2 (16 cells a step) where the processor
    // has it, else SSE2 (8), and so do the gapless sums (32 positions a step,
    // else 16); tests may choose SSE2 (on = false) or, where it runs, AVX2.
    void skewavx2(bool on) { skewAVX2 = on && skewavx2able(); }
    static bool skewavx2able();
    // True when the last detaildp found its alignment without filling the
    // matrix: a gapless alignment that costs less than any gap (its cells are
    // then not kept).
    bool gapless() const { return gaplessPath; }
    // Diagonals of the last detaildp's band: [bandlow, bandhigh] (row - column).
    int bandlow() const { return bandLo; }
    int bandhigh() const { return bandHi; }
    // How many detaildp calls had to widen their first band (for tests and tuning).
    int64_t widened() const { return nWidened; }

    // True when 16-bit cells can hold every value of an alignment of span read
    // bases with these costs.
    static bool fits16(const dpcosts &costs, int span);

    // Score and traceback code of cell (r, i) of the last detaildp: r a window
    // row in [0, wlen], i a read column in [0, span], r - i within the band
    // (for tests: the matrix against a reference).
    int32_t cellscore(int r, int i) const;
    int32_t celltrace(int r, int i) const;

private:
    template <typename T>
    int32_t run(const dpread &rd, const dpcosts &costs, const uint8_t *window, int first, int dlo, int dhi);
    template <typename T, int S>
    void fill(const dpread &rd, const dpcosts &costs, const uint8_t *window, int first, int dlo, int dhi);
    void fillskew(const dpread &rd, const dpcosts &costs, const uint8_t *window, int first, int dlo, int dhi);
    int32_t banded(const dpread &rd, const dpcosts &costs, const uint8_t *window, int first, int64_t bound,
                   bool &verified);
    int64_t setband(const dpcosts &costs, int64_t bound);
    // Penalty of the gapless alignment of read positions first .. first + span - 1
    // against w[0 .. span), exact while below stop.
    int64_t gaplesssum(const dpread &rd, const uint8_t *w, int first, int span, int64_t stop) const;
    bool gaplessbest(const dpread &rd, const dpcosts &costs, const uint8_t *window, int first, int64_t first0,
                     int64_t last0, int32_t &pen);
    bool gaplesstrace(const dpread &rd, std::string &trans, int first, const uint8_t *window);
    template <typename T> bool trace(const dpread &rd, std::string &trans, int first, const uint8_t *window);
    template <typename T> std::vector<T> &cells();
    template <typename T> const std::vector<T> &cells() const;
    void ensure(int rows, int cols);
    // Index of the score of cell (r, i) in the cells (see run); its traceback
    // code follows at traceOffset.
    ptrdiff_t cellat(int r, int i) const {
        if (skewLanes > 0) return (ptrdiff_t)(r + i) * 2 * skewLanes + ((r - i - skewLo) >> 1);
        return 2 * ((ptrdiff_t)r * cellPitch + (ptrdiff_t)cellStep * i + cellBase);
    }

    std::vector<int16_t> cells16;  // (score, traceback) pairs, at most rowcap x colcap
    std::vector<int32_t> cells32;
    std::vector<int32_t> vgap;       // (score, length) per read column
    std::vector<char> tracebuf;      // the transcript as the traceback writes it
    std::vector<int16_t> skewwork;   // gap states of two anti-diagonals
    std::vector<uint8_t> skewbytes;  // window and penalty rows of an anti-diagonal fill
    int rowCap = 0, colCap = 0;
    int cellPitch = 0, cellStep = 1, cellBase = 0;
    int skewLanes = 0, skewLo = 0, traceOffset = 1, skewMin;
    int windowLen = 0, spanLen = 0;
    int startRow = 0, endRow = 0;
    int bandLo = 0, bandHi = 0;
    int64_t nWidened = 0;
    bool useWide = false, forceWide = false, forceFull = false, gaplessPath = false, skewAVX2 = false;
};

// Transcript character of a diagonal column with penalty p against reference code.
char transcriptcode(int p, int refcode);
