// Test probe for BAM input.
//   bamprobe view FILE       header lines, then every record as a SAM line (tags as
//                            samtools prints them); "-" is standard input
//   bamprobe head N FILE     reads N records (loading only the fixed part of every
//                            other one) and closes the reader early; prints the count
//   bamprobe sorted FILE     "name=0|1 coordinate=0|1"
// The process-wide pool has 3 workers unless TESK_NOPOOL is set.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/baminput.h"

namespace {

// Reads a BAM file through baminput and prints it, counts part of it or reports its sort state.
// The record loops look at the next key with nextid, stop at the end key and otherwise take the
// record with getbam. In view mode the header lines and the reference list come first, because
// printRecord turns reference ids into names from that list. A record's tags are walked by their
// lengths, and printTag prints one from its name, type byte and value.
void printTag(const uint8_t *p, int64_t len) {
    printf("\t%c%c:", p[0], p[1]);
    const uint8_t *v = p + 3;
    // Tag values are packed without padding, so they are copied out with memcpy; reading through a
    // cast pointer could be misaligned.
    auto i16 = [](const uint8_t *q) {
        int16_t x;
        memcpy(&x, q, 2);
        return x;
    };
    auto u16 = [](const uint8_t *q) {
        uint16_t x;
        memcpy(&x, q, 2);
        return x;
    };
    auto i32 = [](const uint8_t *q) {
        int32_t x;
        memcpy(&x, q, 4);
        return x;
    };
    auto u32 = [](const uint8_t *q) {
        uint32_t x;
        memcpy(&x, q, 4);
        return x;
    };
    auto f32 = [](const uint8_t *q) {
        float x;
        memcpy(&x, q, 4);
        return x;
    };
    switch (p[2]) {
    case 'A': printf("A:%c", v[0]); break;
    // SAM text has one integer type for the six BAM widths, so they all print as i. The cast keeps
    // the sign: byte 0xff is -1 here but 255 under C.
    case 'c': printf("i:%d", static_cast<int8_t>(v[0])); break;
    case 'C': printf("i:%u", v[0]); break;
    case 's': printf("i:%d", i16(v)); break;
    case 'S': printf("i:%u", u16(v)); break;
    case 'i': printf("i:%d", i32(v)); break;
    case 'I': printf("i:%u", u32(v)); break;
    case 'f': printf("f:%g", f32(v)); break;
    case 'Z':
    case 'H': printf("%c:%s", p[2], reinterpret_cast<const char *>(v)); break;
    case 'B': {
        char sub = static_cast<char>(v[0]);
        // A 4-byte count follows the subtype byte, then the packed elements; element 3 of subtype
        // s lies at e + 6.
        uint32_t n = u32(v + 1);
        const uint8_t *e = v + 5;
        printf("B:%c", sub);
        for (uint32_t k = 0; k < n; ++k) {
            switch (sub) {
            case 'c': printf(",%d", static_cast<int8_t>(e[k])); break;
            case 'C': printf(",%u", e[k]); break;
            case 's': printf(",%d", i16(e + 2 * k)); break;
            case 'S': printf(",%u", u16(e + 2 * k)); break;
            case 'i': printf(",%d", i32(e + 4 * k)); break;
            case 'I': printf(",%u", u32(e + 4 * k)); break;
            case 'f': printf(",%g", f32(e + 4 * k)); break;
            }
        }
        break;
    }
    default: printf("?:%" PRId64, len);
    }
}

void printRecord(const bamrecord *r, const std::vector<std::string> &refs) {
    auto ref = [&](int32_t id) { return id >= 0 && id < static_cast<int32_t>(refs.size()) ? refs[id].c_str() : "*"; };
    // Positions are stored from 0, so 1 is added and a missing -1 prints as 0. The 1LL also widens
    // the sum to the type that %lld expects.
    printf("%s\t%u\t%s\t%lld\t%u\t", r->qname(), r->flag(), ref(r->refID()), r->pos() + 1LL, r->mapq());
    if (r->nCigar() == 0) printf("*");
    // The low four bits pick the letter and the rest is the length: 161 is 10 * 16 + 1 and prints
    // as 10I. The table has 16 entries so that no code can index past it.
    for (int i = 0; i < r->nCigar(); ++i) printf("%u%c", r->cigar(i) >> 4, "MIDNSHP=X???????"[r->cigar(i) & 15]);
    // A negative id is tested first; otherwise two missing references would compare equal and
    // print as "=".
    const char *rnext = r->nextRefID() < 0 ? "*" : r->nextRefID() == r->refID() ? "=" : ref(r->nextRefID());
    printf("\t%s\t%lld\t%d\t", rnext, r->nextPos() + 1LL, r->tlen());
    std::string seq;
    r->bases(seq);
    printf("%s\t", seq.empty() ? "*" : seq.c_str());
    // The length is tested first because an empty read has no first quality; 0xff in that place
    // marks absent qualities.
    if (r->lSeq() == 0 || r->qual(0) == 0xff) printf("*");
    else
        for (int i = 0; i < r->lSeq(); ++i) putchar(r->qual(i) + 33);
    const uint8_t *p = r->tagStart();
    while (p < r->tagEnd()) {
        int64_t len = bamrecord::tagLength(p, r->tagEnd() - p);
        printTag(p, len);
        p += len;
    }
    putchar('\n');
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bamprobe view|head N|sorted FILE\n");
        return 2;
    }
    std::string mode = argv[1];
    const char *file = mode == "head" && argc > 3 ? argv[3] : argv[2];
    if (!getenv("TESK_NOPOOL")) poolCreate(3);
    {
        // The inner block ends the reader's life before poolDestroy runs.
        baminput in;
        in.open(file);
        if (mode == "sorted") {
            printf("name=%d coordinate=%d\n", in.issorted(true), in.issorted(false));
        } else if (mode == "head") {
            long limit = atol(argv[2]), n = 0;
            in.skipSQ();
            std::vector<char> copy;
            while (n < limit && in.nextid()->refID != BAM_END_KEY.refID) {
                // Odd counts copy the record into a buffer sized by bamsize and even counts use
                // the form without a buffer, so both kinds of getbam are exercised.
                if (n % 2) {
                    copy.resize(static_cast<size_t>(in.bamsize()));
                    in.getbam(copy.data());
                } else {
                    in.getbam();
                }
                ++n;
            }
            printf("%ld\n", n);
        } else {
            while (const char *line = in.nexthdr()) printf("%s\n", line);
            std::vector<std::string> refs;
            int32_t n = in.getnref();
            for (int32_t i = 0; i < n; ++i) {
                bamSQ sq;
                in.nextSQ(sq);
                refs.emplace_back(sq.name);
                // The name is the caller's to free, once refs holds its own copy.
                free(sq.name);
            }
            for (;;) {
                const bamkey *k = in.nextid();
                if (k->refID == BAM_END_KEY.refID && k->pos == BAM_END_KEY.pos) break;
                printRecord(in.getbam(), refs);
            }
            // At the end the end key stays.
            if (in.nextid()->refID != BAM_END_KEY.refID) return 4;
        }
        in.close();
    }
    poolDestroy();
    return 0;
}
