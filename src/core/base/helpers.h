// Small shared helpers: file and stream checks, the command line of a report
// header, a line tokenizer, the host name and the processor suffix of banners.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The file may be read.
bool isReadable(const char *name);
bool isReadable(const std::string &name);
// The effective user may read, write and search the path.
bool isAccessible(const char *path);
// True when fstat fails or the descriptor is a FIFO.
bool isFifoFd(int fd);
// The name is "-" (standard input) or names a FIFO.
bool isPipeName(const char *name);
bool isPipeName(const std::string &name);

// Writes argv[1..argc-1], each after one blank; arguments with blanks, control
// characters or backslashes are quoted and escaped, empty ones written as "".
void printCommandLine(int argc, char *const *argv, FILE *out);

// Lower-cases the option name of every argument that starts with "--" (the
// text between the dashes and the first '='), leaving any attached value as
// it was given.
void lowerLongOptions(int argc, char **argv);

// Splits a line in place of a private copy. After split, fields[0..k-1] point
// at the k fields and fields[k] at the end of the last one.
class tokenizer {
public:
    tokenizer() = default;
    tokenizer(const tokenizer &) = delete;
    tokenizer &operator=(const tokenizer &) = delete;

    // Cuts at every delimiter character (consecutive ones give empty fields);
    // a newline or carriage return ends the line when it is one of the delimiters.
    // Returns the number of fields.
    int split(const char *line, const char *delims);
    int split(const std::string &line, const char *delims) { return split(line.c_str(), delims); }

    int count() const { return static_cast<int>(fields.size()) - 1; }
    // Field i, or the empty text when there is no such field.
    const char *field(int i) const { return (i >= 0 && i < count()) ? fields[i] : ""; }

    std::vector<char *> fields;

private:
    std::unique_ptr<char[]> _buffer;
    int32_t _capacity = 0;
};

// The machine's node name, in a static buffer (not re-entrant).
const char *hostName();

// " (AVX2)", " (AVX)" or "" by what the processor supports; chosen once at load.
const char *cpusuffix();
