// Test harness for the BGZF writer with an attached BAM index: copies a BAM file
// (any BGZF compression) record by record into a new BAM file written by
// teskbgzf, collecting the index as it goes.
//   bai_writer_probe in.bam out.bam [level [threads]]
// Writes out.bam and out.bam.bai.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

#include "core/base/bamio.h"
#include "core/base/threads.h"
#include "util/bam_index.h"
#include "util/bgzf.h"

namespace {

// Unpacks a BAM file with zlib and writes the same bytes through teskbgzf, noting for each
// alignment record the buffer and offset where it starts. The header is gathered whole and
// appended first; records follow one by one, each with its index entry pushed on the buffer just
// before its bytes. The index needs the reference count from the header before it is set up, and
// the last buffer is handed over before the pool is waited for and the writer closed. Failed
// checks end the process with status 2.
[[noreturn]] void die(const char *msg) {
    fprintf(stderr, "bai_writer_probe: %s\n", msg);
    exit(2);
}

void readAll(gzFile gz, void *p, size_t n) {
    if (n && gzread(gz, p, static_cast<unsigned>(n)) != static_cast<int>(n)) die("short BAM input");
}

// The top byte is made unsigned before its shift, since moving a set high bit into the sign of an
// int would overflow. The bytes 16, 1, 0, 0 give 16 + 256 = 272.
int32_t le32(const uint8_t *p) {
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

class probeWriter : public teskbgzf {
public:
    bgzfbuffer *cur = nullptr;
    // Appends bytes, carrying on in the next buffer when this one is full (a
    // record may span buffers, as BAM allows).
    void append(const void *p, size_t n) {
        const uint8_t *src = static_cast<const uint8_t *>(p);
        while (n > 0) {
            // Fullness is tested only while bytes are waiting, so an exactly filled buffer stays
            // current. With room for 10 bytes, a 25-byte record puts 10 here and carries on with
            // the other 15 in the next buffer.
            if (cur->length == cur->capacity) {
                submit(cur);
                cur = getinput();
            }
            size_t take = std::min(n, static_cast<size_t>(cur->capacity - cur->length));
            memcpy(cur->data + cur->length, src, take);
            cur->length += static_cast<int32_t>(take);
            src += take;
            n -= take;
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) die("usage: bai_writer_probe in.bam out.bam [level [threads]]");
    int level = argc > 3 ? atoi(argv[3]) : -1;
    int threads = argc > 4 ? atoi(argv[4]) : 4;

    gzFile gz = gzopen(argv[1], "rb");
    if (!gz) die("cannot open input");
    char magic[4];
    readAll(gz, magic, 4);
    if (memcmp(magic, "BAM\1", 4) != 0) die("not BAM");

    std::string header("BAM\1", 4);
    uint8_t w[4];
    readAll(gz, w, 4);
    header.append(reinterpret_cast<char *>(w), 4);
    std::vector<char> text(static_cast<size_t>(le32(w)));
    readAll(gz, text.data(), text.size());
    header.append(text.data(), text.size());
    readAll(gz, w, 4);
    header.append(reinterpret_cast<char *>(w), 4);
    int32_t nref = le32(w);
    for (int32_t r = 0; r < nref; ++r) {
        readAll(gz, w, 4);
        header.append(reinterpret_cast<char *>(w), 4);
        // The 4 extra bytes take the reference length that follows the name.
        std::vector<char> ref(static_cast<size_t>(le32(w)) + 4);
        readAll(gz, ref.data(), ref.size());
        header.append(ref.data(), ref.size());
    }

    poolCreate(static_cast<uint32_t>(threads));
    probeWriter out;
    bam_index idx;
    out.out = fopen(argv[2], "wb");
    if (!out.out) die("cannot create output");
    out.outname = argv[2];
    out.level = level;
    out.threads = threads;
    out.index = &idx;
    if (!idx.open(argv[2])) die("cannot create index");
    idx.init(nref);
    out.allocbuffers();
    out.cur = out.getinput();
    out.append(header.data(), header.size());

    std::vector<uint8_t> rec;
    for (;;) {
        // readAll would not do here, because 0 bytes at this point is the regular end of the
        // input; 1 to 3 bytes mean a cut-off record.
        int got = gzread(gz, w, 4);
        if (got == 0) break;
        if (got != 4) die("short record length");
        int32_t len = le32(w);
        rec.resize(static_cast<size_t>(len) + 4);
        memcpy(rec.data(), w, 4);
        readAll(gz, rec.data() + 4, static_cast<size_t>(len));
        const bamrecord *b = bamrecord::at(rec.data());
        indexrec ir{};
        ir.refid = b->refID();
        ir.pos = b->pos();
        ir.bin = b->bin();
        ir.mapped = (b->flag() & 4) ? 0 : 1;
        // Operations M, D, N, = and X use up reference. From position 100, 10M5I2D20M spans 32, so
        // the inclusive end is 131; with no span the end is the position itself.
        int32_t span = 0;
        for (int k = 0; k < b->nCigar(); ++k) {
            uint32_t op = b->cigar(k);
            switch (op & 15) {
            case 0:
            case 2:
            case 3:
            case 7:
            case 8: span += static_cast<int32_t>(op >> 4); break;
            default: break;
            }
        }
        ir.end = span > 0 ? ir.pos + span - 1 : ir.pos;
        // The entry belongs to the buffer that holds the record's first byte.
        if (out.cur->length == out.cur->capacity) {
            // Without this switch append would put the record in the next buffer while its entry,
            // with an offset equal to the capacity, stayed in this one.
            out.submit(out.cur);
            out.cur = out.getinput();
        }
        ir.offset = out.cur->length;
        out.cur->recs.push_back(ir);
        out.append(rec.data(), rec.size());
    }
    gzclose(gz);
    if (out.cur->length > 0) out.submit(out.cur);
    else out.putinput(out.cur);
    poolWaitAll();
    out.close();
    poolDestroy();
    return 0;
}
