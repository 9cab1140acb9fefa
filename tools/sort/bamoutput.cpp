/*
 * Packs header and records into BGZF buffers and gathers the index entries on the way. One buffer,
 * _cur, is filled at a time; nextbuffer submits it and takes another. open must come first because
 * it obtains _cur, then writeheader, then the records through putbam or putrec, and close at the
 * end. The CIGAR helpers at the top supply the end position that putrec stores for the index.
 */
#include "sort/bamoutput.h"

#include <cstring>

#include "core/base/samflags.h"
#include "core/base/threads.h"
#include "sort/sortkey.h"

const uint8_t *recordCigar(const uint8_t *bytes, uint32_t *n) {
    const bamrecord *rec = bamrecord::at(bytes);
    uint32_t ncigar = rec->nCigar();
    int64_t reclen = 4 + int64_t(uint32_t(rec->blockSize()));
    *n = 0;
    // The operations must lie wholly inside the record; otherwise it counts as having none, with
    // *n left at 0.
    if (ncigar == 0 || rec->cigarOffset() + 4 * int64_t(ncigar) > reclen) return nullptr;
    const uint8_t *ops = bytes + rec->cigarOffset();
    *n = ncigar;
    if (ncigar == 2) {
        // A CIGAR too long for the record is kept in a CG:B:I tag; the record
        // then carries the placeholder "<len>S<reflen>N".
        uint32_t op0, op1;
        memcpy(&op0, ops, 4);
        memcpy(&op1, ops + 4, 4);
        const uint8_t *cg = ((op0 & 0xf) == 4 && (op1 & 0xf) == 3) ? rec->findtag("CG") : nullptr;
        // The entry holds two name bytes, 'B', 'I', a four-byte count and then the operations, so
        // they start at cg + 8. If a check fails, the two placeholder operations are returned
        // instead.
        if (cg && rec->tagEnd() - cg >= 8 && cg[2] == 'B' && cg[3] == 'I') {
            uint32_t count;
            memcpy(&count, cg + 4, 4);
            if (int64_t(count) * 4 <= rec->tagEnd() - (cg + 8)) {
                *n = count;
                return cg + 8;
            }
        }
    }
    return ops;
}

// The low four bits of an operation are its code, the rest its length. 10S50M2I2D40M spans 50 + 2
// + 40 = 92.
int64_t cigarSpan(const uint8_t *ops, uint32_t n) {
    int64_t span = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t op;
        memcpy(&op, ops + 4 * i, 4);
        switch (op & 0xf) {
        case 0:
        case 2:
        case 3:
        case 7:
        case 8: span += op >> 4; break;
        default: break;
        }
    }
    return span;
}

// With position 100 and a span of 92 the end is 191, inclusive.
int32_t recordEnd(const uint8_t *bytes) {
    uint32_t n;
    const uint8_t *ops = recordCigar(bytes, &n);
    const bamrecord *rec = bamrecord::at(bytes);
    int32_t pos = rec->pos();
    // An unmapped record covers its position alone, whatever CIGAR it carries.
    if (!ops || (rec->flag() & 0x4)) return pos;
    // A CIGAR without reference bases still covers the position.
    int64_t span = cigarSpan(ops, n);
    return static_cast<int32_t>(span > 0 ? pos + span - 1 : pos);
}

bamoutput::bamoutput() : _scratch(4096) {}

bamoutput::~bamoutput() = default;

void bamoutput::open(FILE *stream, bam_index *idx, int32_t nthreads, const std::string &name, int compression) {
    out = stream;
    level = compression;
    blocksize = 64;
    threads = nthreads < 1 ? 1 : nthreads;
    index = idx;
    outname = name;
    allocbuffers();
    // Taken last, once allocbuffers has set up the buffers.
    _cur = getinput();
}

// The submitted buffer is no longer the writer's, so callers must read _cur, its data and its
// space afresh after this call.
void bamoutput::nextbuffer() {
    submit(_cur);
    _cur = getinput();
}

void bamoutput::writeheader() {
    putbytes("BAM\1", 4);
    const std::string &text = header.text();
    putint(static_cast<int32_t>(text.size()));
    putbytes(text.data(), static_cast<int64_t>(text.size()));
    if (indexing()) index->init(header.refcount());
    putint(header.refcount());
    for (const refentry &r : header.refs()) {
        // Name lengths count the closing NUL, so "chr1" is stored as 5; the header text above is
        // stored without one.
        putint(static_cast<int32_t>(r.name.size() + 1));
        putbytes(r.name.c_str(), static_cast<int64_t>(r.name.size() + 1));
        putint(r.length);
    }
    // Must follow the loop, which still reads the list.
    header.releaseRefs();
    // The first record starts a block of its own.
    if (_cur->length > 0) nextbuffer();
}

void bamoutput::putint(int32_t v) {
    // Keeps the four bytes within one buffer.
    if (_cur->space() < 4) nextbuffer();
    memcpy(_cur->data + _cur->length, &v, 4);
    _cur->length += 4;
}

// Splits data across buffers: 100 bytes with 30 free are copied as 30 and then 70. A full buffer
// is submitted only when more bytes follow.
void bamoutput::putbytes(const void *data, int64_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (n > 0) {
        if (_cur->space() <= 0) nextbuffer();
        int64_t k = n < _cur->space() ? n : _cur->space();
        memcpy(_cur->data + _cur->length, p, static_cast<size_t>(k));
        _cur->length += static_cast<int32_t>(k);
        p += k;
        n -= k;
    }
}

void bamoutput::putrec(const uint8_t *bytes) {
    const bamrecord *rec = bamrecord::at(bytes);
    int64_t len = 4 + int64_t(uint32_t(rec->blockSize()));
    if (indexing()) {
        // While indexing, a record that does not fit starts a new buffer, so it crosses a block
        // border only if it is longer than a whole buffer.
        if (_cur->length > 0 && _cur->space() < len) nextbuffer();
        indexrec ir;
        ir.offset = _cur->length;
        ir.refid = rec->refID();
        ir.pos = rec->pos();
        ir.end = recordEnd(bytes);
        ir.bin = rec->bin();
        ir.mapped = (rec->flag() & samflag::UNMAPPED) ? 0 : 1;
        // Stored before putbytes, which may replace _cur; the entry belongs to the buffer where
        // the record starts.
        _cur->recs.push_back(ir);
        putbytes(bytes, len);
        return;
    }
    if (len <= _cur->space()) {
        memcpy(_cur->data + _cur->length, bytes, static_cast<size_t>(len));
        _cur->length += static_cast<int32_t>(len);
    } else {
        putbytes(bytes, len);
    }
}

void bamoutput::putbam(bamio *src) {
    int64_t size = src->bamsize();
    // Fast path: the source writes straight into the buffer. Indexing needs the record's fields
    // before a buffer is chosen, so it goes through _scratch, which doubles from 4096 until the
    // record fits (10000 bytes take 16384).
    if (!indexing() && size > 0 && size <= _cur->space()) {
        src->getbam(_cur->data + _cur->length);
        _cur->length += static_cast<int32_t>(size);
        return;
    }
    if (static_cast<int64_t>(_scratch.size()) < size) {
        size_t n = _scratch.size();
        while (static_cast<int64_t>(n) < size) n *= 2;
        _scratch.resize(n);
    }
    src->getbam(_scratch.data());
    putrec(_scratch.data());
}

void bamoutput::finish() {
    if (_cur->length > 0) nextbuffer();
    teskbgzf::finish();
}

void bamoutput::close() {
    // Makes a second close, or a close without open, do nothing.
    if (!_cur) return;
    // An empty buffer goes back unused instead of being submitted as a block.
    if (_cur->length == 0) putinput(_cur);
    else submit(_cur);
    _cur = nullptr;
    // Pending work has to end before the base class closes the output.
    poolWaitAll();
    teskbgzf::close();
}
