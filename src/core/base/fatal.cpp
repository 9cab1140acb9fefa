#define UNW_LOCAL_ONLY
#include "core/base/fatal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libunwind.h>
#include <unistd.h>

namespace {

fatalStyle g_style = kFatalNegated;
std::atomic<int> g_entered{0};
// Room for the handler when the stack itself overflowed.
alignas(16) char g_altStack[64 * 1024];

// Partial output files the handler removes: a slot holds a path while its flag is set.
constexpr int kCleanupSlots = 4;
constexpr size_t kCleanupPath = 4096;
char g_cleanupPath[kCleanupSlots][kCleanupPath];
std::atomic<bool> g_cleanupUsed[kCleanupSlots];

void writeAll(const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(2, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void writeText(const char *s) { writeAll(s, strlen(s)); }

// Decimal text of v into buf (at least 12 bytes); returns its length.
size_t formatInt(char *buf, long v) {
    char tmp[24];
    size_t n = 0;
    bool neg = v < 0;
    unsigned long u = neg ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        tmp[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    size_t k = 0;
    if (neg) buf[k++] = '-';
    while (n) buf[k++] = tmp[--n];
    return k;
}

// "%16lx": hexadecimal, right-aligned in 16 columns with blanks.
size_t formatHex16(char *buf, unsigned long v) {
    char tmp[16];
    size_t n = 0;
    do {
        tmp[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
    size_t k = 0;
    for (size_t pad = n; pad < 16; ++pad) buf[k++] = ' ';
    while (n) buf[k++] = tmp[--n];
    return k;
}

void handler(int s) { fatal_signal(s); }

}  // namespace

void stackDump() {
    static char line[96];
    writeText(" Stack  Dump ...\n");
    unw_context_t ctx;
    unw_cursor_t cursor;
    if (unw_getcontext(&ctx) != 0 || unw_init_local(&cursor, &ctx) != 0) return;
    for (;;) {
        unw_word_t ip, sp;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0 || unw_get_reg(&cursor, UNW_REG_SP, &sp) != 0) break;
        size_t k = 0;
        memcpy(line, "ip = 0x", 7);
        k = 7;
        k += formatHex16(line + k, static_cast<unsigned long>(ip));
        memcpy(line + k, ", sp = 0x", 9);
        k += 9;
        k += formatHex16(line + k, static_cast<unsigned long>(sp));
        line[k++] = '\n';
        writeAll(line, k);
        if (unw_step(&cursor) <= 0) break;
    }
}

void fatal_signal(int s) {
    // A second fatal signal (another thread, or a fault inside the dump) waits
    // for the first to end the process rather than interleaving its output.
    if (g_entered.exchange(1) != 0) {
        for (;;) pause();
    }
    static char msg[64];
    size_t plen = strlen(g_style.prefix);
    if (plen > sizeof(msg) - 16) plen = sizeof(msg) - 16;
    memcpy(msg, g_style.prefix, plen);
    size_t k = plen + formatInt(msg + plen, s);
    msg[k++] = '\n';
    writeAll(msg, k);
    stackDump();
    for (int i = 0; i < kCleanupSlots; ++i)
        if (g_cleanupUsed[i].load()) unlink(g_cleanupPath[i]);
    _exit(g_style.negatedStatus ? -s : s);
}

bool removeOnFatalSignal(const char *path) {
    size_t n = strlen(path);
    if (n >= kCleanupPath) return false;
    for (int i = 0; i < kCleanupSlots; ++i) {
        if (g_cleanupUsed[i].load()) continue;
        memcpy(g_cleanupPath[i], path, n + 1);
        g_cleanupUsed[i].store(true);
        return true;
    }
    return false;
}

void keepOnFatalSignal(const char *path) {
    for (int i = 0; i < kCleanupSlots; ++i)
        if (g_cleanupUsed[i].load() && strcmp(g_cleanupPath[i], path) == 0) g_cleanupUsed[i].store(false);
}

void installFatalHandler(const fatalStyle &style) {
    g_style = style;
    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof(g_altStack);
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_ONSTACK;
    for (int s : {SIGINT, SIGFPE, SIGILL, SIGSEGV, SIGTERM}) {
        sigaddset(&sa.sa_mask, s);
    }
    for (int s : {SIGINT, SIGFPE, SIGILL, SIGSEGV, SIGTERM}) sigaction(s, &sa, nullptr);
}

// ---------------------------------------------------------------- endings

namespace {

std::atomic<teskExitFn> g_exit{nullptr};
std::atomic<bool> g_ending{false};
thread_local bool t_ending = false;

// The one way out: the installed ending, then exit(status) or abort().
[[noreturn]] void endProcess(int status, bool aborting) {
    // Reached again while this thread is ending (from the ending itself or an
    // atexit cleanup): running exit twice is undefined, so end at once.
    if (t_ending) _exit(status);
    // Another thread is ending the process: wait for it.
    if (g_ending.exchange(true)) {
        for (;;) pause();
    }
    t_ending = true;
    // Runs only when the installed ending throws: the process is not ending after all.
    struct release {
        ~release() {
            t_ending = false;
            g_ending.store(false);
        }
    } unwinding;
    if (teskExitFn fn = g_exit.load()) fn(status);
    if (aborting) abort();
    exit(status);
}

void report(const char *fmt, va_list ap) {
    vfprintf(stderr, fmt, ap);
    fflush(stderr);
}

}  // namespace

teskExitFn setTeskExit(teskExitFn fn) { return g_exit.exchange(fn); }

void teskExit(int status) { endProcess(status, false); }

void teskFatal(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report(fmt, ap);
    va_end(ap);
    teskExit(255);
}

void teskAllocFailure(const char *file, const char *func, int line) {
    teskFatal("# Memory Allocation failure at %s:%s:%d\n", file, func, line);
}

void teskAssertFail(const char *cond, const char *file, const char *func) {
    teskFatal("%s: %s: Assertion `%s' failed.\n", file, func, cond);
}

void teskAssertAbort(const char *cond, const char *file, unsigned line, const char *func) {
    const char *prog = program_invocation_short_name;
    teskAbort("%s%s%s:%u: %s: Assertion `%s' failed.\n", prog, *prog ? ": " : "", file, line, func, cond);
}

void teskAbort(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report(fmt, ap);
    va_end(ap);
    endProcess(kAbortStatus, true);
}
