// Candidate kernels: a banded, quality-weighted dynamic program on 8-bit
// saturating lanes that decides whether a whole read fits inside a reference
// window within a score bound. One vector instruction advances 16 or 32
// diagonals of the band at once.
//
// The kernels live in core (not in align) because the read object's repeat
// filter runs them while a read is prepared; align/shortnw.h forwards here.
//
// Geometry, for a band of a gaps: the window holds L + 2a + 1 bases (4-bit
// codes, 0 outside the reference sequence), the read's own placement starting
// a bases in. Lane j (0..2a) is the diagonal that pairs read position q with
// window base q + 2a - j. A step takes one window base w, from L + 2a - 1 down
// to 0, and moves every lane one read base back along its diagonal, so lane j
// sees read position L - 1 - t + j at step t. Per lane, unsigned bytes
// saturating at 255:
//   E := min(D, M + p)          p = scaled penalty of base w at the lane's position
//   M := min(E, I)              I: insertion chains (read bases without window
//                               base) flowing to the lane of the lower read
//                               position, P0 + k*P2 for k bases
//   D' := min(D + P1, E + P0 + P1), moved one lane up (lane 0 gets 255)
// Lanes outside the band hold 255. Penalties outside the read are 0, so every
// diagonal starts free and keeps its value once the read is used up.
#pragma once

#include <cstddef>
#include <cstdint>

typedef int32_t t_qscore;

// What the kernels read of a prepared read. pen and spen point at tables of
// 16 rows (one per 4-bit code) of 2048 bytes, read position p at entry p + 32;
// entries outside the read are 0 and code 0 holds 255 inside the read.
struct nwread {
    int length = 0;
    const uint8_t (*pen)[2048] = nullptr;
    const uint8_t (*spen)[2048] = nullptr;
    int scale = 1;                      // 1 to 6
    uint8_t gapOpenScaled = 0;          // P0
    uint8_t gapExtendScaled = 1;        // P1: a window base without a read base
    uint8_t gapExtendRewardScaled = 1;  // P2: a read base without a window base
};

// Instruction-set builds of the gapped kernels.
enum nwvariant { NW_PLAIN = 0, NW_AVX = 1, NW_AVX2 = 2 };

// The kernel object: per-caller work area plus the entry points. Not shared
// between threads; each read object and each search object owns one.
class shortnw {
public:
    static constexpr int MAXBAND = 1024;  // wider requests are cut to this
    static constexpr int NOALIGN = -9999;

    shortnw();
    ~shortnw();
    shortnw(const shortnw &) = delete;
    shortnw &operator=(const shortnw &) = delete;

    // The band class of a gap allowance: 0, 1, 2 stay; 3-4 -> 4; 5-7 -> 7;
    // above 7 the next value that is 15 modulo 16.
    static int bandclass(int gaps);

    // Checks the read against the window with a band of mxg gaps. bound (<= 0)
    // is the score to reach; reach the extra penalty allowed beyond it (at least
    // 60 is used). Returns the negated penalty of the best alignment or
    // NOALIGN; position receives the window index where the alignment starts
    // (0 for the ungapped check).
    t_qscore checkalign(const nwread &read, int mxg, t_qscore bound, const uint8_t *window, int &position, int reach);

    // Two windows of the same read, band and bound: the same scores and
    // positions as two checkalign calls, computed side by side where pairs(mxg).
    void checkalign2(const nwread &read, int mxg, t_qscore bound, const uint8_t *window1, const uint8_t *window2,
                     int reach, t_qscore &score1, int &position1, t_qscore &score2, int &position2);
    // Whether checkalign2 runs two windows at once for this band (bands 1 to 7
    // on the AVX2 build); otherwise it is two checkalign calls.
    bool pairs(int mxg) const { return variant_ == NW_AVX2 && mxg >= 1 && mxg <= 7; }

    // Up to BATCH windows of the same read, band and bound: the same scores
    // and positions as checkalign on each, several at once where batch(mxg)
    // says so.
    static constexpr int BATCH = 8;
    void checkalignmany(const nwread &read, int mxg, t_qscore bound, const uint8_t *const *windows, int n, int reach,
                        t_qscore *scores, int *positions);
    // How many windows checkalignmany runs side by side for this band: BATCH
    // for band 1 on the AVX2 build, 2 where pairs(mxg) (BATCH where avx512()),
    // 4 for band 15 where avx512(), else 1.
    int batch(int mxg) const {
        return variant_ == NW_AVX2 && mxg == 1 ? BATCH
               : pairs(mxg)                    ? (avx512() ? BATCH : 2)
               : mxg == 15 && avx512()         ? 4
                                               : 1;
    }

    // The kernels themselves, for callers that chose the band class already.
    // checkalign7: bands 1 to 7, 16 lanes, no overhanging read ends.
    t_qscore checkalign7(const nwread &read, int mxg, t_qscore bound, const uint8_t *window, int &position, int reach);
    // checkalign15: band 15 on 32 lanes; needs AVX2 (falls back to the wide
    // kernel, which gives the same results, where AVX2 is missing).
    t_qscore checkalign15(const nwread &read, int mxg, t_qscore bound, const uint8_t *window, int &position, int reach);
    // checkalignwide: any band from 1 to 1024 (larger ones are cut), with
    // overhanging read ends.
    t_qscore checkalignwide(const nwread &read, int mxg, t_qscore bound, const uint8_t *window, int &position,
                            int reach);

    // The best build this processor runs (chosen once per process) and
    // whether a given build runs here.
    static nwvariant bestvariant();
    static bool runs(nwvariant v);
    static const char *variantname(nwvariant v);

    // Forces a build for this object (tests and benchmarks); a build the
    // processor cannot run falls back to the best one. Returns the build in use.
    nwvariant setvariant(nwvariant v);
    nwvariant variant() const { return variant_; }
    // Whether the AVX2 build runs its AVX-512 kernels (where the processor has
    // AVX-512; on by default there). Turning them off (tests, benchmarks) or on
    // where they cannot run changes no result. Returns whether they are used.
    bool setavx512(bool on);
    bool avx512() const { return avx512_ && variant_ == NW_AVX2; }

    // The scaled early-exit limit T for a bound, reach and scale. Inline:
    // every kernel call starts with it.
    static int limit(t_qscore bound, int reach, int scale) {
        const int r = reach > 60 ? reach : 60;
        const int half = -bound / 2;
        const int num = (half > r ? half : r) - bound;
        const float q = float(num) / float(scale);
        const int T = int(double(q) + 1.5);
        return T > 255 ? 255 : T;
    }

private:
    // Band 15 on one window, for the AVX2 build and a read that fits.
    t_qscore run15(const nwread &read, t_qscore bound, const uint8_t *window, int &position, int reach);

    nwvariant variant_;
    bool avx512_;
    uint8_t *work_;  // profile rows and lane state, 64-byte aligned
};
