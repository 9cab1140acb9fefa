/*
 * Checks that retryWrite delivers its data, fails at once on a bad descriptor, and keeps trying on
 * a full disk for a limited time only. The full disk is played by /dev/full, where writes fail
 * with ENOSPC.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/base/ioretry.h"

TEST(RetryWrite, WritesEverythingThroughAPipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string text(40000, 'x');  // fits the pipe buffer in one or more writes
    text[39999] = 'y';
    // Only 1000 bytes are sent, which the pipe can hold although nobody is reading yet.
    ASSERT_TRUE(retryWrite(fds[1], text.data(), 1000));
    close(fds[1]);
    std::string got(2000, '\0');
    // The buffer is larger than the expected 1000 bytes, so surplus data would show.
    ssize_t r = read(fds[0], got.data(), got.size());
    close(fds[0]);
    EXPECT_EQ(r, 1000);
}

TEST(RetryWrite, OtherErrorsFailAtOnce) {
    EXPECT_FALSE(retryWrite(-1, "abc", 3));
    EXPECT_EQ(errno, EBADF);
}

TEST(RetryWrite, FullDiskIsRetriedWithMessagesThenGivesUp) {
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    writeRetryPolicy quick{0.25, 0.05, 0.02};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(retryWrite(fd, "abc", 3, quick));
    std::string err = testing::internal::GetCapturedStderr();
    close(fd);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(err.rfind("File IO Error: No space left on device.\n", 0), 0u);
    // Messages are rate limited: far fewer than the number of attempts.
    size_t lines = std::count(err.begin(), err.end(), '\n');
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 6u);
}

TEST(RetryFwrite, FullDiskThroughStdio) {
    FILE *f = fopen("/dev/full", "w");
    if (!f) GTEST_SKIP() << "no /dev/full";
    // Without buffering the error appears in the write itself and not only at fclose.
    setvbuf(f, nullptr, _IONBF, 0);
    writeRetryPolicy quick{0.1, 1.0, 0.01};
    EXPECT_FALSE(retryFwrite(f, "abc", 3, quick));
    fclose(f);
}
