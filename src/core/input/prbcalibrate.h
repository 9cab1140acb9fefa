// Base-quality calibration table of one read side: counts, by position in the
// read, quality and read base, which reference base the aligned bases met, and
// derives recalibrated penalties and qualities from those counts. The counts
// can be saved to and loaded from a tab-separated calibration file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class teskparam;

class prbcalibrate {
public:
    static constexpr int POSITIONS = 950;
    static constexpr int QUALITIES = 51;  // 0 to 50
    static constexpr int FIELDS = 25;

    // Record slots.
    enum {
        RUN = 0,        // 0..3 this run's aligned bases by reference base
        LOADED = 4,     // 4..7 the same counts from a calibration file
        POSPOOL = 8,    // 8..11 position-pooled counts
        QUALPOOL = 12,  // 12..15 quality-pooled counts
        PENALTY = 16,   // 16..19 penalty of true base A, C, G, T
        QUALITY = 20,   // recalibrated quality
        NM = 21,        // this run's bases of reads without alignment
        NMPOSPOOL = 22,
        NMQUALPOOL = 23,
        NMLOADED = 24,
    };

    prbcalibrate();
    prbcalibrate(const prbcalibrate &) = delete;
    prbcalibrate &operator=(const prbcalibrate &) = delete;

    // The parameter object this table belongs to (for the Q2 indicator).
    void attach(const teskparam *p, bool q2Indicator) {
        param = p;
        q2 = q2Indicator;
    }

    int32_t *record(int pos, int qual, int base) {
        return &recs[((static_cast<size_t>(pos) * QUALITIES + qual) * 4 + base) * FIELDS];
    }
    const int32_t *record(int pos, int qual, int base) const {
        return &recs[((static_cast<size_t>(pos) * QUALITIES + qual) * 4 + base) * FIELDS];
    }
    // Penalty of true base m and recalibrated quality, as the read object reads them.
    int32_t penalty(int pos, int qual, int base, int m) const {
        return std::atomic_ref<const int32_t>(record(pos, qual, base)[PENALTY + m]).load(std::memory_order_relaxed);
    }
    int32_t quality(int pos, int qual, int base) const {
        return std::atomic_ref<const int32_t>(record(pos, qual, base)[QUALITY]).load(std::memory_order_relaxed);
    }

    int32_t positions() const { return count.load(std::memory_order_relaxed); }
    void setPositions(int32_t n) { count.store(n, std::memory_order_relaxed); }

    // Zeroes this run's counts (slots 0..3 and 21) below the position count.
    void clear();

    // Counts one aligned read. readCodes and refCodes are the 4-bit IUB codes of
    // the read's bases and of the reference bases opposite them, in the read
    // object's order (reverse-complemented for the reverse copy); qual is the
    // quality text in the same order (qualLen characters). length is the prepared
    // length, trim5 the bases trimmed at the 5' end of the read as sequenced.
    // rstate is the caller's erand48 state for ambiguous reference codes.
    void addalignment(unsigned short rstate[3], const uint8_t *readCodes, const char *qual, int qualLen, int length,
                      int trim5, bool reverse, const uint8_t *refCodes);

    // Counts the bases of a read without alignment (forward order).
    void addunaligned(const uint8_t *readCodes, const char *qual, int qualLen, int length, int trim5);

    // Derives the pooled counts, penalties and recalibrated qualities.
    void recompute();

    // Loads one side of a calibration file; every failure ends the process.
    void read(const char *fileName, int side);
    // Writes one side (side 0 creates the file with its header, others append).
    // Returns false, after a message, when the file cannot be written completely.
    bool write(const char *fileName, int side, const char *commandLine) const;

    const teskparam *param = nullptr;

private:
    void raiseCount(int32_t n);

    bool q2 = true;
    std::unique_ptr<int32_t[]> recs;
    std::atomic<int32_t> count{0};
    std::mutex lock;
};

// The header line of a calibration file.
extern const char *const calibrationHeader;
