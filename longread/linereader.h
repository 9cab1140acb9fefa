// Line reading over a long-read file, counting the lines it reads. A last
// line without a newline is a line like any other.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class lineReader {
public:
    // Opens the file; a failure is fatal with a message naming it.
    explicit lineReader(const char *path);
    ~lineReader();
    lineReader(const lineReader &) = delete;
    lineReader &operator=(const lineReader &) = delete;

    // The next line without its line end; false at the end of the input.
    bool next(std::string &line);
    // The next non-empty line, or the empty text at the end of the input.
    std::string skipEmptyLines();
    // The next non-empty line; the end of the input is fatal ("Unexpected
    // EOF on input fastq file. Exiting!").
    std::string getLineOrDie();
    int64_t lines() const { return _lines; }

private:
    FILE *_f = nullptr;
    char *_buf = nullptr;
    size_t _cap = 0;
    int64_t _lines = 0;
    const char *_path;
};
