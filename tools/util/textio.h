// Text input and output shared by the line-filter sub-commands: a buffered
// writer whose every write, flush and close is checked, a reader of lines that
// keeps a trailing carriage return apart from the text, and tab-field access
// without copying the line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/fileio.h"

// Buffered output on a descriptor (standard output by default). A failed write,
// flush or close ends the program: "teskutil: Error writing output: %s\n",
// status 255. A full disk is not waited for.
class textOut {
public:
    explicit textOut(int fd = 1);
    textOut(const textOut &) = delete;
    textOut &operator=(const textOut &) = delete;
    // Flushes what is left unless finish() ran (errors are fatal as above).
    ~textOut();

    void put(std::string_view s) {
        if (s.size() > kSize - _len) {
            spill(s);
            return;
        }
        memcpyBuf(s);
    }
    void put(char c) {
        if (_len == kSize) flush();
        _buf[_len++] = c;
    }
    // The text, then the line end: "\r\n" when cr, else "\n".
    void line(std::string_view s, bool cr = false) {
        put(s);
        if (cr) put('\r');
        put('\n');
    }
    void format(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    // Writes the buffer out.
    void flush();
    // Flushes and closes the descriptor; nothing may be written afterwards.
    void finish();

private:
    static constexpr size_t kSize = size_t(1) << 20;
    void memcpyBuf(std::string_view s);
    void spill(std::string_view s);
    void writeAll(const char *p, size_t n);

    int _fd;
    std::unique_ptr<char[]> _buf;
    size_t _len = 0;
    bool _finished = false;
};

// The next line of the reader without its newline; a carriage return at its end
// is cut off and reported through cr. False at the end of the input.
bool readLine(lineReader &in, std::string &line, bool &cr);

// Field i (from 0) of a tab-separated line; empty when the line has fewer fields.
std::string_view tabField(std::string_view line, int i);
// The leading decimal number of a text, as strtol reads it (0 when there is none).
long leadingLong(std::string_view s);
