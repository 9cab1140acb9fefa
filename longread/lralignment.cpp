/*
 * Copies a BAM record into the object's own buffer, then walks the copy's CIGAR once to check its
 * length and find where the alignment ends.
 */
#include "longread/lralignment.h"

#include "core/base/fatal.h"

void lrAlignment::assign(const bamrecord *r) {
    const uint8_t *b = r->bytes();
    _bytes.assign(b, b + 4 + r->blockSize());
    const bamrecord *c = record();
    int64_t ref = 0, query = 0;
    for (int i = 0; i < c->nCigar(); i++) {
        const uint32_t op = c->cigar(i) & 15, len = c->cigar(i) >> 4;
        // P (padding) consumes neither the query nor the reference.
        if (op == CIGAR_M || op == CIGAR_D || op == CIGAR_N || op == CIGAR_EQ || op == CIGAR_X) ref += len;
        if (op == CIGAR_M || op == CIGAR_I || op == CIGAR_S || op == CIGAR_EQ || op == CIGAR_X) query += len;
    }
    if (c->lSeq() > 0 && query > c->lSeq())
        teskFatal("Error: the CIGAR of read '%s' covers %lld query bases; the read holds %d.\n", c->qname(),
                  static_cast<long long>(query), c->lSeq());
    // With a 0-based position of 100 and CIGAR 5S10M2I3D5M, ref is 18 and the last covered
    // position is 117.
    EndPosition = static_cast<int32_t>(c->pos() + ref - 1);
    ReadClass = -1;
    CursorOpIndex = -1;
}
