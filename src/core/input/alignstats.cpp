/*
 * Collects the counters and times of an alignment run, turns them into a text report and writes
 * that report out. Counters from separate blocks are summed by addBlock, and the timers are
 * bracketed by startTimers and stopTimers, which must both have run before format can show their
 * times. format appends to a string, and print hands the finished text to reportWrite in one
 * piece. Output errors end up in reportWriteFailed, including those that appear only when stdout
 * is closed at the end.
 */
#include "core/input/alignstats.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/base/fatal.h"
#include "core/base/ioretry.h"

namespace {

// A share of a total in percent; an empty total gives 0 rather than nan.
double pct(int64_t part, int64_t total) {
    return total != 0 ? static_cast<double>(part) * 100.0 / static_cast<double>(total) : 0.0;
}

}  // namespace

void appendFormatV(std::string &out, const char *fmt, va_list ap) {
    char small[256];
    va_list again;
    // The first vsnprintf uses up ap, so the second pass needs its own copy.
    va_copy(again, ap);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    // Up to 255 characters fit beside the closing NUL; a text of 256 takes the second pass. A
    // negative n, a formatting error, appends nothing.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        size_t at = out.size();
        // One byte extra for the NUL vsnprintf writes, cut off again by the second resize.
        out.resize(at + static_cast<size_t>(n) + 1);
        vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, fmt, again);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(again);
}

void appendFormat(std::string &out, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    appendFormatV(out, fmt, ap);
    va_end(ap);
}

void alignstats::startTimers() {
    elapsed.type = TTimer::WALL;
    cpu.type = TTimer::PROCESS;
    elapsed.start_timer();
    cpu.start_timer();
}

void alignstats::stopTimers() {
    // Called for its side effect: it stores the end time in latest, which elapsedSeconds reads.
    elapsed.elapsed();
    double c = cpu.elapsed() * 100.0;
    // Kept in hundredths of a second and truncated: 12.345 s adds 1234. Repeated start and stop
    // pairs add up here, while the elapsed time covers the last start only.
    if (c > 0) cputime += static_cast<int64_t>(c);
}

double alignstats::elapsedSeconds() const {
    double s = elapsed.latest - elapsed.start;
    // Wall time can step backwards when the clock is set, so a negative span is shown as 0.
    return s > 0 ? s : 0.0;
}

// Walks both objects as arrays of int64_t beginning at reads. The block must therefore hold only
// int64_t counters with reads first, in the same order on both sides; a member of another type
// would break the sums.
void alignstats::addBlock(const alignstatsBlock &o) {
    const int64_t *src = &o.reads;
    int64_t *dst = &reads;
    for (size_t i = 0; i < sizeof(alignstatsBlock) / sizeof(int64_t); i++) add(dst[i], src[i]);
}

void alignstats::format(std::string &out) {
    if (pairs != 0) {
        appendFormat(out, "#       Paired Reads: %8ld\n", static_cast<long>(pairs));
        appendFormat(out, "#       Proper Pairs: %8ld (%4.1f%%)\n", static_cast<long>(properpairs),
                     pct(properpairs, pairs));
    }
    appendFormat(out, "#     Read Sequences: %8ld\n", static_cast<long>(reads));
    appendFormat(out, "#   Unique Alignment: %8ld (%4.1f%%)\n", static_cast<long>(unique), pct(unique, reads));
    // aligned includes the unique ones: 150 aligned and 120 unique of 200 reads print 30 (15.0%).
    appendFormat(out, "#       Multi Mapped: %8ld (%4.1f%%)\n", static_cast<long>(aligned - unique),
                 pct(aligned - unique, reads));
    appendFormat(out, "#   No Mapping Found: %8ld (%4.1f%%)\n", static_cast<long>(nomapping), pct(nomapping, reads));
    if (chastity + homopolymer + polyclonal + readlength > 0) {
        out += "# QC Failures...\n";
        if (chastity != 0)
            appendFormat(out, "#    Chastity Filter: %8ld (%4.1f%%) (Note. Double counted if not --ILM_SKIP)\n",
                         static_cast<long>(chastity), pct(chastity, reads));
        if (homopolymer != 0)
            appendFormat(out, "# Homopolymer Filter: %8ld (%4.1f%%)\n", static_cast<long>(homopolymer),
                         pct(homopolymer, reads));
        if (polyclonal != 0)
            appendFormat(out, "#  Polyclonal Filter: %8ld (%4.1f%%)\n", static_cast<long>(polyclonal),
                         pct(polyclonal, reads));
        if (readlength != 0)
            appendFormat(out, "#        Read Length: %8ld (%4.1f%%)\n", static_cast<long>(readlength),
                         pct(readlength, reads));
    }
    // Already divided by 100, so a count over t is a percentage of all four together: 60, 20, 80
    // and 40 give t = 2 and print 30, 10, 40 and 20.
    double t = static_cast<double>(bisulphite[0] + bisulphite[1] + bisulphite[2] + bisulphite[3]) / 100.0;
    if (t != 0) {
        out += "#      BiSeq Strands:      CT      GA\n";
        const char *first = pairs != 0 ? "#           FR Pairs" : "#           + strand";
        const char *second = pairs != 0 ? "#           RF Pairs" : "#           - strand";
        appendFormat(out, "%s: %6.2f%% %6.2f%%\n", first, static_cast<double>(bisulphite[0]) / t,
                     static_cast<double>(bisulphite[1]) / t);
        appendFormat(out, "%s: %6.2f%% %6.2f%%\n", second, static_cast<double>(bisulphite[2]) / t,
                     static_cast<double>(bisulphite[3]) / t);
    }
    appendFormat(out, "# Timers\n#       Elapsed Time: %.3f (secs.)\n", elapsedSeconds());
    // Minutes start at 61 seconds: 6099 prints 60.99 secs., 6100 prints 1.02 min.
    if (cputime > 6099) appendFormat(out, "#           CPU Time: %.2f (min.)\n", static_cast<double>(cputime) / 6000.0);
    else appendFormat(out, "#           CPU Time: %.2f (secs.)\n", static_cast<double>(cputime) / 100.0);
}

void alignstats::print(FILE *out) {
    std::string text;
    format(text);
    reportWrite(out, text);
}

void reportWriteFailed(size_t n, int err, bool twoBlanks) {
    // Both formats take the same arguments and differ only in the blanks before "bytes".
    teskFatal(twoBlanks ? "Error while writing output report (%ld  bytes): %s\n"
                        : "Error while writing output report (%ld bytes): %s\n",
              static_cast<long>(n), strerror(err));
}

void reportWrite(FILE *out, const char *text, size_t n) {
    if (out == nullptr || n == 0) return;
    if (out == stdout) {
        // Whatever stdio holds goes first, then the text straight to the
        // descriptor, so that a full disk can be waited out without losing bytes.
        if (fflush(stdout) != 0) reportWriteFailed(n, errno ? errno : EIO);
        if (!retryWrite(fileno(stdout), text, n)) reportWriteFailed(n, errno ? errno : EIO);
        return;
    }
    // Flushed on each call, so that a write error shows up here and not at some later write.
    if (!retryFwrite(out, text, n) || fflush(out) != 0) {
        // Saved before other calls can change errno; EIO stands in when the failure left it at 0.
        int e = errno ? errno : EIO;
        if (out == stderr) teskExit(255);  // nowhere left to tell
        reportWriteFailed(n, e);
    }
}

void reportCloseStdout() {
    // Cleared so that an old error is not reported as the reason for a failed flush.
    errno = 0;
    if (fflush(stdout) != 0) reportWriteFailed(0, errno ? errno : EIO);
    // Closing the descriptor reports errors that only show at close (network
    // file systems); stdio is left with a closed descriptor, which nothing uses
    // after the run.
    int fd = fileno(stdout);
    // EINTR is not counted as a failure; on Linux the descriptor is already released by then, so
    // closing again would be wrong.
    if (fd >= 0 && close(fd) != 0 && errno != EINTR) reportWriteFailed(0, errno);
}
