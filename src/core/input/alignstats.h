// Run statistics of an aligner run: counters (added to atomically, or plainly
// in a block only one thread adds to), the two run timers, and the summary
// block of the run log.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/base/threads.h"

// The counter block, in the order the cluster builds exchange it: eighteen
// signed 64-bit counters, 144 bytes.
struct alignstatsBlock {
    int64_t reads = 0;                     // every read taken (a pair adds 2)
    int64_t pairs = 0;                     // every read pair taken
    int64_t properpairs = 0;               // pairs aligned as a pair
    int64_t aligned = 0;                   // reads with at least one hit
    int64_t traced = 0;                    // reported alignments with an insertion or deletion
    int64_t unique = 0;                    // reads with exactly one hit
    int64_t readlength = 0;                // read-length filter
    int64_t homopolymer = 0;               // homopolymer filter
    int64_t polyclonal = 0;                // polyclonal filter
    int64_t nomapping = 0;                 // no hit for any other reason
    int64_t chastity = 0;                  // failed the base caller's filter (1 per read)
    int64_t bisulphite[4] = {0, 0, 0, 0};  // + CT, + GA, - CT, - GA
    int64_t candidates = 0;                // seed-extension results of single-read reports
    int64_t cputime = 0;                   // centiseconds, added at the summary
    int64_t seeds = 0;                     // index positions of all seed plans
};
static_assert(sizeof(alignstatsBlock) == 144, "counter block must be 18 x int64");

class alignstats : public alignstatsBlock {
public:
    alignstats() : elapsed(TTimer::WALL), cpu(TTimer::PROCESS) {}
    virtual ~alignstats() = default;

    // Atomic addition to one of the counters above; safe from any thread.
    static void add(int64_t &counter, int64_t value) {
        std::atomic_ref<int64_t>(counter).fetch_add(value, std::memory_order_relaxed);
    }
    // Plain addition to a counter that only the calling thread adds to (an
    // alignment job's own counts, added to the run's when the job ends): the
    // per-read counts take no locked instruction.
    static void addOwn(int64_t &counter, int64_t value) { counter += value; }

    // Zeroes every counter (the timers are untouched).
    void zero() { static_cast<alignstatsBlock &>(*this) = alignstatsBlock(); }
    // Starts both timers: wall-clock and process CPU.
    void startTimers();
    // Stops both timers and adds the CPU time in centiseconds to `cputime`.
    void stopTimers();

    // Adds another process's counter block (cluster builds).
    void addBlock(const alignstatsBlock &other);

    // Appends the statistics block of the run summary to `out`.
    void format(std::string &out);
    // Writes the statistics block to the stream.
    virtual void print(FILE *out);

    // Seconds between start and stop of the wall-clock timer (0 when negative).
    double elapsedSeconds() const;

    TTimer elapsed;
    TTimer cpu;
};

// printf-style append to a string, of any length.
void appendFormat(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void appendFormatV(std::string &out, const char *fmt, va_list ap);

// Writes report or run-log text to a stream so that nothing is lost silently:
// standard output is written through its descriptor with the full-disk retry
// rule (after what stdio still holds has been flushed); other streams are
// written and flushed. A failure prints "Error while writing output report" and
// ends the process with status 255.
void reportWrite(FILE *out, const char *text, size_t n);
inline void reportWrite(FILE *out, const std::string &text) { reportWrite(out, text.data(), text.size()); }

// The fatal end of a failed report write: message with the byte count and the
// system's error text (`twoBlanks` selects the form used for directly written
// texts, "(%ld  bytes)"), status 255.
[[noreturn]] void reportWriteFailed(size_t n, int err, bool twoBlanks = true);

// Flushes and closes standard output at the end of a run; a failure (a full disk
// found only now, an I/O error on close) is fatal as above.
void reportCloseStdout();
