/*
 * Reads a text file line by line through one reused getline buffer, strips line ends, and passes
 * open and read errors to teskFatal.
 */
#include "longread/linereader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/base/fatal.h"

lineReader::lineReader(const char *path) : _path(path) {
    _f = fopen(path, "r");
    if (!_f) teskFatal("tesklrcleaver: Error: can not open the long-read file '%s': %s\n", path, strerror(errno));
}

lineReader::~lineReader() {
    if (_f) fclose(_f);
    free(_buf);
}

bool lineReader::next(std::string &line) {
    // A negative count means end of file or an error; ferror tells them apart.
    ssize_t n = getline(&_buf, &_cap, _f);
    if (n < 0) {
        if (ferror(_f)) teskFatal("tesklrcleaver: Error reading '%s': %s\n", _path, strerror(errno));
        return false;
    }
    ++_lines;
    while (n > 0 && (_buf[n - 1] == '\n' || _buf[n - 1] == '\r')) --n;
    line.assign(_buf, static_cast<size_t>(n));
    return true;
}

// Empty lines are skipped, so an empty result can only mean end of file, which getLineOrDie relies
// on.
std::string lineReader::skipEmptyLines() {
    std::string line;
    while (next(line))
        if (!line.empty()) return line;
    return std::string();
}

std::string lineReader::getLineOrDie() {
    std::string line = skipEmptyLines();
    if (line.empty()) teskFatal("Unexpected EOF on input fastq file. Exiting!\n");
    return line;
}
