// The one error path of every program: fatal messages, failed allocations and
// internal checks, the program's ending, and the fatal-signal handler.
//
// Library code never calls exit, _exit or abort itself. It reports through
// teskFatal (and its relatives below), which prints the message on standard
// error and ends through teskExit. teskExit calls the ending the program
// installed with setTeskExit, or exit(status) when it installed none; the MPI
// builds install one that calls MPI_Abort so that the other ranks do not wait
// for a rank that is gone.
//
// Any thread may end the process this way: the first caller ends it, and a
// second thread that fails meanwhile waits for that end (its message is still
// printed) instead of running the ending twice.
#pragma once

// How a program reports a fatal signal: the text printed before the signal
// number (a newline follows it) and whether the exit status is the negated
// signal number (256 - s) or the signal number itself.
struct fatalStyle {
    const char *prefix;
    bool negatedStatus;
};

// The aligner family: "\nInterrupted..%d\n", status 256 - s.
constexpr fatalStyle kFatalNegated{"\nInterrupted..", true};
// Tools that end with the signal number itself.
constexpr fatalStyle kFatalPlain{"\nInterrupted..", false};

// Installs the handler for the five signals, in the given style. The prefix
// must stay valid for the life of the process (a literal).
void installFatalHandler(const fatalStyle &style = kFatalNegated);

// The handler itself: interruption line, stack dump, _exit. It is
// async-signal-safe (write(2) from static buffers, the local unwinder, _exit)
// and therefore never calls the installed ending, which need not be (MPI_Abort
// is not): a rank killed by a signal ends with the status above, which the MPI
// launcher sees as the rank's failure.
[[noreturn]] void fatal_signal(int s);

// A partial output file (written under a temporary name) that the handler
// removes before the process ends. The path is copied; at most four are held
// at a time. False when there is no room or the path is too long. The normal
// endings do not look at this list: atexit cleanups serve them.
bool removeOnFatalSignal(const char *path);
// The file is complete (renamed into place) or gone: the handler leaves it.
void keepOnFatalSignal(const char *path);

// Writes " Stack  Dump ...\n" and one "ip = 0x%16lx, sp = 0x%16lx\n" line per
// frame of the calling thread on standard error.
void stackDump();

// ---------------------------------------------------------------- endings

// A program's ending: ends the process with the status. If it returns (or
// throws, as tests may), the default ending follows where it returns.
using teskExitFn = void (*)(int status);

// Installs the ending for every later fatal end; nullptr restores exit(status).
// Safe to call from any thread, though programs call it once at the top of main.
// Returns the ending it replaces, so that a later one can hand over to it.
teskExitFn setTeskExit(teskExitFn fn);

// Ends the process through the installed ending (default exit(status), which
// flushes stdio and runs the atexit cleanups). Used for every end outside
// main's own return: fatal errors (255), the help texts (0), teskutil's
// not-found lookups (1).
[[noreturn]] void teskExit(int status);

// Prints the formatted message on standard error and ends with status 255.
[[noreturn]] void teskFatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A failed allocation: "# Memory Allocation failure at FILE:FUNCTION:LINE", status 255.
[[noreturn]] void teskAllocFailure(const char *file, const char *func, int line);
#define TESK_ALLOC_FAILURE() teskAllocFailure(__FILE__, __func__, __LINE__)

// An internal consistency check that failed: "FILE: FUNCTION: Assertion `COND'
// failed.", status 255.
[[noreturn]] void teskAssertFail(const char *cond, const char *file, const char *func);
#define TESK_ASSERT(cond) ((cond) ? (void)0 : teskAssertFail(#cond, __FILE__, __func__))

// The status an abort ends with (128 + SIGABRT), passed to the installed ending.
constexpr int kAbortStatus = 134;

// The C library's assert through the installed ending: the same message
// ("PROGRAM: FILE:LINE: FUNCTION: Assertion `COND' failed."), then the ending
// with kAbortStatus, abort() by default. Like assert, nothing under NDEBUG.
[[noreturn]] void teskAssertAbort(const char *cond, const char *file, unsigned line, const char *func);
#ifdef NDEBUG
#define TESK_ABORT_UNLESS(cond) ((void)0)
#else
#define TESK_ABORT_UNLESS(cond) ((cond) ? (void)0 : teskAssertAbort(#cond, __FILE__, __LINE__, __PRETTY_FUNCTION__))
#endif

// A broken invariant of the index or BAM code that keeps its core dump: prints
// the message, calls the installed ending with kAbortStatus, and aborts when
// there is none (or it returns).
[[noreturn]] void teskAbort(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
