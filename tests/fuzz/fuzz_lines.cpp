// Fuzz harness: the threaded line reader over a plain, gzip or bzip2 file.
// Reads every line, pushes one back now and then, and checks the line count.
#include <cstdio>
#include <string>

#include "core/base/fileio.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_lines FILE\n");
        return 2;
    }
    lineReader reader;
    if (!reader.open(argv[1])) return 255;
    std::string line;
    long lines = 0, bytes = 0;
    while (!reader.eof()) {
        reader.getline(line);
        ++lines;
        bytes += static_cast<long>(line.size());
        if (lines % 7 == 3) {
            reader.unget(line);
            std::string again;
            reader.getline(again);
            if (again != line) {
                fprintf(stderr, "fuzz_lines: pushed-back line came back changed\n");
                return 3;
            }
        }
    }
    if (reader.lineNumber() != lines) {
        fprintf(stderr, "fuzz_lines: reader counted %ld lines, delivered %ld\n", static_cast<long>(reader.lineNumber()),
                lines);
        return 3;
    }
    reader.close();
    printf("%ld lines, %ld bytes\n", lines, bytes);
    return 0;
}
