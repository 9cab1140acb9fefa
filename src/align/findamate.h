// Mate rescue object: aligns a whole read (global on the read) against any
// stretch of a reference window (local on the window) with a byte-wide dynamic
// program that computes 16 read rows per vector step. A per-column start cost
// carries the fragment-length penalty of where the read begins; the active
// column range shrinks stripe by stripe once the score budget can no longer be
// met.
//
// Cells are unsigned bytes with saturating addition; 255 is unreachable.
// After a successful alignment the read's last base lies at window index
// endoffset() (target column order: with reverse, counted from the window's
// right end).
#pragma once

#include <cstdint>

#include "core/input/shortnw.h"

struct alignmentref;

class findamate {
public:
    static constexpr int MAXROWS = 960;  // longest read (950) raised to a multiple of 16
    static constexpr int NOFIT = 9999;   // align, align_splitendz, secondbest: nothing fits
    static constexpr int NOFIT2 = 512;   // align2: nothing fits

    // Instruction sets of the dynamic program (same results on each); the
    // best the machine runs is chosen when the program loads.
    enum kernel { PLAIN, AVX2 };
    static kernel bestkernel();
    // Runs this object's alignments on k, or the best below it the machine has.
    void usekernel(kernel k);

    // Sized for windows of F columns; gap costs are the run's (unscaled) values.
    findamate(int F, int gapOpen, int gapExtend, int matchReward);
    ~findamate();
    findamate(const findamate &) = delete;
    findamate &operator=(const findamate &) = delete;

    // Column capacity for a window of F columns.
    static int32_t columnsfor(int F) { return 16 * ((F + 15) / 16 + 3); }
    // Grows the arrays so that a window of F columns fits (never shrinks).
    void ensure(int F);

    // Settings of align_splitendz besides the gap costs: the split-end mode
    // (--pechimera), the soft-clip penalties of the two read ends and the
    // penalty of a split across sequences.
    void setsplitcosts(bool peChimera, int clip3Penalty, int clip5Penalty, int svPenaltyOther);

    // Rescue alignment of the whole read against any stretch of the n window
    // codes (their reverse complement with reverse). startcosts[j] is the cost
    // of the read starting after column j, gapcosts[j] that of starting with an
    // open read gap at column j (null: free start, gap open cost). Costs are the
    // read's scaled penalties and gap costs. Returns the penalty (unscaled),
    // NOFIT when no alignment stays within budget.
    int align(bool reverse, const nwread &read, const uint8_t *window, int n, const uint8_t *startcosts,
              const uint8_t *gapcosts, int budget);
    // The same with the split-end insertion cost, also keeping each read row's
    // best score (rowbest) and the last column reaching it (rowbestcol), so that
    // the read can be clipped or split afterwards. rcread: the read is a reverse
    // complement (its soft-clip penalty is the 5' one).
    int align_splitendz(bool reverse, const nwread &read, bool rcread, const uint8_t *window, int n,
                        const uint8_t *startcosts, const uint8_t *gapcosts, int budget);
    // After align or align_splitendz: the penalty of a second end of the read
    // outside the best end's neighbourhood, NOFIT when there is none; its window
    // index is then secondoffset().
    int secondbest();
    // After align_splitendz on this object (the read against one window) and
    // on other (the read's reverse complement against a second window): the
    // best division of the read between the two, where this object's rows
    // 0 .. i-1 and other's rows 0 .. d-1-i hold the read's two pieces (its
    // row r and other's row d-1-r are one read base). A division costs 80 on
    // top of both pieces. Sets splitpoint (i: the rows taken by this object;
    // d is the whole read here, 0 the whole read in other) and the pieces'
    // scaled penalties in pieces; returns the penalty, NOFIT when a piece is
    // above the budget.
    int bestsplit(const findamate &other, int16_t pieces[2]);
    // Marks every row of a read of d bases unreached (for a window that was
    // not aligned at all).
    void clearrows(int d);
    // After align_splitendz: the best clipped form of the alignment, the read
    // aligned from its first row down to a clip row and the rest left over.
    // Fills the link with the clip row, the aligned part's penalty, the
    // penalty with the clip's cost (a gap over the rows left, NOFIT when the
    // row was never reached) and, in value, the window column of the clip row.
    // Returns 0 when the whole read is best, 1 when a clipped form is, 2 when
    // the alignment is unusable (it ends at the window's end, or no row was
    // reached).
    int bestclip(alignmentref &link) const;

    // Fixed-scale alignment of the read against n window codes (4-bit), or
    // against their reverse complement with reverse. The target ends at the
    // first code 0. table gives the start cost of every target column (null:
    // free start everywhere). Scale 2, linear gaps: 15 per reference base
    // without a read base, 15 + matchReward per read base without a reference
    // base. Returns the penalty, NOFIT2 when no alignment stays within budget.
    int align2(bool reverse, const nwread &read, const uint8_t *window, int n, const uint8_t *table, int budget);

    // Window index of the read's last base after a successful align.
    int endoffset() const { return bestend - surplus; }
    int secondoffset() const { return secondend - surplus; }

    // Buffer of ncols bytes (16-byte aligned) into which callers fetch a window.
    uint8_t *windowbuffer() { return winbuf; }

    // --- state of the last alignment ---
    uint8_t *bottom = nullptr;  // best score of the last processed row per column
    int32_t ncols = 0;
    uint8_t *gapcarry = nullptr;  // open insertion carried from one stripe to the next
    uint8_t *target = nullptr;    // target codes, 0 for surplus columns
    uint8_t *winbuf = nullptr;
    int32_t readlen = 0;  // d
    int32_t splitpoint = 0;
    int32_t rows = 0;     // R: d raised to a multiple of 16
    int32_t surplus = 0;  // p = R - d
    int32_t bestend = 0;
    int32_t secondend = 0;
    int32_t scale = 1;
    int32_t startcol = 0;
    int32_t endcol = 0;
    int32_t beta = 0;  // scaled budget, at most 254
    int32_t hopen = 0, hext = 0, vopen = 0, vext = 0;
    int32_t gapOpen = 0, gapExtend = 0, matchReward = 0;
    int32_t insreward = 0;
    int32_t clippen = 0;
    int32_t lastindex = 0;
    bool peChimera = false;
    int32_t clip3pen = 0, clip5pen = 0, svother = 0;
    // Per read row (align_splitendz): best score, and the last window column
    // reaching it (-1 for a row no column reached). Columns are kept in 32 bits,
    // as windows may exceed 65,536 columns.
    uint8_t rowbest[MAXROWS] = {};
    int32_t rowbestcol[MAXROWS] = {};

private:
    kernel variant = bestkernel();
    void *block = nullptr;  // the one allocation behind the four column arrays
    // penalty profile: 16 codes x 16 lanes per stripe
    alignas(16) uint8_t profile[MAXROWS / 16][16][16];
    void buildprofile(const uint8_t (*pen)[2048], int d, int stripes, int shift);
    // Shared set-up of align and align_splitendz; false when there is nothing to align.
    bool setup(bool reverse, const nwread &read, const uint8_t *window, int n, const uint8_t *startcosts,
               const uint8_t *gapcosts, int budget, int insext);
    // The stripe loop over the target columns [startcol, nt + surplus) at the
    // costs set; lastinit is the last in-budget column a stripe starts with
    // (-1: a stripe without one fails). False when no alignment fits.
    template <bool ROWBESTS> bool runstripes(int nt, int lastinit);
    // The best end over [from, endcol): the penalty, or nofit.
    int bestendfrom(int from, int nofit);
};
