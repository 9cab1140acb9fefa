#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "report/rptsyncio.h"

namespace {

// Reads everything a pipe holds after its write end was closed.
std::string slurp(int fd) {
    std::string got;
    char b[4096];
    ssize_t r;
    while ((r = read(fd, b, sizeof b)) > 0) got.append(b, static_cast<size_t>(r));
    return got;
}

// What a non-blocking pipe holds now.
std::string pending(int fd) {
    std::string got;
    char b[256];
    ssize_t r;
    while ((r = read(fd, b, sizeof b)) > 0) got.append(b, static_cast<size_t>(r));
    return got;
}

struct Pipe {
    int fds[2];
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
};

}  // namespace

TEST(RptSyncIO, OrderedModeReleasesTextsInReadOrder) {
    Pipe p;
    {
        rptsyncio w(p.fds[1], 0);
        EXPECT_TRUE(w.flushpipe);
        w.write(3, "c\n", true);
        EXPECT_EQ(w.rptqueue.size(), 1u);
        w.write(1, "a\n", true);
        EXPECT_EQ(w.next, 2);
        w.write(4, "", true);
        w.write(2, "b\n", true);
        EXPECT_EQ(w.next, 5);
        EXPECT_TRUE(w.rptqueue.empty());
        EXPECT_EQ(w.bytes, 6);
    }
    close(p.fds[1]);
    p.fds[1] = -1;
    EXPECT_EQ(slurp(p.fds[0]), "a\nb\nc\n");
}

// Several texts handed over together reach a pipe with one flush after the
// last; a single hand-over is flushed at once.
TEST(RptSyncIO, PipeFlushCanWaitForTheLastTextOfAHandOver) {
    Pipe p;
    ASSERT_EQ(fcntl(p.fds[0], F_SETFL, O_NONBLOCK), 0);
    auto available = [&]() { return pending(p.fds[0]); };
    rptsyncio w(p.fds[1], 65536);
    ASSERT_TRUE(w.flushpipe);
    w.write(1, "a\n", true, false);
    w.write(3, "c\n", true, false);
    w.write(2, "b\n", true, false);
    EXPECT_EQ(available(), "");
    w.flush();
    EXPECT_EQ(available(), "a\nb\nc\n");
    w.write(4, "d\n", true);
    EXPECT_EQ(available(), "d\n");
}

// While held, nothing reaches the descriptor, not even on a pipe or past the
// buffer's size; release writes the texts in read order behind what the
// buffer held, and later texts go out as before.
TEST(RptSyncIO, HeldTextsFollowOnRelease) {
    Pipe p;
    ASSERT_EQ(fcntl(p.fds[0], F_SETFL, O_NONBLOCK), 0);
    auto available = [&]() { return pending(p.fds[0]); };
    rptsyncio w(p.fds[1], 16);
    w.write(1, "a\n", true, false);
    w.hold();
    EXPECT_TRUE(w.holding());
    w.write(3, "c\n", true);
    w.write(2, "b\n", true);
    const std::string big(40, 'x');
    w.write(4, big, true);
    w.flush();
    EXPECT_EQ(available(), "");
    EXPECT_EQ(w.heldBytes(), 2 + 2 + 2 + big.size());
    w.release();
    EXPECT_FALSE(w.holding());
    EXPECT_EQ(w.heldBytes(), 0u);
    EXPECT_EQ(available(), "a\nb\nc\n" + big);
    w.write(5, "d\n", true);
    EXPECT_EQ(available(), "d\n");
}

TEST(RptSyncIO, UnorderedModeWritesInArrivalOrderAndBufferFlushesAtEnd) {
    FILE *tmp = tmpfile();
    ASSERT_NE(tmp, nullptr);
    {
        rptsyncio w(fileno(tmp), 65536);
        EXPECT_FALSE(w.flushpipe);
        w.write(3, "c\n", false);
        w.write(1, "a\n", false);
        w.write(2, std::string(70000, 'x') + "\n", false);  // larger than the buffer
        EXPECT_TRUE(w.rptqueue.empty());
        w.write(4, "d\n", false);
        // Destruction writes what the buffer still holds.
    }
    lseek(fileno(tmp), 0, SEEK_SET);
    std::string got = slurp(fileno(tmp));
    fclose(tmp);
    EXPECT_EQ(got.substr(0, 4), "c\na\n");
    EXPECT_EQ(got.size(), 4 + 70001 + 2u);
    EXPECT_EQ(got.substr(got.size() - 2), "d\n");
}

TEST(RptSyncIODeath, FullDiskEndsWithReportErrorAndStatus255) {
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    auto run = [fd] {
        rptsyncio w(fd, 0);
        w.policy = writeRetryPolicy{0.2, 0.05, 0.02};
        w.write(1, "abcd\n", true);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(255),
                "File IO Error: No space left on device.*Error while writing output report \\(5  bytes\\): No space "
                "left on device");
    close(fd);
}

TEST(RptSyncIODeath, BadDescriptorFailsAtOnceEvenWhenBuffered) {
    EXPECT_EXIT(
        {
            rptsyncio w(-1, 65536);
            w.write(1, "abc\n", false);
            w.flush();
            exit(0);
        },
        testing::ExitedWithCode(255), "Error while writing output report \\(4  bytes\\): Bad file descriptor");
}

TEST(RptSyncIODeath, TextsLeftWaitingAreAnError) {
    EXPECT_EXIT(
        {
            rptsyncio w(1, 0);
            w.write(2, "late\n", true);
        },
        testing::ExitedWithCode(255), "still wait");
}
