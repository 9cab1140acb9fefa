// Input and output of teskmethyl: a line reader over a descriptor and the
// checked, buffered writer of the report on standard output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Reads lines of any length from a descriptor in large blocks.
class linereader {
public:
    // name is used in messages only.
    linereader(int fd, const char *name);
    // The next line without its newline (and carriage return); false at the end.
    // A read error ends the run with a message naming the input.
    bool next(const char *&line, size_t &len);
    long lineno() const { return lines; }

private:
    int fd;
    std::string name;
    std::vector<char> buf;
    size_t start = 0, end = 0;
    bool eof = false;
    long lines = 0;
};

// Buffered report writer. Any failed write, flush or close ends the run with
// "teskmethyl: Error writing the report: ..." and status 255.
class reportout {
public:
    explicit reportout(int fd = 1);
    ~reportout();
    void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void put(const char *s, size_t n);
    void put(const char *s);
    void flush();
    // Flushes and closes the descriptor.
    void close();
    // Tests: the text goes here in place of the descriptor.
    std::string *sink = nullptr;

private:
    int fd;
    std::vector<char> buf;
    size_t used = 0;
};
