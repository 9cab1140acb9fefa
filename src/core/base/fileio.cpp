/*
 * Reads input ahead on a one-worker pool while the consumer works on the previous block. Two
 * buffers circulate: the job takes an empty one, fills it and queues it as full, and the consumer
 * gives it back when it asks for the next. An end marker on the full queue says that no data
 * follows; a null on the empty queue tells the job to stop. Compressed text chains two such
 * readers, the raw one feeding the decompressing one, and lineReader joins the pieces into lines.
 * Closing must end the job first, because the job uses the buffers, the descriptor and the source.
 */
#include "core/base/fileio.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/fatal.h"

namespace {

constexpr size_t kReaderStack = 131072;

// Distinct addresses for the end markers; never dereferenced.
char g_endMarker;
char g_bigEndMarker;

bigBufIO::bigBuf_t *bigBufEnd() { return reinterpret_cast<bigBufIO::bigBuf_t *>(&g_bigEndMarker); }

// Reads until n bytes arrived or the input ended. EINTR is retried; any other
// read error ends the program, naming the file.
int64_t readFully(int fd, char *dst, int64_t n, const std::string &name) {
    int64_t done = 0;
    while (done < n) {
        // A pipe may deliver less than was asked for, so a short read does not mean the end; only
        // a return of 0 does.
        ssize_t r = ::read(fd, dst + done, static_cast<size_t>(n - done));
        if (r > 0) {
            done += r;
        } else if (r == 0) {
            break;
        } else if (errno != EINTR) {
            teskFatal("Error: Cannot read file '%s': %s.\n", name.c_str(), strerror(errno));
        }
    }
    return done;
}

// Needs the job to have ended: with another thread popping, the queue could run empty between
// count and pop.
template <typename T> void drain(syncQueue<T> &q) {
    while (q.count() > 0) q.pop();
}

}  // namespace

fileBuf_t *fileBufEnd() { return reinterpret_cast<fileBuf_t *>(&g_endMarker); }

const char *bzErrorName(int status) {
    static const char *const names[] = {"OK",           "SEQUENCE_ERROR",   "PARAM_ERROR", "MEM_ERROR",
                                        "DATA_ERROR",   "DATA_ERROR_MAGIC", "IO_ERROR",    "UNEXPECTED_EOF",
                                        "OUTBUFF_FULL", "CONFIG_ERROR"};
    // The table is indexed by the negated status: -5 gives names[5], DATA_ERROR_MAGIC.
    if (status <= 0 && status >= -9) return names[-status];
    return "UNKNOWN_ERROR";
}

// ---------------------------------------------------------------- blockIO

blockIO::blockIO() {
    for (auto &b : _bufs) {
        b = static_cast<fileBuf_t *>(malloc(sizeof(fileBuf_t)));
        if (!b) TESK_ALLOC_FAILURE();
        b->count = 0;
    }
    resetQueues();
    _current = nullptr;
}

blockIO::~blockIO() {
    if (_pool) {
        _empty.push(nullptr);
        _pool->waitAll();
        _pool.reset();
    }
    free(_bufs[0]);
    free(_bufs[1]);
}

void blockIO::resetQueues() {
    drain(_empty);
    drain(_full);
    _empty.push(_bufs[0]);
    _empty.push(_bufs[1]);
    // At the marker next() returns at once; with null it would wait for a buffer that no job is
    // filling.
    _current = fileBufEnd();
    _carrySrc = nullptr;
    _carryLen = 0;
}

// The job may still fill buffers queued ahead of the null before it sees the request. If it has
// already ended by itself, the null stays queued until resetQueues drains it.
void blockIO::close() {
    if (_pool) {
        _empty.push(nullptr);  // stop request
        _pool->waitAll();
        _pool.reset();
    }
    resetQueues();
}

// The old buffer goes back before the wait for the next one, so the pointer from the previous call
// must not be used afterwards. The marker is tested first because it must not enter the empty
// queue, where the job would write into it.
fileBuf_t *blockIO::next() {
    if (_current == fileBufEnd()) return _current;
    if (_current) _empty.push(_current);
    _current = _full.pop();
    return _current;
}

// With count 10 and the last newline at index 6, the carry is 10 - 1 - 6 = 3 bytes and count
// becomes 7. The carried bytes stay in place from data + 7 until moveCarry fetches them. A block
// without a newline keeps its count and goes out as a piece of a longer line.
void blockIO::cutAfterLastLine(fileBuf_t *b) {
    _carryLen = 0;
    _carrySrc = nullptr;
    for (int32_t i = b->count - 1; i >= 0; --i) {
        if (b->data[i] == '\n') {
            _carryLen = b->count - 1 - i;
            if (_carryLen) _carrySrc = b;
            b->count = i + 1;
            return;
        }
    }
}

int32_t blockIO::moveCarry(fileBuf_t *b) {
    int32_t n = _carryLen;
    // The source's count was cut to the end of its last line, so the carry starts exactly there.
    // memmove also permits b to be the source buffer itself.
    if (n) memmove(b->data, _carrySrc->data + _carrySrc->count, static_cast<size_t>(n));
    _carryLen = 0;
    _carrySrc = nullptr;
    return n;
}

void blockIO::startJob() {
    _pool = std::make_unique<TThreadPool>(1, kReaderStack);
    // The worker may start at once, so whatever run() uses must be set before this.
    _pool->submit(this);
}

// ---------------------------------------------------------------- buffIO

buffIO::~buffIO() { close(); }

void buffIO::close() {
    // The job has to end before the descriptor is closed, since it may still be reading from it.
    blockIO::close();
    if (_fd > 0) ::close(_fd);  // standard input stays open
    _fd = -1;
}

int32_t buffIO::readFull(char *dst, int32_t n) { return static_cast<int32_t>(readFully(_fd, dst, n, _name)); }

bool buffIO::open(const std::string &name) {
    if (_fd >= 0) close();
    _current = nullptr;
    _name = name;
    if (name == "-") {
        _fd = 0;
    } else {
        _fd = ::open(name.c_str(), O_RDONLY);
        if (_fd < 0) {
            fprintf(stderr, "Error opening file '%s': %s. \n", name.c_str(), strerror(errno));
            return false;
        }
    }
    fileBuf_t *b = _empty.pop();
    if (!b) return false;
    // The first block is read on the caller's thread, so the format is known when open returns and
    // lineReader can choose a decompressor.
    b->count = readFull(b->data, FILEBUF_SIZE);
    _bzip2 = _gzip = false;
    // Empty input starts no job; the marker is queued here so that the first next() returns it.
    if (b->count == 0) {
        _empty.push(b);
        _full.push(fileBufEnd());
        return true;
    }
    // Input of nine bytes or fewer is taken as text, whatever it begins with.
    if (b->count > 9) {
        const unsigned char *u = reinterpret_cast<const unsigned char *>(b->data);
        _bzip2 = u[0] == 'B' && u[1] == 'Z' && u[2] == 'h';
        _gzip = u[0] == 0x1f && u[1] == 0x8b;
    }
    // Compressed blocks go on uncut, since a newline value inside them marks no line.
    _lineMode = !(_bzip2 || _gzip);
    if (_lineMode) cutAfterLastLine(b);
    _full.push(b);
    startJob();
    return true;
}

void buffIO::run(void *) {
    for (;;) {
        fileBuf_t *b = _empty.pop();
        if (!b) break;
        // The newline before a carry takes one byte itself, so the carry is at most FILEBUF_SIZE -
        // 1 and at least one byte can still be read.
        int32_t carry = moveCarry(b);
        b->count = carry + readFull(b->data + carry, FILEBUF_SIZE - carry);
        // A carry left at the end of the input makes count positive and goes out as the last,
        // unterminated line; the following round finds 0 and stops.
        if (b->count == 0) {
            _empty.push(b);
            break;
        }
        if (_lineMode) cutAfterLastLine(b);
        _full.push(b);
    }
    _full.push(fileBufEnd());
}

// ---------------------------------------------------------------- unpackIO

// The derived destructor has closed the reader; a source never handed over
// goes with the member.
unpackIO::~unpackIO() = default;

const std::string &unpackIO::sourceName() const {
    static const std::string none;
    return _source ? _source->name() : none;
}

bool unpackIO::open(std::unique_ptr<buffIO> source) {
    close();
    _source = std::move(source);
    _lastSource = nullptr;
    _in = nullptr;
    _inLen = 0;
    _streamOpen = false;
    _lineMode = true;
    _current = nullptr;
    initStream();
    startJob();
    return true;
}

// The order matters: the job calls next() on the source and uses the stream, so it ends first,
// then the stream, then the source. The derived destructors call this while their endStream still
// exists.
void unpackIO::close() {
    blockIO::close();
    if (_source) {
        endStream();
        _source->close();
        _source.reset();
    }
}

void unpackIO::run(void *) {
    fileBuf_t *out = _empty.pop();
    if (!out) {
        _full.push(fileBufEnd());
        return;
    }
    int32_t used = 0;
    bool stopped = false;
    for (;;) {
        // Refilling only when the input is used up means that step gets at least one byte. next()
        // also gives the old source buffer back, so _in is invalid until it is set again.
        if (_inLen == 0) {
            _lastSource = _source->next();
            if (_lastSource == fileBufEnd()) break;
            _in = _lastSource->data;
            _inLen = static_cast<uint32_t>(_lastSource->count);
            continue;
        }
        // Set only once a stream has input: a file that ends exactly after a member leaves this
        // false and does not count as truncated.
        _streamOpen = true;
        int32_t produced = 0;
        uint32_t inBefore = _inLen;
        stepResult r = step(out->data + used, FILEBUF_SIZE - used, produced);
        used += produced;
        if (r == STEP_END) {
            // Another member or stream may follow: start afresh on the rest.
            endStream();
            initStream();
            _streamOpen = false;
        } else if (produced == 0 && _inLen == inBefore) {
            // Neither input nor output moved, so the same call would repeat without end.
            teskFatal("Error while unzipping %s : no progress in the compressed data. \n", sourceName().c_str());
        }
        if (used == FILEBUF_SIZE) {
            out->count = used;
            // With used at FILEBUF_SIZE this is the spare last byte of data.
            out->data[used] = 0;
            cutAfterLastLine(out);
            _full.push(out);
            out = _empty.pop();
            if (!out) {
                // After a stop request there is no buffer left to flush, and a half-read stream is
                // not an error.
                stopped = true;
                break;
            }
            used = moveCarry(out);
        }
    }
    if (!stopped) {
        if (_streamOpen) teskFatal("Error while unzipping %s : Possible truncated File. \n", sourceName().c_str());
        if (used == 0) {
            _empty.push(out);
        } else {
            out->count = used;
            out->data[used] = 0;
            _full.push(out);
        }
    }
    _full.push(fileBufEnd());
}

// ---------------------------------------------------------------- gunzip

void gunzip::initStream() {
    // Zeroed allocator fields make zlib use its default allocation functions.
    memset(&_zs, 0, sizeof(_zs));
    _status = inflateInit2(&_zs, 47);  // zlib or gzip header, detected
    if (_status != Z_OK)
        teskFatal("Error in unzip %s : %s. \n", sourceName().c_str(), _zs.msg ? _zs.msg : zError(_status));
}

// run() follows each endStream with initStream, so close() finds one stream to end.
void gunzip::endStream() { inflateEnd(&_zs); }

unpackIO::stepResult gunzip::step(char *out, int32_t outLen, int32_t &produced) {
    _zs.next_in = reinterpret_cast<Bytef *>(_in);
    _zs.avail_in = _inLen;
    _zs.next_out = reinterpret_cast<Bytef *>(out);
    _zs.avail_out = static_cast<uInt>(outLen);
    _status = inflate(&_zs, Z_NO_FLUSH);
    // With outLen 1000 and 200 bytes of space left, 800 were produced.
    produced = outLen - static_cast<int32_t>(_zs.avail_out);
    _in = reinterpret_cast<char *>(_zs.next_in);
    _inLen = _zs.avail_in;
    // Z_NEED_DICT is positive, but no dictionary is supplied here, so it is fatal too.
    if (_status < 0 || _status == Z_NEED_DICT)
        teskFatal("Error in unzip %s : %s. \n", sourceName().c_str(), _zs.msg ? _zs.msg : zError(_status));
    return _status == Z_STREAM_END ? STEP_END : STEP_OK;
}

// ---------------------------------------------------------------- bunzip

void bunzip::initStream() {
    memset(&_bs, 0, sizeof(_bs));
    _status = BZ2_bzDecompressInit(&_bs, 0, 0);
    if (_status != BZ_OK) teskFatal("Error in bunzip %s : %s. \n", sourceName().c_str(), bzErrorName(_status));
}

void bunzip::endStream() { BZ2_bzDecompressEnd(&_bs); }

unpackIO::stepResult bunzip::step(char *out, int32_t outLen, int32_t &produced) {
    _bs.next_in = _in;
    _bs.avail_in = _inLen;
    _bs.next_out = out;
    _bs.avail_out = static_cast<unsigned>(outLen);
    _status = BZ2_bzDecompress(&_bs);
    produced = outLen - static_cast<int32_t>(_bs.avail_out);
    // Bytes behind the end of this stream remain in _in for the next one.
    _in = _bs.next_in;
    _inLen = _bs.avail_in;
    if (_status < 0) teskFatal("Error in bunzip %s : %s. \n", sourceName().c_str(), bzErrorName(_status));
    return _status == BZ_STREAM_END ? STEP_END : STEP_OK;
}

// ---------------------------------------------------------------- lineReader

bool lineReader::openstream(const std::string &name) {
    auto src = std::make_unique<buffIO>();
    if (!src->open(name)) return false;
    if (src->isGzip() || src->isBzip2()) {
        std::unique_ptr<unpackIO> u;
        if (src->isGzip()) u = std::make_unique<gunzip>();
        else u = std::make_unique<bunzip>();
        u->open(std::move(src));
        _reader = std::move(u);
        _compressed = true;
    } else {
        _reader = std::move(src);
        _compressed = false;
    }
    return true;
}

bool lineReader::open(const std::string &name) {
    close();
    _name = name;
    _lines = 0;
    if (!openstream(name)) return false;
    // Waiting for the first buffer here makes eof() correct for an empty file before any getline.
    _current = _reader->next();
    _pos = 0;
    return true;
}

void lineReader::close() {
    if (_reader) {
        _reader->close();
        _reader.reset();
    }
    _current = nullptr;
    _hasPushed = false;
    _pushed.clear();
}

bool lineReader::isfifo() const {
    struct stat st;
    return stat(_name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Holds one line; a second unget before the next getline replaces it.
void lineReader::unget(const std::string &line) {
    _pushed = line;
    _hasPushed = true;
}

void lineReader::advance() {
    _current = _reader->next();
    _pos = 0;
}

// For the input "ab\ncd" the first buffer is cut to "ab\n" and "cd" is carried into the second.
// The first call returns "ab" and advances; the second finds no newline, appends "cd", meets the
// marker and still returns true; the third returns false.
bool lineReader::getline(std::string &out) {
    if (_hasPushed) {
        out.swap(_pushed);
        _pushed.clear();
        _hasPushed = false;
        return true;
    }
    if (!_reader || _current == fileBufEnd()) {
        out.clear();
        return false;
    }
    ++_lines;
    out.clear();
    for (;;) {
        const char *p = _current->data + _pos;
        int32_t n = _current->count - _pos;
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(n)));
        if (nl) {
            out.append(p, static_cast<size_t>(nl - p));
            _pos = static_cast<int32_t>(nl - _current->data) + 1;
            // Taking the next buffer at once makes eof() true right after the last line.
            if (_pos >= _current->count) advance();
            return true;
        }
        // No newline before the buffer's end: the line goes on in the next buffer,
        // or this was the last line of the input, without a newline.
        out.append(p, static_cast<size_t>(n));
        advance();
        if (_current == fileBufEnd()) return true;
    }
}

// ---------------------------------------------------------------- bigBufIO

bool bigBufIO::open(const std::string &name, size_t bufSize) {
    close();
    _name = name;
    int fd = 0;
    if (name != "-") {
        fd = ::open(name.c_str(), O_RDONLY);
        if (fd < 0) {
            fprintf(stderr, "Error opening file '%s': %s. \n", name.c_str(), strerror(errno));
            return false;
        }
    }
    return start(fd, 0, bufSize, nullptr, fd > 0);
}

bool bigBufIO::openfd(int fd, int64_t startOffset, size_t bufSize, pthread_mutex_t *seekLock, const std::string &name) {
    close();
    _name = name;
    if (!start(fd, startOffset, bufSize, seekLock, false)) return false;
    _current = _full.pop();
    _pos = 0;
    return true;
}

bool bigBufIO::start(int fd, int64_t offset, size_t bufSize, pthread_mutex_t *lock, bool ownFd) {
    if (bufSize < 4096) bufSize = 4096;
    // The upper limit keeps a block's length within the int32_t count.
    if (bufSize > (1u << 30)) bufSize = 1u << 30;
    _bufSize = bufSize;
    for (auto &b : _bufs) {
        b.data = static_cast<char *>(malloc(bufSize));
        if (!b.data) TESK_ALLOC_FAILURE();
        b.count = 0;
    }
    drain(_free);
    drain(_full);
    _free.push(&_bufs[0]);
    _free.push(&_bufs[1]);
    _current = nullptr;
    _pos = 0;
    _fd = fd;
    _ownFd = ownFd;
    _offset = _start = offset;
    _seekLock = lock;
    _pool = std::make_unique<TThreadPool>(1, kReaderStack);
    _pool->submit(this);
    return true;
}

void bigBufIO::run(void *) {
    // The factor is 16 to 143, and the size doubles before each read. With 16 and a _bufSize of
    // 1048576 the reads ask for 131072, 262144 and 524288 bytes, then 1048576 each time.
    size_t size = static_cast<size_t>(rand() % 128 + 16) * 4096;
    // A start offset of 0 needs no seek, so pipes can be read as well.
    if (!_seekLock && _start > 0 && lseek(_fd, _start, SEEK_SET) < 0)
        teskFatal("Error seeking file '%s': %s. \n", _name.c_str(), strerror(errno));
    for (;;) {
        size = std::min(size * 2, _bufSize);
        bigBuf_t *b = _free.pop();
        if (!b) break;
        int64_t n;
        if (_seekLock) {
            pthread_mutex_lock(_seekLock);
            // Another reader may have moved the shared file position since the last block, so each
            // block seeks to this reader's own _offset.
            if (lseek(_fd, _offset, SEEK_SET) < 0) {
                int e = errno;
                pthread_mutex_unlock(_seekLock);
                teskFatal("Error seeking file '%s': %s. \n", _name.c_str(), strerror(e));
            }
            n = readFully(_fd, b->data, static_cast<int64_t>(size), _name);
            pthread_mutex_unlock(_seekLock);
        } else {
            n = readFully(_fd, b->data, static_cast<int64_t>(size), _name);
        }
        if (n == 0) {
            _free.push(b);
            break;
        }
        b->count = static_cast<int32_t>(n);
        _offset += n;
        _full.push(b);
    }
    _full.push(bigBufEnd());
}

// A null dst skips the bytes instead of copying them. With 10 bytes left in the block and n = 30,
// the loop takes 10, exchanges the block and takes 20 from the next.
int32_t bigBufIO::read(void *dst, int32_t n) {
    if (n <= 0 || !_pool) return 0;
    if (!_current) {
        _current = _full.pop();
        _pos = 0;
    }
    char *d = static_cast<char *>(dst);
    int32_t done = 0;
    while (done < n && _current != bigBufEnd()) {
        // The block is exchanged only when more bytes are wanted, so a read that stops exactly at
        // its end does not wait.
        if (_pos >= _current->count) {
            _free.push(_current);
            _current = _full.pop();
            _pos = 0;
            continue;
        }
        int32_t take = std::min(n - done, _current->count - _pos);
        if (d) memcpy(d + done, _current->data + _pos, static_cast<size_t>(take));
        done += take;
        _pos += take;
    }
    return done;
}

// Can be repeated: without a pool the stop is skipped, the data pointers are null and _ownFd is
// false.
void bigBufIO::close() {
    if (_pool) {
        _free.push(nullptr);  // stop request
        _pool->waitAll();
        _pool.reset();
    }
    drain(_free);
    drain(_full);
    for (auto &b : _bufs) {
        free(b.data);
        b.data = nullptr;
        b.count = 0;
    }
    _current = nullptr;
    if (_ownFd && _fd > 0) ::close(_fd);
    _ownFd = false;
    _fd = -1;
}
