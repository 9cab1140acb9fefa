// Fuzz harness: the reference index loader with full validation, then every
// per-sequence access the aligner makes (names, titles, digests, bases, windows,
// alternate scaffolds). A bad file must end with the loader's message and 255.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/ksindex.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_kdx FILE\n");
        return 2;
    }
    ksindex idx;
    idx.load("fuzz_kdx", argv[1], {.validate = true});
    long sum = 0;
    std::vector<uint8_t> win(256);
    std::vector<char> text(257);
    for (int i = 0; i < idx.nsequences() && i < 64; ++i) {
        const seqrec &r = idx.seq(i);
        sum += static_cast<long>(idx.gettitle(i).size() + idx.getname(i).size() + idx.gettagname(i).size());
        char *m5 = idx.getM5(i);
        sum += m5 ? static_cast<long>(strlen(m5)) : 0;
        free(m5);
        int64_t len = r.length < 256 ? static_cast<int64_t>(r.length) : 256;
        sum += idx.GetRefSequence4(r.start, win.data(), len);
        sum += idx.GetRefSequencena(r.start, text.data(), len);
        sum += idx.findseq(r.start);
        if (idx.seqlength() > 0) {
            sum += idx.getwindow4(r.start, win.data(), 200, r.start);
            sum += idx.getwindowrc4(r.start, win.data(), 200, r.start);
        }
        sum += idx.findname(idx.getname(i).c_str(), i);
    }
    if (idx.loadAlts()) {
        idx.mergeAlts();
        for (uint64_t p = 0; p < static_cast<uint64_t>(idx.seqlength()); p += 16384) sum += idx.altblock(p);
    }
    printf("%ld\n", sum);
    return 0;
}
