// Fuzz harness: the loader as teskutil uses it: without full validation for
// the index report (which reads only the header), with the complete checks
// before the header lists. Whatever the file holds, the result is a listing
// or the loader's message with status 255.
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
    idx.load("fuzz_kdxraw", argv[1], {.validate = true, .useMmap = true});
    listheaders(idx);
    listn2mheaders(idx);
    return 0;
}
