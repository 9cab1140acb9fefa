// Preloaded into a program under test (LD_PRELOAD) to play a full disk:
// write(2) on descriptor TESK_FULL_FD (default 1) fails with ENOSPC for the
// first TESK_FULL_COUNT calls (-1: every call). Sleeps return at once, and
// with TESK_FULL_CLOCK set every gettimeofday jumps 100 seconds ahead, so a
// retry that gives up after a time limit does so within a few calls.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

std::atomic<long> g_calls{0};
std::atomic<long> g_clock{0};

long envLong(const char *name, long fallback) {
    const char *v = getenv(name);
    return v && *v ? strtol(v, nullptr, 10) : fallback;
}

}  // namespace

extern "C" ssize_t write(int fd, const void *buf, size_t n) {
    using writeFn = ssize_t (*)(int, const void *, size_t);
    static writeFn real = reinterpret_cast<writeFn>(dlsym(RTLD_NEXT, "write"));
    if (fd == envLong("TESK_FULL_FD", 1)) {
        long limit = envLong("TESK_FULL_COUNT", 0);
        if (limit < 0 || g_calls.fetch_add(1) < limit) {
            errno = ENOSPC;
            return -1;
        }
    }
    return real(fd, buf, n);
}

extern "C" int nanosleep(const struct timespec *, struct timespec *) { return 0; }

extern "C" int gettimeofday(struct timeval *tv, void *) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    long jump = getenv("TESK_FULL_CLOCK") ? 100 * g_clock.fetch_add(1) : 0;
    tv->tv_sec = ts.tv_sec + jump;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}
