/*
 * Checks lineReader's lines, line numbers and end-of-file state on small temporary files, and then
 * two bigBufIO readers that work through one shared descriptor. Each test creates its files with
 * writeTemp and removes them at the end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/base/fileio.h"

namespace {

// mkstemp creates the file and writes its real name over the X's, which is why name is a writable
// array. The caller has to unlink the file.
std::string writeTemp(const std::string &content) {
    char name[] = "/tmp/fileioXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    return name;
}

}  // namespace

TEST(LineReader, EofRightAfterLastLineAndUnget) {
    std::string f = writeTemp("a\nb\n\nc\n");
    lineReader lr;
    ASSERT_TRUE(lr.open(f));
    std::string line;
    ASSERT_TRUE(lr.getline(line));
    EXPECT_EQ(line, "a");
    lr.unget(line);
    ASSERT_TRUE(lr.getline(line));
    EXPECT_EQ(line, "a");
    EXPECT_EQ(lr.lineNumber(), 1);  // the pushed-back line is not counted again
    ASSERT_TRUE(lr.getline(line));
    EXPECT_EQ(line, "b");
    ASSERT_TRUE(lr.getline(line));
    EXPECT_EQ(line, "");
    // An empty line in the middle is a line like the others and must not look like the end.
    EXPECT_FALSE(lr.eof());
    ASSERT_TRUE(lr.getline(line));
    EXPECT_EQ(line, "c");
    EXPECT_TRUE(lr.eof());  // a final newline gives no extra empty line
    EXPECT_EQ(lr.lineNumber(), 4);
    // A line pushed back after the last one is still delivered.
    lr.unget("c");
    // The pushed-back line counts as unread input, so the end state has to be withdrawn until it
    // is delivered.
    EXPECT_FALSE(lr.eof());
    ASSERT_TRUE(lr.getline(line));
    EXPECT_EQ(line, "c");
    EXPECT_TRUE(lr.eof());
    EXPECT_FALSE(lr.getline(line));
    // A failed read empties the string, so the old c cannot be taken for a new line.
    EXPECT_EQ(line, "");
    unlink(f.c_str());
}

TEST(LineReader, ReopenAndEmptyFile) {
    // The last line has no newline and must still be delivered.
    std::string f = writeTemp("x\ny");
    std::string e = writeTemp("");
    lineReader lr;
    std::string line;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(lr.open(f));
        ASSERT_TRUE(lr.getline(line));
        EXPECT_EQ(line, "x");
        // The y of the first file is still unread here, so opening another file must drop what was
        // buffered.
        ASSERT_TRUE(lr.open(e));
        EXPECT_TRUE(lr.eof());
        EXPECT_FALSE(lr.getline(line));
        ASSERT_TRUE(lr.open(f));
        ASSERT_TRUE(lr.getline(line));
        ASSERT_TRUE(lr.getline(line));
        EXPECT_EQ(line, "y");
        EXPECT_TRUE(lr.eof());
    }
    EXPECT_FALSE(lr.open("/nonexistent/file"));
    EXPECT_TRUE(lr.eof());
    unlink(f.c_str());
    unlink(e.c_str());
}

TEST(BigBufIO, ReadersSharingADescriptor) {
    std::string content;
    for (int i = 0; i < 300000; ++i) content += static_cast<char>('a' + i % 26);
    std::string f = writeTemp(content);
    int fd = open(f.c_str(), O_RDONLY);
    // The descriptor has a single file position for both readers, so they are given the same lock.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    bigBufIO a, b;
    ASSERT_TRUE(a.openfd(fd, 0, 8192, &lock, f));
    ASSERT_TRUE(b.openfd(fd, 100000, 8192, &lock, f));
    std::string ga(300000, 0), gb(200000, 0);
    // Interleave the two readers so that their seeks alternate.
    int32_t na = 0, nb = 0;
    // The sizes 5000 and 3000 do not divide 8192, so requests also cross buffer ends. The second
    // reader takes 66 full reads and a last one of 2000 bytes.
    while (na < 300000 || nb < 200000) {
        if (na < 300000) na += a.read(&ga[na], std::min(5000, 300000 - na));
        if (nb < 200000) nb += b.read(&gb[nb], std::min(3000, 200000 - nb));
    }
    EXPECT_EQ(ga, content);
    EXPECT_EQ(gb, content.substr(100000));
    char c;
    // At the end of the file a read returns 0, and so does a request for nothing.
    EXPECT_EQ(a.read(&c, 1), 0);
    EXPECT_EQ(a.read(&c, 0), 0);
    a.close();
    b.close();
    close(fd);
    unlink(f.c_str());
}
