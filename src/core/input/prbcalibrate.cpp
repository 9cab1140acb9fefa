/*
 * Counts how often each called base, at each read position and quality, aligns to each reference
 * base, and turns those counts into base penalties and recalibrated qualities. addalignment and
 * addunaligned add to the run's counts with atomic operations, while read fills a separate set of
 * loaded counts from a table. recompute sums both sets, pools them over nearby positions and then
 * nearby qualities, and derives the penalties, so new counts have no effect until it runs. write
 * saves the sum of both sets, in the form that read takes back.
 */
#include "core/input/prbcalibrate.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/base/fatal.h"
#include "core/base/iubcodes.h"

// The column order is shared with the fprintf in write and the sscanf in read, so the three must
// change together.
const char *const calibrationHeader = "Side\tIndex\tQuality\tBase\tA's\tC's\tG's\tT's\tNMs";

namespace {

// Adds a half and truncates, which rounds correctly only for x of 0 or more.
inline int32_t roundPos(double x) { return static_cast<int32_t>(x + 0.5); }

// Base index of a single-base 4-bit code, -1 for anything else.
inline int singleBase(uint8_t code) {
    switch (code) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
    }
}

// Relaxed order is enough because each count stands alone; the addition only has to lose no update
// when threads hit the same slot.
inline void atomicAdd(int32_t &slot, int32_t v) {
    std::atomic_ref<int32_t>(slot).fetch_add(v, std::memory_order_relaxed);
}
inline void atomicSet(int32_t &slot, int32_t v) { std::atomic_ref<int32_t>(slot).store(v, std::memory_order_relaxed); }
inline int32_t atomicGet(const int32_t &slot) {
    return std::atomic_ref<const int32_t>(slot).load(std::memory_order_relaxed);
}

// Positions past the end of the string count as quality 30. Others are the character less 33, held
// to 0 to 50: 'I' (73) gives 40, and 'T' (84) gives 51, so 50.
inline int qualityAt(const char *qual, int qualLen, int i) {
    if (i >= qualLen) return 30;
    int q = static_cast<unsigned char>(qual[i]) - 33;
    if (q < 0) q = 0;
    return std::min(q, 50);
}

// Lowest and highest quality pooled for a quality row.
inline void poolRange(int row, int &lo, int &hi) {
    // The range widens with quality and stays within 0 to 50: row 3 stands alone, row 4 takes 3 to
    // 5, row 9 takes 7 to 11, and rows from 48 up all take 46 to 50.
    if (row <= 2) {
        lo = 0;
        hi = 2;
    } else if (row == 3) {
        lo = hi = 3;
    } else if (row <= 8) {
        lo = row - 1;
        hi = row + 1;
    } else if (row <= 48) {
        lo = row - 2;
        hi = row + 2;
    } else {
        lo = 46;
        hi = 50;
    }
}

}  // namespace

prbcalibrate::prbcalibrate() {
    const size_t n = static_cast<size_t>(POSITIONS) * QUALITIES * 4 * FIELDS;
    // The trailing parentheses zero every field. recompute relies on this, since it never writes
    // the position pools of quality 0 but does read them.
    recs.reset(new (std::nothrow) int32_t[n]());
    if (!recs) TESK_ALLOC_FAILURE();
}

// The first test spares the lock in the usual case. The second, under the lock, keeps the count
// from shrinking: if one thread raises it to 150 while another waits with 100, the later one must
// store nothing.
void prbcalibrate::raiseCount(int32_t n) {
    if (count.load(std::memory_order_acquire) >= n) return;
    std::lock_guard<std::mutex> g(lock);
    if (count.load(std::memory_order_relaxed) < n) count.store(n, std::memory_order_release);
}

// Zeroes only the run's own counts. Loaded counts stay, and so do the pools, penalties and
// qualities until the next recompute.
void prbcalibrate::clear() {
    const int n = positions();
    for (int p = 0; p < n; p++)
        for (int q = 0; q < QUALITIES; q++)
            for (int b = 0; b < 4; b++) {
                int32_t *r = record(p, q, b);
                for (int k = 0; k < 4; k++) atomicSet(r[RUN + k], 0);
                atomicSet(r[NM], 0);
            }
}

// readCodes, qual and refCodes are all indexed by i, so they must run in the same direction, also
// for a reverse read. erand48 changes rstate, so threads must not share one.
void prbcalibrate::addalignment(unsigned short rstate[3], const uint8_t *readCodes, const char *qual, int qualLen,
                                int length, int trim5, bool reverse, const uint8_t *refCodes) {
    if (length <= 0) return;
    raiseCount(std::min(length + trim5, POSITIONS));
    for (int i = 0; i < length; i++) {
        int f = singleBase(readCodes[i]);
        if (f < 0) continue;
        const uint8_t ref = refCodes[i] & 15;
        int g;
        // A reference code that includes the read's base counts as a match. With reference 5 (A or
        // G), a read G is counted as G against G, but a read C is a mismatch and goes to A or G by
        // a random draw.
        if (ref & readCodes[i]) {
            g = f;
        } else if (singleBase(ref) >= 0) {
            g = singleBase(ref);
        } else {
            // An ambiguous reference code: one of the bases it stands for, at random.
            const iubrec &r = iubcodes::rec[ref];
            if (r.nbases <= 0) continue;
            int k = static_cast<int>(erand48(rstate) * r.nbases);
            if (k >= r.nbases) k = r.nbases - 1;
            g = r.base[k];
        }
        // Positions count from the start of the read as sequenced, trimmed bases included. With
        // length 50 and trim5 3, a forward read maps i = 0 to 3, a reverse one maps i = 0 to 52
        // and i = 49 to 3.
        const int pos = reverse ? length + trim5 - 1 - i : trim5 + i;
        if (pos < 0 || pos >= POSITIONS) continue;
        // The index order A, C, G, T makes 3 - x the complement. Both bases are flipped, so the
        // count is in terms of the base as sequenced.
        if (reverse) {
            f = 3 - f;
            g = 3 - g;
        }
        atomicAdd(record(pos, qualityAt(qual, qualLen, i), f)[RUN + g], 1);
    }
}

// With no reference base to compare, only the called base is counted. recompute later divides
// these counts between match and mismatch according to the stated quality.
void prbcalibrate::addunaligned(const uint8_t *readCodes, const char *qual, int qualLen, int length, int trim5) {
    if (length <= 0) return;
    raiseCount(std::min(length + trim5, POSITIONS));
    for (int i = 0; i < length; i++) {
        const int f = singleBase(readCodes[i]);
        const int pos = trim5 + i;
        if (f < 0 || pos >= POSITIONS) continue;
        atomicAdd(record(pos, qualityAt(qual, qualLen, i), f)[NM], 1);
    }
}

// The pools are plain writes, so two calls must not overlap. Penalties and qualities are stored
// atomically one by one, so a concurrent reader may meet a mixture of old and new values.
void prbcalibrate::recompute() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const int n = positions();
    if (n <= 0) return;

    // Position pooling over P-2 .. P+1 (quality 0 is left at zero).
    for (int P = 0; P < n; P++) {
        // The window is clipped at both ends: position 0 pools 0 and 1, and the last position
        // pools itself and the two before it.
        const int lo = std::max(0, P - 2), hi = std::min(n - 1, P + 1);
        for (int q = 1; q < QUALITIES; q++)
            for (int b = 0; b < 4; b++) {
                int64_t sum[4] = {0, 0, 0, 0}, nm = 0;
                for (int p = lo; p <= hi; p++) {
                    const int32_t *r = record(p, q, b);
                    for (int k = 0; k < 4; k++) sum[k] += atomicGet(r[RUN + k]) + r[LOADED + k];
                    nm += atomicGet(r[NM]) + r[NMLOADED];
                }
                int32_t *r = record(P, q, b);
                for (int k = 0; k < 4; k++) r[POSPOOL + k] = static_cast<int32_t>(sum[k]);
                r[NMPOSPOOL] = static_cast<int32_t>(nm);
            }
    }

    // Quality pooling over each row's range.
    for (int P = 0; P < n; P++)
        for (int row = 0; row < QUALITIES; row++) {
            int lo, hi;
            poolRange(row, lo, hi);
            for (int b = 0; b < 4; b++) {
                int64_t sum[4] = {0, 0, 0, 0}, nm = 0;
                for (int q = lo; q <= hi; q++) {
                    const int32_t *r = record(P, q, b);
                    for (int k = 0; k < 4; k++) sum[k] += r[POSPOOL + k];
                    nm += r[NMPOSPOOL];
                }
                int32_t *r = record(P, row, b);
                // Results go to fields of their own, because neighbouring rows still need the
                // position pools as they were; writing back in place would pool row 5 again into
                // row 6.
                for (int k = 0; k < 4; k++) r[QUALPOOL + k] = static_cast<int32_t>(sum[k]);
                r[NMQUALPOOL] = static_cast<int32_t>(nm);
            }
        }

    // Penalties and recalibrated qualities.
    for (int P = 0; P < n; P++) {
        for (int j = 1; j < QUALITIES; j++) {
            double e, h;
            int32_t g, f;
            // Below quality 3 the call is treated as a pure guess: each base has chance 1/4, and
            // -10 log10(1/4) is 6.02, hence 6 for match and mismatch alike.
            if (j < 3) {
                e = 0.75;
                h = 0.25;
                g = 6;
                f = 6;
            } else {
                // The error chance e is split evenly over the three other bases. Quality 20 gives
                // e = 0.01, a match penalty g of 0 and a mismatch penalty f of 25; from quality 26
                // on, f is held at 30.
                e = std::pow(10.0, -j / 10.0);
                h = e / 3.0;
                g = roundPos(-10.0 * std::log10(1.0 - e));
                f = std::min(roundPos(-10.0 * std::log10(h)), 30);
            }
            for (int l = 0; l < 4; l++) {
                int32_t *r = record(P, j, l);
                const int64_t nm = r[NMQUALPOOL];
                int64_t N = nm;
                for (int k = 0; k < 4; k++) N += r[QUALPOOL + k];
                for (int m = 0; m < 4; m++) {
                    int32_t pen;
                    // With fewer than 20 pooled observations the penalties follow from the stated
                    // quality alone.
                    if (N < 20) {
                        pen = (m == l) ? g : f;
                    } else {
                        const double p = (m == l) ? 1.0 - e : h;
                        // Unaligned bases are shared out by the chance the stated quality
                        // predicts, then added to the aligned count for base m.
                        int64_t u = static_cast<int64_t>(p * static_cast<double>(nm) + r[QUALPOOL + m]);
                        int64_t v = N;
                        // Keeps at least 5 observations on the other side, by adding as many as
                        // the stated quality would need to produce them. At quality 20 with 100
                        // matches and nothing else, A is 5 and B is 500, so u / v is 595 / 600
                        // rather than 1, and the penalty is 0.
                        if (N - u < 5) {
                            const int64_t A = 5 - (N - u);
                            const int64_t B = (m == l) ? roundPos(A / e) : roundPos(A / (1.0 - h));
                            v = N + B;
                            u = u + B - A;
                        }
                        // The same floor for base m itself, which also keeps log10 away from zero.
                        // In that example a base never seen gets u = 5 and v = 100 + 1500, a
                        // penalty of 25, the same as the stated quality gives.
                        if (u < 5) {
                            v += (m == l) ? roundPos((5 - u) / (1.0 - e)) : roundPos((5 - u) / h);
                            u = 5;
                        }
                        pen =
                            std::min(roundPos(-10.0 * std::log10(static_cast<double>(u) / static_cast<double>(v))), 30);
                    }
                    atomicSet(r[PENALTY + m], pen);
                }
                int32_t qual;
                if (j == 1) {
                    qual = 1;
                } else {
                    const double ej = std::pow(10.0, -j / 10.0);
                    int64_t NN = N;
                    int64_t u = static_cast<int64_t>(r[QUALPOOL + l] + static_cast<double>(nm) * (1.0 - ej));
                    int64_t v = NN - u;
                    // Here v counts errors, and both sides again get at least 5. Quality 20 with
                    // 100 matches becomes 5 errors in 600, which gives 21.
                    if (v < 5) {
                        NN = static_cast<int64_t>(NN + (5 - v) / ej);
                        u = NN - 5;
                        v = 5;
                    }
                    if (u < 5) {
                        const int64_t w = static_cast<int64_t>((5 - u) / (1.0 - ej));
                        NN += w;
                        v = v + w - (5 - u);
                    }
                    qual = std::min(roundPos(-10.0 * std::log10(static_cast<double>(v) / static_cast<double>(NN))), 93);
                }
                atomicSet(r[QUALITY], qual);
            }
        }
        // Quality 0 (and 1, 2 under the Q2 indicator) carry no information.
        for (int l = 0; l < 4; l++) {
            // Row 0 gets its penalties only here, as the loop above starts at 1.
            for (int j = 0; j <= (q2 ? 2 : 0); j++) {
                int32_t *r = record(P, j, l);
                for (int m = 0; m < 4; m++) atomicSet(r[PENALTY + m], 6);
                atomicSet(r[QUALITY], j);
            }
        }
    }
}

// Lines for the same position, quality and base add up, as do counts from an earlier call. If no
// line belongs to this side, the position count stays 0 and recompute returns at once.
void prbcalibrate::read(const char *fileName, int side) {
    FILE *in = fopen(fileName, "r");
    if (!in) teskFatal("Error: Cannot open Quality Calibration file '%s' for reading.\n", fileName);
    char *line = nullptr;
    size_t cap = 0;
    ssize_t len;
    bool headerSeen = false;
    setPositions(0);
    int32_t maxPos = -1;
    const size_t headerLen = strlen(calibrationHeader);
    while ((len = getline(&line, &cap, in)) >= 0) {
        if (line[0] == '#') continue;
        if (!headerSeen) {
            // Only the header's own length is compared, so a line ending or further columns may
            // follow it.
            if (strncmp(line, calibrationHeader, headerLen) != 0) {
                fclose(in);
                teskFatal("Error: First line of quality calibration file '%s'does not match expected header.\n",
                          fileName);
            }
            headerSeen = true;
            continue;
        }
        // Lines of the other side are passed over before they are parsed, so errors in them go
        // unreported.
        if (static_cast<int>(strtol(line, nullptr, 10)) != side) continue;
        int pos, qual, cnt[5];
        char base;
        const int got =
            sscanf(line, "%*d%d%d%*c%c%*c%d%d%d%d%d", &pos, &qual, &base, &cnt[0], &cnt[1], &cnt[2], &cnt[3], &cnt[4]);
        int b = -1;
        switch (base) {
        case 'A': b = 0; break;
        case 'C': b = 1; break;
        case 'G': b = 2; break;
        case 'T': b = 3; break;
        default: break;
        }
        // Fields skipped with an asterisk are not counted by sscanf, so a complete line gives 8.
        // The range checks must come before record is indexed with these values.
        bool ok = got == 8 && pos >= 0 && pos < POSITIONS && qual >= 0 && qual < QUALITIES && b >= 0;
        for (int k = 0; ok && k < 5; k++) ok = cnt[k] >= 0;
        if (!ok) {
            if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
            // The copy outlives the buffer, which is freed before the message is printed.
            std::string text(line);
            free(line);
            fclose(in);
            teskFatal("Error: Parsing quality file at '%s'.\n", text.c_str());
        }
        int32_t *r = record(pos, qual, b);
        for (int k = 0; k < 4; k++) r[LOADED + k] += cnt[k];
        r[NMLOADED] += cnt[4];
        maxPos = std::max(maxPos, pos);
    }
    free(line);
    fclose(in);
    if (!headerSeen)
        teskFatal("Error: First line of quality calibration file '%s'does not match expected header.\n", fileName);
    setPositions(maxPos + 1);
    recompute();
}

// Side 0 truncates the file and writes the header, while any other side appends, so side 0 must be
// written first.
bool prbcalibrate::write(const char *fileName, int side, const char *commandLine) const {
    FILE *out = fopen(fileName, side == 0 ? "w" : "a");
    if (!out) {
        fprintf(stderr, "Error: Cannot open Quality Calibration file %s for writing.\n", fileName);
        return false;
    }
    bool ok = true;
    if (side == 0) {
        if (commandLine && commandLine[0]) ok = fprintf(out, "# %s\n", commandLine) >= 0;
        ok = ok && fprintf(out, "%s\n", calibrationHeader) >= 0;
    }
    static const char letters[4] = {'A', 'C', 'G', 'T'};
    const int n = positions();
    for (int p = 0; ok && p < n; p++)
        for (int q = 0; ok && q < QUALITIES; q++)
            for (int b = 0; ok && b < 4; b++) {
                const int32_t *r = record(p, q, b);
                int32_t c[4];
                for (int k = 0; k < 4; k++) c[k] = atomicGet(r[RUN + k]) + r[LOADED + k];
                if (!c[0] && !c[1] && !c[2] && !c[3]) continue;
                ok = fprintf(out, "%d\t%d\t%d\t%c\t%d\t%d\t%d\t%d\t%d\n", side, p, q, letters[b], c[0], c[1], c[2],
                             c[3], atomicGet(r[NM]) + r[NMLOADED]) >= 0;
            }
    // errno is saved now because fclose may change it. The result of fclose matters too, since
    // buffered output may fail only when it is flushed there.
    const int err = ok ? 0 : errno;
    if (fclose(out) != 0 && ok) ok = false;
    if (!ok) {
        fprintf(stderr, "Error: Writing Quality Calibration file %s failed: %s.\n", fileName,
                strerror(err ? err : errno));
        return false;
    }
    return true;
}
