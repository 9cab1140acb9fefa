// The fatal-signal handler: on SIGINT, SIGFPE, SIGILL, SIGSEGV or SIGTERM the
// process prints an interruption line and a stack dump on standard error and
// ends at once. Everything here is async-signal-safe: write(2) from static
// buffers, the local unwinder, _exit.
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

// The handler itself: interruption line, stack dump, _exit.
[[noreturn]] void fatal_signal(int s);

// Writes " Stack  Dump ...\n" and one "ip = 0x%16lx, sp = 0x%16lx\n" line per
// frame of the calling thread on standard error.
void stackDump();
