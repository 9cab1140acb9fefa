/*
 * Writes a whole buffer to a descriptor or a stdio stream, outlasting a full disk and interrupted
 * calls. Both entry points wrap a single write in a lambda and pass it to the same loop, which
 * tells it how many bytes are done, adds what it reports and looks at errno only when nothing was
 * written. On failure the caller gets false with errno left as the reason.
 */
#include "core/base/ioretry.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

namespace {

double nowSeconds() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

void sleepSeconds(double s) {
    if (s <= 0) return;
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(s);
    ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
    // nanosleep leaves the unslept remainder in ts, so a signal resumes the wait and does not
    // restart it.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Shared retry loop: `attempt` writes what it can and returns the byte count, or
// a negative value (with errno set) when nothing could be written.
template <typename Attempt> bool retryLoop(size_t n, const writeRetryPolicy &policy, Attempt attempt) {
    size_t done = 0;
    double start = nowSeconds();
    double lastMessage = start;
    while (done < n) {
        // A failure that sets no errno must read as 0 below, not as a stale value.
        errno = 0;
        long w = attempt(done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        int e = errno;
        if (e != 0 && e != EINTR && e != ENOSPC) return false;
        double now = nowSeconds();
        // Tested only after a failed attempt, so a slow write that still progresses is not cut
        // off.
        if (now - start > policy.limitSeconds) {
            errno = e ? e : EIO;
            return false;
        }
        if (now - lastMessage > policy.messageEvery) {
            fprintf(stderr, "File IO Error: %s.\n", strerror(e));
            lastMessage = now;
        }
        if (e == ENOSPC) sleepSeconds(policy.sleepAfterFull);
    }
    return true;
}

}  // namespace

bool retryWrite(int fd, const void *data, size_t n, const writeRetryPolicy &policy) {
    const char *p = static_cast<const char *>(data);
    return retryLoop(n, policy, [&](size_t done) -> long {
        ssize_t w = ::write(fd, p + done, n - done);
        return w > 0 ? static_cast<long>(w) : -1;
    });
}

bool retryFwrite(FILE *out, const void *data, size_t n, const writeRetryPolicy &policy) {
    const char *p = static_cast<const char *>(data);
    return retryLoop(n, policy, [&](size_t done) -> long {
        size_t w = fwrite(p + done, 1, n - done, out);
        if (w == 0) {
            int e = errno;
            // clearerr resets the stream for the next attempt; errno is kept around it because the
            // loop decides by it.
            clearerr(out);
            errno = e;
            return -1;
        }
        return static_cast<long>(w);
    });
}
