// The aligner's working copy of one read in one orientation: raw record text,
// decoded per-position penalties of every IUB code, trimming and clipping,
// per-position statistics, read filters and the scaled penalties the candidate
// kernels use. Every table is a fixed array, so a read object, once built,
// prepares record after record without allocating (strings keep their
// capacity). Objects are large; a search object owns four for a whole job.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/input/shortnw.h"

class teskparam;
class nawm;

// Statistics of one read position; reset values in brackets.
struct posstat {
    int64_t unc;           // [96] base-call uncertainty, 1/48 bit
    int64_t minpen;        // [6] smallest of the four base penalties
    int64_t uncSum;        // [0] running sum of unc
    int64_t minpenSum;     // [0] running sum of minpen
    int64_t ctxpen[2];     // [0] context redundancy per index kind
    int64_t ctxpenSum[2];  // [0] running sums of ctxpen
    int64_t occ[2];        // [100] occurrence of the k-mer around the position
    int64_t subpen;        // [0] mean excess penalty of the three other bases

    void reset() {
        unc = 96;
        minpen = 6;
        uncSum = minpenSum = 0;
        ctxpen[0] = ctxpen[1] = ctxpenSum[0] = ctxpenSum[1] = 0;
        occ[0] = occ[1] = 100;
        subpen = 0;
    }
};

// Frequency bins of the context statistics: for the count c of each of the
// four bases at a read position, o being 4 plus the four counts, the nearest
// integer to 127 (c + 1/4) / o (0 to 127), as the single-precision quotient
// rounds it. Up to o = 4096 (the usual case) one reciprocal of 8o per position
// gives it exactly, by multiplication; above, or for a count out of range,
// it is that quotient itself.
class frequencyBins {
public:
    explicit frequencyBins(int64_t o)
        : o_(o), m_(o >= 1 && o <= 4096 ? ((uint64_t(1) << 40) + 8 * o - 1) / (8 * o) : 0) {}
    int operator()(int64_t c) const {
        if (m_ == 0 || c < 0 || c >= o_) return quotient(c);
        return int(((254 * uint64_t(4 * c + 1) + 4 * uint64_t(o_)) * m_) >> 40);
    }
    int quotient(int64_t c) const;

private:
    int64_t o_;
    uint64_t m_;
};

// The frequency bins of the four counts of one position at once, for counts
// of 0 or more whose o (4 plus their sum) is at most 4096: the bin is the
// integer part of (1016 c + 254 + 4 o) / 8o, and the single-precision
// quotient of those exact integers (below 2^24) never crosses an integer the
// true quotient does not reach (its error is under 2^-17, the distance to the
// next integer at least 1/8o), so it truncates to the same bin.
inline __m128i frequencyBins4(__m128i c, int o) {
    const __m128i c8 = _mm_slli_epi32(c, 3);  // 1016 c = 1024 c - 8 c
    const __m128i n = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(c8, 7), c8), _mm_set1_epi32(254 + 4 * o));
    return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n), _mm_set1_ps(float(8 * o))));
}

// Work area of 3' adapter stripping: a quality-weighted alignment of the
// adapter against every read position, 16 positions at a time.
struct se_adapter {
    static constexpr int max_adapter = 256;  // adapters have at most 255 bases
    uint8_t H[max_adapter];
    uint8_t F[max_adapter];
    uint8_t result[2048];

    // The position where the adapter starts, or the read length when there is none.
    int se_strip_adapter(const nawm &read, const std::string &codes);
};

class nawm {
public:
    static constexpr int TABLE = 2048;  // entries per per-position table
    static constexpr int MARGIN = 32;   // read position p is entry p + MARGIN
    static constexpr int IDX_NORMAL = 0, IDX_GA = 1;

    nawm();
    ~nawm();
    nawm(const nawm &) = delete;
    nawm &operator=(const nawm &) = delete;

    // Loading a record (reset plus raw text).
    void setreadFASTA(const std::string &bases);
    void setreadFASTQ(const std::string &bases, const std::string &qualities, int offset);
    void setreadSLXFQ(const std::string &bases, const std::string &qualities);
    void setreadFASTAQUAL(const std::string &bases, const std::string &numericQualities);
    void setreadPRB(const std::string &scores);
    void setreadSYMPRB(const std::string &scores);
    void trim();
    void setqcflag();

    // Prepares the loaded record for the search by the run's read format.
    void setwm(bool pairedPrep);

    // Trimming and clipping.
    int prepare(int n);
    int trim5(int L);
    void clip3(int n);

    // Statistics, filters and score scale.
    void seedkeys(int L);
    void seedkeysBS(int kind);

    // Reverse complement, sub-reads and penalty services.
    void setreverse(const nawm &other);
    void setreversepos(const nawm &other, int kind);
    void setsubread(const nawm &other, int start, int end);
    void pairpenalties();
    std::string &basecalls(std::string &out) const;
    int basecalls(char *buf) const;  // NUL-terminated; returns the count
    int findseq(const char *bases, int &best) const;

    // What the candidate kernels read of this read.
    nwread view() const;

    // Table access by read position.
    uint8_t &pe(int code, int pos) { return pen[code][pos + MARGIN]; }
    uint8_t pe(int code, int pos) const { return pen[code][pos + MARGIN]; }
    posstat &stat(int pos) { return posstats[pos + MARGIN]; }
    const posstat &stat(int pos) const { return posstats[pos + MARGIN]; }

    // Members, in the order the rest of the aligner knows them.
    int32_t trim5count = 0;
    int32_t clip3count = 0;
    bool adapterDone = false;
    bool prepared = false;
    bool pairedPrep = false;
    const teskparam *param = nullptr;
    std::unique_ptr<shortnw> kernelWork;
    se_adapter adapter;
    uint8_t pen[16][TABLE];
    uint8_t spen[16][TABLE];
    uint8_t gapOpenScaled = 0, gapExtendScaled = 1, gapExtendRewardScaled = 1;
    int32_t scale = 1;
    posstat posstats[TABLE];
    int32_t bsOffset[2] = {0, 0};
    int32_t length = 0;
    int32_t cleanLength = 0;
    bool statsReady = false;
    int32_t side = 0;
    int32_t strand = 0;
    bool homopolymerFail = false, repeatFail = false;
    bool qcPass = true;
    int32_t lowQualFirst20 = 0, lowQualAll = 0, basesCounted = 0;
    bool polyclonalFail = false;
    std::string name, seq, seqUntrimmed, molBarcode, molBarcodeQual, qualText;
    int32_t qualOffset = 33;
    std::string phredQual, phredQualUntrimmed, calQual;
    int32_t hlimitScore = 0;
    // Ready flags of the seed plan per index kind; cleared whenever the
    // statistics change so that the planner rebuilds its bounds.
    bool planReady[2] = {false, false};

private:
    enum decodeKind { DEC_FASTA, DEC_FASTQ, DEC_SLXFQ, DEC_FASTAQUAL };
    void reset();
    void decodeBases(decodeKind kind);
    template <int KIND> void decodeBasesAs();
    void decodeScores(bool symbolic);
    void finishDecode(int n);
    char callAt(int p) const;
    void countQuality(int i, int q);
    void uncountQuality(int i, int q);
    void clearFrom(int from, int to);
    void contextStats(int kind);
    int contextWidth(int kind) const;
    void prefetchContextEnds(const uint8_t *least) const;
    int bsOffsetOf(int kind) const;
    void reverseContext(const nawm &other, int kind);
    void contextTail(int kind, int64_t sum);
    void cutStrings(int L);
};

// Soft-clip scoring of a finished alignment transcript ('|' match, '+' read
// base without reference, '-' reference base without read, '1' and '2'
// special columns, anything else a mismatch).
struct cliprecord {
    uint16_t first = 0;      // first column kept
    uint16_t end = 0;        // end column (one past the last kept)
    uint16_t refOffset = 0;  // reference offset of the first column
    uint16_t dropped = 0;    // columns dropped at the end
};
int scoretranscript(const nawm &read, const char *transcript, cliprecord &clip, const teskparam &param);
