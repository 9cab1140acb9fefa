// isteskindex: tells through its exit status whether a file is a reference
// index and of which kind (0 nucleotide, 1 bisulphite, 2 colour space, 255 not
// an index); -p also prints the unclamped result code.
#include <cstdio>
#include <cstring>

#include "core/base/ksindex.h"

static void usage() {
    printf(
        "Usage:   isteskindex filename\n"
        "Exit Status:\n"
        "     -1 if filename is not a valid teskindex\n"
        "      0 is a nucleotide space index\n"
        "      1 is a bisulphite nucleotide index\n"
        "      2 is a colour space index\n");
}

int main(int argc, char **argv) {
    if (argc < 2) {
        usage();
        return 255;
    }
    bool print = strcmp(argv[1], "-p") == 0;
    if (print && argc < 3) {
        usage();
        return 255;
    }
    const char *path = print ? argv[2] : argv[1];
    int r;
    {
        ksindex idx;
        idx.load("isteskindex", path, {.returnAfterLoad = true, .useMmap = true});
        r = idx.validate(true);
    }
    if (print) printf("%d\n", r);
    return r < 0 ? 255 : r;
}
