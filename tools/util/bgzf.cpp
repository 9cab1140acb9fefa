#include "util/bgzf.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include "core/base/fatal.h"
#include "core/base/ioretry.h"

const uint8_t teskbgzf::eofBlock[28] = {0x1f, 0x8b, 0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff,
                                        0x06, 0x00, 0x42, 0x43, 0x02, 0x00, 0x1b, 0x00, 0x03, 0x00,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

namespace {

const uint8_t bgzfHeader[18] = {0x1f, 0x8b, 0x08, 0x04, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0, 0, 0};
const uint8_t gzipHeader[10] = {0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0, 0xff};

void putLE32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// One compressor per worker thread, made again only when the level changes.
struct threadCompressor {
    libdeflate_compressor *c = nullptr;
    int level = -100;
    ~threadCompressor() {
        if (c) libdeflate_free_compressor(c);
    }
    // Levels are on zlib's scale (0 stored, 1 fastest, 9 smallest, -1 the
    // default 6), spread over the engine's twelve levels so that each gives at
    // least zlib's ratio.
    libdeflate_compressor *get(int lvl) {
        static const int engineLevel[10] = {0, 1, 2, 3, 5, 6, 7, 8, 10, 12};
        int want = engineLevel[lvl < 0 || lvl > 9 ? 6 : lvl];
        if (!c || level != want) {
            if (c) libdeflate_free_compressor(c);
            c = libdeflate_alloc_compressor(want);
            if (!c) TESK_ALLOC_FAILURE();
            level = want;
        }
        return c;
    }
};
thread_local threadCompressor tlsCompressor;

// Parses a whole decimal number; false for empty text, trailing characters or overflow.
bool parseInt(const char *s, long &v) {
    if (!s || !*s) return false;
    char *end = nullptr;
    errno = 0;
    v = strtol(s, &end, 10);
    return errno == 0 && end && *end == '\0';
}

}  // namespace

// ---------------------------------------------------------------- teskbgzf

teskbgzf::teskbgzf() {
    pthread_mutex_init(&_wlock, nullptr);
    pthread_cond_init(&_wcond, nullptr);
}

teskbgzf::~teskbgzf() {
    pthread_cond_destroy(&_wcond);
    pthread_mutex_destroy(&_wlock);
}

void teskbgzf::allocbuffers() {
    _nextNumber = 0;
    _nextWrite = 0;
    const int32_t bb = blockBytes();
    for (int32_t t = 0; t < threads; ++t) {
        for (int k = 0; k < 2; ++k) {
            _all.push_back(std::make_unique<bgzfbuffer>(bb));
            _freeOut.push(_all.back().get());
        }
        for (int k = 0; k < 2; ++k) {
            // At level 0 the data is stored; leave room for the block overhead so
            // that one input buffer always fits one block.
            _all.push_back(std::make_unique<bgzfbuffer>(level == 0 ? bb - 50 : bb));
            _freeIn.push(_all.back().get());
        }
    }
}

bgzfbuffer *teskbgzf::getinput() {
    bgzfbuffer *in = _freeIn.pop();
    in->recs.clear();
    in->length = 0;
    in->rdpos = 0;
    return in;
}

void teskbgzf::putinput(bgzfbuffer *in) {
    if (in) _freeIn.push(in);
}

void teskbgzf::submit(bgzfbuffer *in) {
    // A buffer without data takes no block number, so the write order has no gap.
    if (in->length < 0) {
        putinput(in);
        return;
    }
    in->block = _nextNumber++;
    bgzfworker *job = new bgzfworker(this, in);
    if (poolGlobal()) {
        poolSubmit(job, nullptr, true);
    } else {
        job->run(nullptr);
        delete job;
    }
}

void teskbgzf::writeFailed(int err) {
    teskFatal("Error writing BAM file '%s' : %s, aborting!\n", outname.c_str(), strerror(err ? err : EIO));
}

int64_t teskbgzf::tell() {
    // Blocks go to the descriptor itself (stdio holds none of them), so its
    // offset is the position; a pipe has none and the count written serves.
    if (out) {
        off_t p = lseek(fileno(out), 0, SEEK_CUR);
        if (p >= 0) return static_cast<int64_t>(p);
    }
    return _lastPos;
}

void teskbgzf::writeblock(bgzfbuffer *o) {
    pthread_mutex_lock(&_wlock);
    if (o->block != _nextWrite) {
        _blockmap[o->block] = o;
        pthread_mutex_unlock(&_wlock);
        return;
    }
    for (;;) {
        pthread_mutex_unlock(&_wlock);

        // Only the holder of the due block gets here, so writes and index
        // updates run one at a time in block order.
        bgzfbuffer *in = o->input();
        const bool indexing = index && index->isopen() && in && !in->recs.empty();
        int64_t before = indexing ? tell() : 0;
        // Straight to the descriptor with the full-disk retry: a stdio buffer
        // would keep bytes whose write can fail later, at a flush or close
        // that nothing retries.
        if (o->length > 0 && !retryWrite(fileno(out), o->data, static_cast<size_t>(o->length))) writeFailed(errno);
        _lastPos += o->length;
        if (indexing) {
            // Each BGZF block of the buffer gets the records whose first byte it holds.
            const indexrec *r = in->recs.data();
            const indexrec *rend = r + in->recs.size();
            for (size_t b = 0; b < o->blocks.size(); ++b) {
                int32_t upto = b + 1 < o->blocks.size() ? o->blocks[b + 1].second : INT32_MAX;
                int32_t endpos = b + 1 < o->blocks.size() ? o->blocks[b + 1].first : o->length;
                const indexrec *first = r;
                while (r < rend && r->offset < upto) ++r;
                if (r > first)
                    index->addblock(static_cast<uint64_t>(before + o->blocks[b].first),
                                    static_cast<uint64_t>(before + endpos), first, static_cast<size_t>(r - first),
                                    o->blocks[b].second);
            }
        }

        pthread_mutex_lock(&_wlock);
        _blockmap.erase(o->block);
        ++_nextWrite;
        if (in) {
            in->length = 0;
            _freeIn.push(in);
        }
        o->partner = nullptr;
        _freeOut.push(o);
        auto it = _blockmap.begin();
        if (it == _blockmap.end() || it->first != _nextWrite) break;
        o = it->second;
    }
    pthread_cond_broadcast(&_wcond);
    pthread_mutex_unlock(&_wlock);
}

void teskbgzf::waitAllWritten() {
    pthread_mutex_lock(&_wlock);
    while (_nextWrite < _nextNumber) pthread_cond_wait(&_wcond, &_wlock);
    pthread_mutex_unlock(&_wlock);
}

void teskbgzf::finish() {
    waitAllWritten();
    if (index && index->isopen()) index->close(static_cast<uint64_t>(tell()) << 16);
    // gzip members get no end-of-file block, except when there is no member at
    // all: an empty file would not be gzip, the empty BGZF block is.
    if (bgzfMode() || _nextNumber == 0) {
        bgzfbuffer *o = _freeOut.pop();
        o->partner = nullptr;
        o->blocks.clear();
        memcpy(o->data, eofBlock, sizeof eofBlock);
        o->length = sizeof eofBlock;
        o->block = _nextNumber++;
        writeblock(o);
        waitAllWritten();
    }
}

void teskbgzf::close() {
    finish();
    if (out) {
        if (fflush(out) != 0 || ferror(out)) writeFailed(errno);
        if (out != stdout) {
            _lastPos = tell();
            FILE *f = out;
            out = nullptr;
            if (fclose(f) != 0) writeFailed(errno);
        }
    }
    if (index && index->isopen()) {
        fprintf(stderr, "# Saving BAM index.\n");
        index->save();
    }
    // Release the idle buffers now; any still held elsewhere go with the destructor.
    auto drain = [this](syncQueue<bgzfbuffer *> &q) {
        while (q.count() > 0) {
            bgzfbuffer *b = q.pop();
            std::erase_if(_all, [b](const std::unique_ptr<bgzfbuffer> &p) { return p.get() == b; });
        }
    };
    drain(_freeOut);
    drain(_freeIn);
}

int teskbgzf::usage() {
    printf(
        "\nUsage:   teskutil bgzf [options] \n\nDescription:    Multi-threaded gzip, BAM & Tabix compatible file "
        "compressor.\n    stdin is compressed to stdout\n\nOptions:\n    -c 9        Sets the number of threads. "
        "Defaults to number of cores \n                on the server.\n    -b 99       Sets the block size in "
        "kilobytes, defaults to 64K bytes.\n                If set <=64K then files are compatible with tabix and "
        "BAM\n                specifications. \n                Above 64K may be useful for fast general purpose "
        "compression.\n    -[1-9]      Set compression level in range 1-9, otherwise default as per zlib.\n\n");
    return -1;
}

int teskbgzf::main(const char * /*progname*/, int argc, char **argv) {
    constexpr long maxThreads = 1024;
    level = -1;
    blocksize = 64;
    threads = cpuCount();
    if (threads < 1) threads = 1;

    optind = 1;
    int c;
    long v;
    while ((c = getopt(argc, argv, "c:t:b:123456789")) != -1) {
        switch (c) {
        case 'c':
        case 't':
            if (!parseInt(optarg, v) || v < 1 || v > maxThreads) {
                fprintf(stderr, "teskutil: Error: bgzf thread count must be between 1 and %ld, not '%s'\n", maxThreads,
                        optarg);
                return -1;
            }
            threads = static_cast<int32_t>(v);
            break;
        case 'b':
            if (!parseInt(optarg, v) || v < 1 || v > MAX_BLOCK_KB) {
                fprintf(stderr, "teskutil: Error: bgzf block size must be between 1 and %d KiB, not '%s'\n",
                        MAX_BLOCK_KB, optarg);
                return -1;
            }
            blocksize = static_cast<int32_t>(v);
            break;
        default:
            if (c >= '1' && c <= '9') {
                level = c - '0';
                break;
            }
            return usage();
        }
    }
    if (optind < argc) {
        fprintf(stderr, "teskutil: Error: bgzf reads standard input only; unexpected argument '%s'\n", argv[optind]);
        return -1;
    }

    gzFile gz = gzdopen(0, "rb");
    if (!gz) teskFatal("teskutil: Error: cannot read standard input: %s\n", strerror(errno));
    gzbuffer(gz, 1 << 18);

    poolCreate(static_cast<uint32_t>(threads));
    allocbuffers();
    for (;;) {
        bgzfbuffer *in = getinput();
        int n = gzread(gz, in->data, static_cast<unsigned>(in->capacity));
        if (n < 1) {
            putinput(in);
            break;
        }
        in->length = n;
        submit(in);
    }
    int err = Z_OK;
    const char *msg = gzerror(gz, &err);
    if (err != Z_OK && err != Z_STREAM_END) {
        // Whatever was compressed so far must not pass for the whole input: no
        // end-of-file block, status 255.
        fprintf(stderr, "teskutil: Error: bgzf input is corrupt or truncated: %s\n",
                err == Z_ERRNO ? strerror(errno) : msg);
        poolWaitAll();
        poolDestroy();
        gzclose(gz);
        fflush(stdout);
        return -1;
    }
    close();
    poolWaitAll();
    poolDestroy();
    gzclose(gz);
    return 0;
}

// ---------------------------------------------------------------- bgzfworker

bgzfworker::bgzfworker(teskbgzf *owner, bgzfbuffer *in) : _owner(owner), _in(in) {
    if (owner->bgzfMode()) {
        memcpy(_header, bgzfHeader, 18);
        _hlen = 18;
    } else {
        memcpy(_header, gzipHeader, 10);
        _hlen = 10;
    }
}

void bgzfworker::run(void *) {
    _out = _owner->_freeOut.pop();
    _in->rdpos = 0;
    _out->length = 0;
    _out->partner = _in;
    _out->block = _in->block;
    _out->blocks.clear();
    do {
        deflatebuffer(_in, _out);
    } while (_in->rdpos < _in->length);
    bgzfbuffer *o = _out;
    _out = nullptr;
    _in = nullptr;
    _owner->writeblock(o);
}

void bgzfworker::deflatebuffer(bgzfbuffer *in, bgzfbuffer *out) {
    libdeflate_compressor *comp = tlsCompressor.get(_owner->level);
    const uint8_t *src = in->data + in->rdpos;
    size_t remaining = static_cast<size_t>(in->length - in->rdpos);
    size_t packed = 0;

    if (_owner->bgzfMode()) {
        // A block never exceeds the block size; when the data does not fit, try
        // half as much until it does and leave the rest for the next block.
        const int32_t bb = _owner->blockBytes();
        if (out->space() < bb) out->resize(out->length + bb);
        const size_t room = static_cast<size_t>(bb - _hlen - 8);
        for (;;) {
            packed = libdeflate_deflate_compress(comp, src, remaining, out->data + out->length + _hlen, room);
            if (packed > 0) break;
            if (remaining == 0) teskFatal("deflate overflow\n");
            remaining /= 2;
        }
    } else {
        // One gzip member per buffer, with room for the worst case.
        size_t need = static_cast<size_t>(out->length) + _hlen + 8 + libdeflate_deflate_compress_bound(comp, remaining);
        if (need > static_cast<size_t>(INT32_MAX)) teskFatal("deflate overflow\n");
        if (need > static_cast<size_t>(out->capacity)) out->resize(static_cast<int32_t>(need));
        packed = libdeflate_deflate_compress(comp, src, remaining, out->data + out->length + _hlen,
                                             static_cast<size_t>(out->space() - _hlen - 8));
        if (packed == 0) teskFatal("deflate overflow\n");
    }

    out->blocks.emplace_back(out->length, in->rdpos);
    if (_hlen == 18) {
        uint32_t bsize = static_cast<uint32_t>(packed + _hlen + 7);
        _header[16] = static_cast<uint8_t>(bsize);
        _header[17] = static_cast<uint8_t>(bsize >> 8);
    }
    memcpy(out->data + out->length, _header, static_cast<size_t>(_hlen));
    out->length += _hlen + static_cast<int32_t>(packed);
    if (out->length + 8 > out->capacity) teskFatal("deflate overflow\n");
    putLE32(out->data + out->length, libdeflate_crc32(0, src, remaining));
    putLE32(out->data + out->length + 4, static_cast<uint32_t>(remaining));
    out->length += 8;
    in->rdpos += static_cast<int32_t>(remaining);
}
