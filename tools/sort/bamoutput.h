// BAM writer of tesksort: assembles the merged header, writes the BAM stream
// into BGZF blocks and, with an index attached, keeps one index entry per
// record. Used for the final output and for the temporary file of every sort
// buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/bamio.h"
#include "sort/headermerge.h"
#include "util/bgzf.h"

class bamoutput : public teskbgzf, public bamio {
public:
    bamoutput();
    ~bamoutput() override;

    // Sets up the stream, the compression settings and the buffers. The blocks
    // go to the stream's descriptor directly: the stream's own buffer holds nothing.
    virtual void open(FILE *stream, bam_index *idx, int32_t nthreads, const std::string &name, int compression);

    // Header assembly, before open.
    void puthdr(const char *line) override { header.puthdr(line); }
    int32_t putSQ(const refentry &entry, bool appendOnly, int32_t i, bool *added = nullptr) {
        return header.putSQ(entry, appendOnly, i, added);
    }
    // Writes magic, header text and reference list in blocks of their own.
    void writeheader();

    void putint(int32_t v);
    void putbytes(const void *data, int64_t n);
    // One record, its length word first.
    void putrec(const uint8_t *rec);
    // The current record of a source.
    void putbam(bamio *src) override;
    // Ends a segment of a temporary file with an end-of-file block.
    void finish();
    // Ends the output.
    void close() override;

    bamheader header;

private:
    void nextbuffer();
    bool indexing() const { return index && index->isopen(); }

    bgzfbuffer *_cur = nullptr;
    std::vector<uint8_t> _scratch;
};

// Last reference position a record covers (inclusive): its position plus the
// reference span of its CIGAR, minus 1; the position itself for an unmapped
// record and for a CIGAR without reference bases (as samtools index counts).
int32_t recordEnd(const uint8_t *rec);

// The CIGAR operations of a record (n of them), taken from its CG:B:I tag when
// the record carries the placeholder "<len>S<reflen>N"; null when it has none.
const uint8_t *recordCigar(const uint8_t *rec, uint32_t *n);

// Reference span of CIGAR operations: M, D, N, = and X consume the reference.
int64_t cigarSpan(const uint8_t *ops, uint32_t n);
