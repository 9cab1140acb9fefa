// Fuzz harness: BAM input (BGZF blocks inflated on the process-wide pool, the
// header, the reference list and every record with its tags), as the aligner
// and the sorter read it. Every other record is copied out, the rest read in place.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/baminput.h"
#include "core/base/threads.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_bam FILE\n");
        return 2;
    }
    poolCreate(2);
    long sum = 0;
    {
        baminput in;
        in.open(argv[1]);
        sum += in.issorted(false) + in.issorted(true);
        int32_t n = in.getnref();
        for (int32_t i = 0; i < n; ++i) {
            bamSQ sq;
            in.nextSQ(sq);
            sum += static_cast<long>(std::string(sq.name).size());
            free(sq.name);
        }
        std::vector<char> copy;
        std::string seq;
        for (long rec = 0;; ++rec) {
            const bamkey *k = in.nextid();
            if (k->refID == BAM_END_KEY.refID && k->pos == BAM_END_KEY.pos) break;
            if (rec % 2) {
                copy.resize(static_cast<size_t>(in.bamsize()));
                in.getbam(copy.data());
                continue;
            }
            const bamrecord *r = in.getbam();
            r->bases(seq);
            sum += static_cast<long>(seq.size());
            for (int i = 0; i < r->lSeq(); ++i) sum += r->qual(i);
            for (const uint8_t *p = r->tagStart(); p < r->tagEnd();) {
                int64_t len = bamrecord::tagLength(p, r->tagEnd() - p);
                if (len <= 0) break;
                sum += p[2];
                p += len;
            }
        }
        in.close();
    }
    poolDestroy();
    printf("%ld\n", sum);
    return 0;
}
