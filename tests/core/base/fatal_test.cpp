#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/base/fatal.h"

namespace {

// An ending as a program installs one: tells the status and ends with its own code.
void endWith42(int status) {
    fprintf(stderr, "ending %d\n", status);
    _exit(42);
}

// An ending that returns: the default ending must follow.
void recordOnly(int status) { fprintf(stderr, "ending %d\n", status); }

std::atomic<int> g_endings{0};
// Slow enough for a second failing thread to reach the ending meanwhile.
void countAndEnd(int) {
    ++g_endings;
    usleep(200000);
    _exit(40 + g_endings.load());
}

void throwing(int status) { throw std::runtime_error("ending " + std::to_string(status)); }

}  // namespace

TEST(Fatal, ExitsWith255AndMessage) {
    EXPECT_EXIT(teskFatal("Error: bad %s\n", "thing"), testing::ExitedWithCode(255), "Error: bad thing");
    EXPECT_EXIT(TESK_ALLOC_FAILURE(), testing::ExitedWithCode(255),
                "# Memory Allocation failure at .*fatal_test.cpp:.*:");
    EXPECT_EXIT(TESK_ASSERT(1 + 1 == 3), testing::ExitedWithCode(255),
                "fatal_test.cpp: .*: Assertion `1 \\+ 1 == 3' failed.");
    EXPECT_EXIT(teskExit(1), testing::ExitedWithCode(1), "");
    EXPECT_EXIT(teskAbort("broken %d\n", 7), testing::KilledBySignal(SIGABRT), "broken 7");
}

// The C library's assert, word for word: program, file, line, function.
int checkedHalf(int n) {
    TESK_ABORT_UNLESS(n % 2 == 0);
    return n / 2;
}

TEST(Fatal, AbortUnlessSpeaksAsAssert) {
    EXPECT_EQ(checkedHalf(4), 2);
    EXPECT_EXIT(checkedHalf(3), testing::KilledBySignal(SIGABRT),
                "^core_base_tests: [^ ]*tests/core/base/fatal_test.cpp:[0-9]+: int checkedHalf\\(int\\): "
                "Assertion `n % 2 == 0' failed.\n$");
}

TEST(Fatal, TheInstalledEndingEndsTheProcessAfterTheMessage) {
    EXPECT_EXIT(
        {
            setTeskExit(endWith42);
            teskFatal("Error: bad %s\n", "thing");
        },
        testing::ExitedWithCode(42), "Error: bad thing\nending 255\n");
    EXPECT_EXIT(
        {
            setTeskExit(endWith42);
            teskAbort("broken\n");
        },
        testing::ExitedWithCode(42), "broken\nending 134\n");
    // An ending that returns is followed by the default one.
    EXPECT_EXIT(
        {
            setTeskExit(recordOnly);
            teskExit(1);
        },
        testing::ExitedWithCode(1), "ending 1\n");
}

TEST(Fatal, AFailureOnAWorkerThreadEndsTheSameWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setTeskExit(endWith42);
            std::thread([] { teskFatal("worker failed\n"); }).join();
        },
        testing::ExitedWithCode(42), "worker failed\nending 255\n");
}

TEST(Fatal, TwoFailingThreadsRunTheEndingOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setTeskExit(countAndEnd);
            std::thread a([] { teskFatal("first\n"); });
            std::thread b([] { teskFatal("second\n"); });
            a.join();
            b.join();
        },
        testing::ExitedWithCode(41), "");
}

TEST(Fatal, AnEndingThatThrowsLeavesTheProcessRunning) {
    setTeskExit(throwing);
    testing::internal::CaptureStderr();
    EXPECT_THROW(teskFatal("first %d\n", 1), std::runtime_error);
    // The process is not ending: a later failure reaches the ending again.
    EXPECT_THROW(teskExit(3), std::runtime_error);
    setTeskExit(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "first 1\n");
}
