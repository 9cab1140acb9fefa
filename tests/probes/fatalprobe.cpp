// Test probe for the fatal-signal handler.
//   fatalprobe STYLE ACTION [SIGNAL]
// STYLE: neg (status 256 - s) or plain (status s).
// ACTION: raise SIGNAL | segv (a real invalid write) | fpe (a real integer
// division by zero) | thread (a real invalid write on another thread) |
// wait (prints "ready" and sleeps until a signal arrives).
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "core/base/fatal.h"

namespace {

__attribute__((noinline)) void badWrite() {
    volatile int *p = reinterpret_cast<int *>(static_cast<uintptr_t>(atoi("16")));
    *p = 1;
}

__attribute__((noinline)) int divide(int a, int b) { return a / b; }

void *threadBody(void *) {
    badWrite();
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: fatalprobe neg|plain raise|segv|fpe|thread|wait [signal]\n");
        return 2;
    }
    installFatalHandler(strcmp(argv[1], "plain") == 0 ? kFatalPlain : kFatalNegated);
    const char *action = argv[2];
    if (strcmp(action, "raise") == 0 && argc > 3) {
        raise(atoi(argv[3]));
    } else if (strcmp(action, "segv") == 0) {
        badWrite();
    } else if (strcmp(action, "fpe") == 0) {
        volatile int zero = atoi("0");
        printf("%d\n", divide(7, zero));
    } else if (strcmp(action, "thread") == 0) {
        pthread_t t;
        pthread_create(&t, nullptr, threadBody, nullptr);
        pthread_join(t, nullptr);
    } else if (strcmp(action, "wait") == 0) {
        printf("ready\n");
        fflush(stdout);
        for (int i = 0; i < 600; ++i) sleep(1);
    }
    fprintf(stderr, "fatalprobe: no signal arrived\n");
    return 3;
}
