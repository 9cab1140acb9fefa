// Test probe for the read-ahead readers.
//   readlines lines FILE         every line the line reader delivers, each ended by a newline
//   readlines numbered FILE      the same as "NUMBER<TAB>LINE", then "compressed=0|1"
//   readlines head N FILE        only the first N lines, then closes the reader early
//   readlines raw FILE [OFFSET]  the bytes the big-block reader delivers (by name, or on
//                                a descriptor from OFFSET), copied in odd-sized pieces
// Exit status 1 when the file cannot be opened.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/base/fileio.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: readlines lines|numbered|head N|raw FILE [OFFSET]\n");
        return 2;
    }
    std::string mode = argv[1];
    if (mode == "raw") {
        bigBufIO io;
        bool ok;
        int fd = -1;
        if (argc > 3) {
            fd = open(argv[2], O_RDONLY);
            ok = fd >= 0 && io.openfd(fd, atoll(argv[3]), 65536, nullptr, argv[2]);
        } else {
            ok = io.open(argv[2], 65536);
        }
        if (!ok) return 1;
        char buf[7919];
        int32_t n;
        int32_t piece = 1;
        while ((n = io.read(buf, piece)) > 0) {
            fwrite(buf, 1, static_cast<size_t>(n), stdout);
            piece = piece * 3 % 7919 + 1;
        }
        io.close();
        if (fd >= 0) close(fd);
        return 0;
    }
    long limit = -1;
    const char *name = argv[2];
    if (mode == "head") {
        if (argc < 4) return 2;
        limit = atol(argv[2]);
        name = argv[3];
    }
    lineReader lr;
    if (!lr.open(name)) return 1;
    std::string line;
    long taken = 0;
    while (!lr.eof() && (limit < 0 || taken < limit)) {
        lr.getline(line);
        ++taken;
        if (mode == "numbered") printf("%lld\t", static_cast<long long>(lr.lineNumber()));
        fwrite(line.data(), 1, line.size(), stdout);
        fputc('\n', stdout);
    }
    if (mode == "numbered") printf("compressed=%d\n", lr.compressed() ? 1 : 0);
    lr.close();
    return 0;
}
