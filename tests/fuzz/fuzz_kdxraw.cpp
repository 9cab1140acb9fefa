// Fuzz harness: the loader without full validation, as the tools that skip it
// use it (teskutil's header list and index report). Whatever the file holds,
// the result is a listing or the loader's message with status 255.
#include <cstdio>

#include "core/base/ksindex.h"
#include "util/indexquery.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_kdxraw FILE\n");
        return 2;
    }
    {
        ksindex raw;
        raw.load("fuzz_kdxraw", argv[1], {.returnAfterLoad = true, .useMmap = true});
        indexstatus(raw, stdout);
    }
    ksindex idx;
    idx.load("fuzz_kdxraw", argv[1], {.useMmap = true});
    listheaders(idx);
    listn2mheaders(idx);
    return 0;
}
