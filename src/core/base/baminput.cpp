/*
 * Reads a BAM file as a stream of records while its compressed blocks are inflated in parallel.
 * One reader thread cuts the file into numbered blocks and hands them to a fixed set of inflators;
 * finished blocks wait in a map under a mutex, and the consumer takes them in file order and
 * returns used inflators to the free queue. On top of that byte stream, baminput parses header
 * text, reference list and records, which must be consumed in that order. nextid shows the next
 * record's key without advancing; getbam consumes the record.
 */
#include "core/base/baminput.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "core/base/fatal.h"

namespace {

constexpr size_t kReaderStack = 131072;
// Large lengths are read in pieces of this size, the buffer growing only as the
// bytes arrive, so a corrupt length cannot cause a huge allocation.
constexpr int64_t kPiece = 16 << 20;

const uint8_t kHeaderTemplate[18] = {0x1f, 0x8b, 0x08, 0x04, 0,   0,    0,    0, 0,
                                     0xff, 0x06, 0x00, 'B',  'C', 0x02, 0x00, 0, 0};
// 1 marks a byte that must equal the template. The others may differ from block to block; the last
// two hold the block size.
const uint8_t kHeaderMask[18] = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0};
const uint8_t kEofBlock[28] = {0x1f, 0x8b, 0x08, 0x04, 0,    0, 0, 0, 0, 0xff, 0x06, 0x00, 0x42, 0x43,
                               0x02, 0x00, 0x1b, 0x00, 0x03, 0, 0, 0, 0, 0,    0,    0,    0,    0};

uint32_t le32(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

}  // namespace

// ---------------------------------------------------------------- inflator

void inflator::run(void *) {
    const char *name = owner->name().c_str();
    int32_t number = deflated.block;
    z_stream zs;
    memset(&zs, 0, sizeof(zs));
    // Negative window bits select raw deflate: zlib then neither expects a gzip header nor checks
    // the trailer, so the code skips the header and verifies the CRC itself.
    if (inflateInit2(&zs, -15) != Z_OK) teskFatal("Error: inflateInit2 failed on %s block %d.\n", name, number);
    zs.next_in = deflated.data + 18;
    // 18 header bytes and 8 trailer bytes (CRC32, ISIZE) are not deflate data: a block of 28 bytes
    // leaves 2.
    zs.avail_in = static_cast<uInt>(deflated.length - 26);
    inflated.length = 0;
    for (;;) {
        // Recomputed on each pass because resize may move the buffer; it must keep the bytes
        // written so far, since inflation goes on behind them.
        zs.next_out = inflated.data + inflated.length;
        zs.avail_out = static_cast<uInt>(inflated.capacity - inflated.length);
        int st = inflate(&zs, Z_SYNC_FLUSH);
        inflated.length = static_cast<int32_t>(zs.total_out);
        if (st == Z_STREAM_END) break;
        // The output is full but the stream has not ended, so the buffer doubles and inflation
        // resumes. The limit keeps the doubled size within int32_t.
        if (zs.avail_out == 0 && (st == Z_OK || st == Z_BUF_ERROR)) {
            if (inflated.capacity > (INT32_MAX - 64) / 2)
                teskFatal("Error: inflate failed on %s block %d.\n", name, number);
            inflated.resize(inflated.capacity * 2);
            continue;
        }
        // Z_OK with input left is progress. If the input is used up without a stream end, the
        // block is cut short and the run ends.
        if (st == Z_OK && zs.avail_in > 0) continue;
        inflateEnd(&zs);
        teskFatal("Error: inflate failed on %s block %d.\n", name, number);
    }
    if (inflateEnd(&zs) != Z_OK) teskFatal("Error: inflateEnd failed on %s block %d.\n", name, number);
    inflated.rdpos = 0;
    uint32_t crc = static_cast<uint32_t>(crc32(0L, inflated.data, static_cast<uInt>(inflated.length)));
    if (crc != le32(deflated.data + deflated.length - 8))
        teskFatal("Error: CRC error on inflated data for %s block %d.\n", name, number);
    // Must be the last step: once filed, the block may be consumed and the inflator handed out
    // again for another one.
    owner->fileBlock(this);
}

// ---------------------------------------------------------------- bgzfreader

bgzfreader::bgzfreader() {
    pthread_mutex_init(&_mapMutex, nullptr);
    pthread_cond_init(&_mapCond, nullptr);
}

bgzfreader::~bgzfreader() {
    close();
    pthread_cond_destroy(&_mapCond);
    pthread_mutex_destroy(&_mapMutex);
}

bool bgzfreader::open(const std::string &name, size_t bufSize, int nInflators, int fd, int64_t offset,
                      pthread_mutex_t *seekLock) {
    _name = name;
    _stream = nullptr;
    int useFd = fd;
    // fd 0 stands for no descriptor given, so the file is opened by name unless the name means
    // standard input. For a caller's descriptor _stream stays null, and close then has no stream
    // to close.
    if (fd == 0 && name != "-" && name != "/dev/stdin") {
        _stream = fopen(name.c_str(), "rb");
        if (!_stream) teskFatal("Error opening %s - %s\n", name.c_str(), strerror(errno));
        useFd = fileno(_stream);
    }
    _stop = false;
    _src.openfd(useFd, offset, bufSize, seekLock, name);
    _coffset = offset;
    _blockCount = 0;
    _cur = nullptr;
    for (int i = 0; i < std::max(nInflators, 1); ++i) {
        _all.push_back(std::make_unique<inflator>(this));
        _free.push(_all.back().get());
    }
    return true;
}

void bgzfreader::fileBlock(inflator *in) {
    pthread_mutex_lock(&_mapMutex);
    _done.emplace(in->deflated.block, in);
    pthread_cond_broadcast(&_mapCond);
    pthread_mutex_unlock(&_mapMutex);
}

inflator *bgzfreader::takeBlock(int32_t number) {
    // Waits until the lowest filed number is the wanted one: with 3 and 4 already filed, a caller
    // asking for 2 sleeps on. It suits one consumer asking for consecutive numbers, and must not
    // be asked past the end block, the last one filed.
    pthread_mutex_lock(&_mapMutex);
    while (_done.empty() || _done.begin()->first != number) pthread_cond_wait(&_mapCond, &_mapMutex);
    inflator *in = _done.begin()->second;
    _done.erase(_done.begin());
    pthread_mutex_unlock(&_mapMutex);
    return in;
}

void bgzfreader::run(void *) {
    const char *name = _name.c_str();
    for (;;) {
        // Taking the inflator first limits how far reading runs ahead of the consumer. A null
        // entry comes from requestStop and ends the wait.
        inflator *in = _free.pop();
        if (!in || _stop) {
            if (in) _free.push(in);
            return;
        }
        bbuffer &d = in->deflated;
        d.block = _blockCount++;
        in->endBlock = false;
        int32_t got = _src.read(d.data, 18);
        // The file ended at a block boundary without its EOF block. That is reported but not
        // fatal, and an end block is filed because the consumer would otherwise wait forever.
        if (got == 0) {
            fprintf(stderr, "Error: No EOF block on %s, possibly truncated file.\n", name);
            in->inflated.length = 0;
            in->inflated.rdpos = 0;
            in->endBlock = true;
            fileBlock(in);
            return;
        }
        if (got != 18)
            teskFatal("Error: Failed to read block header on %s block # %d. Expected %d bytes, read %d bytes.\n", name,
                      d.block + 1, 18, got);
        _coffset += 18;
        for (int i = 0; i < 18; ++i)
            if (kHeaderMask[i] && d.data[i] != kHeaderTemplate[i])
                teskFatal("Error: Invalid block header on %s block # %d.\n", name, d.block + 1);
        // The field holds the block's length minus one, low byte first: 0x1b 0x00 gives 27, a
        // block of 28 bytes, of which 10 are still to be read.
        int32_t bsize = d.data[16] | (d.data[17] << 8);
        // The smallest block: header, an empty deflate stream, CRC32 and ISIZE.
        if (bsize < 25) teskFatal("Error: Invalid block header on %s block # %d.\n", name, d.block + 1);
        TESK_ABORT_UNLESS(bsize + 1 <= d.capacity && "blksize <= in->deflated->size");
        int32_t more = bsize - 17;
        got = _src.read(d.data + 18, more);
        if (got != more)
            teskFatal("Error: Failed to read block data on %s block %d. Expected %d bytes, read %d bytes\n", name,
                      d.block + 1, bsize + 1, got + 18);
        _coffset += more;
        d.length = bsize + 1;
        if (bsize == 27 && memcmp(d.data, kEofBlock, 28) == 0) {
            in->inflated.length = 0;
            in->inflated.rdpos = 0;
            in->endBlock = true;
            fileBlock(in);
            return;
        }
        // The job reads d.length and d.block, so both are set before this. Without a global pool
        // the block is inflated on this thread.
        if (poolGlobal()) poolSubmit(in);
        else in->run(nullptr);
    }
}

int32_t bgzfreader::read(void *dst, int32_t n) {
    if (n <= 0) return 0;
    if (!_cur) _cur = takeBlock(0);
    char *d = static_cast<char *>(dst);
    int32_t done = 0;
    for (;;) {
        // The end block stays current, so further reads return 0 rather than wait for a block that
        // will not come.
        if (_cur->endBlock) return done;
        bbuffer &b = _cur->inflated;
        // A request may span blocks: for 100 bytes with 30 left, 30 are copied here and 70 come
        // from the blocks after. A null dst skips the bytes.
        int32_t take = std::min(n - done, b.length - b.rdpos);
        if (take > 0) {
            if (d) memcpy(d + done, b.data + b.rdpos, static_cast<size_t>(take));
            done += take;
            b.rdpos += take;
        }
        if (done == n) return done;
        // This block is used up (an empty data block included): on to the next.
        int32_t next = _cur->deflated.block + 1;
        // next is computed first, since after the push the reader thread may reuse the inflator
        // and give it another number.
        _free.push(_cur);
        _cur = takeBlock(next);
    }
}

// n is an absolute position in block 0, so this belongs before the first read. n equal to the
// block's length is accepted, and the next read then starts in the following block.
bool bgzfreader::skipInFirstBlock(int32_t n) {
    if (!_cur) _cur = takeBlock(0);
    if (_cur->endBlock) return n == 0;
    if (n > _cur->inflated.length) return false;
    _cur->inflated.rdpos = n;
    return true;
}

void bgzfreader::requestStop() {
    // The flag goes first, so that the reader sees it when the null entry wakes it from an empty
    // queue.
    _stop = true;
    _free.push(nullptr);
}

void bgzfreader::close() {
    // run must have returned by now, or it could still submit jobs. Waiting comes before clearing
    // because the jobs write into the inflators being freed.
    for (auto &in : _all) poolWaitJob(in.get());
    _all.clear();
    _done.clear();
    while (_free.count() > 0) _free.pop();
    _cur = nullptr;
    _src.close();
    if (_stream) fclose(_stream);
    _stream = nullptr;
}

// ---------------------------------------------------------------- baminput

baminput::baminput() {
    // Fixed part and data share one allocation, so _rec can be handed out as a complete record.
    _rec = static_cast<char *>(malloc(bamrecord::FIXED + static_cast<size_t>(_dataCap)));
    if (!_rec) teskAllocFailure("baminput", "baminput", 44);
    memset(_rec, 0, bamrecord::FIXED);
    _data = _rec + bamrecord::FIXED;
}

baminput::~baminput() {
    close();
    free(_rec);
}

// Callers pass r after the variable data has been loaded, because the read name lies there;
// nextid, which has just the fixed part, passes none.
void baminput::malformed(const char *why, const bamrecord *r) const {
    // Name the read when its name itself is sound.
    if (r && !r->checkFixed() && r->qname()[r->lReadName() - 1] == 0)
        teskFatal("Error: Malformed BAM record '%s' in %s: %s.\n", r->qname(), _name.c_str(), why);
    teskFatal("Error: Malformed BAM record in %s: %s.\n", _name.c_str(), why);
}

void baminput::start(const std::string &name, size_t bufSize, int nInflators, int fd, int64_t offset,
                     pthread_mutex_t *seekLock) {
    close();
    // The block reader runs for the whole input and may wait for a free inflator, so it has its
    // own thread instead of holding a worker of the shared pool.
    _pool = std::make_unique<TThreadPool>(1, kReaderStack);
    _name = name;
    _reader.open(name, bufSize, nInflators, fd, offset, seekLock);
    _pool->submit(&_reader);
    _open = true;
    _hdrLen = 0;
    _hdrCursor = 0;
    _consumed = true;
    _loaded = false;
}

bool baminput::openAt(const std::string &name, uint64_t voffset, size_t bufSize, int nInflators) {
    // The upper 48 bits are the block's file offset and the low 16 the position inside it:
    // 0x12340010 starts at byte 0x10 of the block at 0x1234.
    start(name, bufSize, nInflators, 0, int64_t(voffset >> 16), nullptr);
    if (!_reader.skipInFirstBlock(int32_t(voffset & 0xffff)))
        teskFatal("Error: offset %llu lies outside its block in '%s'.\n", static_cast<unsigned long long>(voffset),
                  name.c_str());
    return true;
}

bool baminput::open(const std::string &name, size_t bufSize, int nInflators, int fd, int64_t offset,
                    pthread_mutex_t *seekLock) {
    start(name, bufSize, nInflators, fd, offset, seekLock);
    if (offset == 0) {
        char magic[4];
        if (_reader.read(magic, 4) != 4 || memcmp(magic, "BAM\1", 4) != 0)
            teskFatal("Error opening '%s' No BAM Magic String!\n", name.c_str());
        int32_t ltext = getint();
        if (ltext < 0) teskFatal("Error: Invalid BAM header text length %d in '%s'.\n", ltext, name.c_str());
        if (ltext > 0) {
            int r = readPieces(ltext, _hdr);
            if (r == PIECES_NO_MEMORY)
                teskFatal("Error: Memory Allocation failure at %s:%s:%d while opening '%s'\n", "baminput", "open", 74,
                          name.c_str());
            if (r == PIECES_SHORT) teskFatal("Error reading BAM header of '%s'.", name.c_str());
            _hdr[ltext] = 0;
            // The text ends at its first NUL (some writers pad it with NULs).
            _hdrLen = static_cast<int32_t>(strlen(_hdr));
            // Each line becomes a string of its own for nexthdr, while _hdrLen still spans the
            // whole text.
            for (int32_t i = 0; i < _hdrLen; ++i)
                if (_hdr[i] == '\n') _hdr[i] = 0;
        }
    }
    return true;
}

int baminput::readPieces(int64_t n, char *&out) {
    char *buf = nullptr;
    int64_t cap = 0, have = 0;
    while (have < n) {
        int64_t piece = std::min<int64_t>(n - have, kPiece);
        if (have + piece + 1 > cap) {
            // Doubling, capped at n + 1 to leave room for the caller's NUL: for 40 MB the capacity
            // goes from 16 MB + 1 to 32 MB + 2 and then 40 MB + 1.
            cap = std::min<int64_t>(std::max(cap * 2, have + piece + 1), n + 1);
            char *p = static_cast<char *>(realloc(buf, static_cast<size_t>(cap)));
            if (!p) {
                free(buf);
                return PIECES_NO_MEMORY;
            }
            buf = p;
        }
        int32_t got = _reader.read(buf + have, static_cast<int32_t>(piece));
        have += got;
        if (got < piece) {
            free(buf);
            return PIECES_SHORT;
        }
    }
    out = buf;
    return PIECES_OK;
}

void baminput::close() {
    if (!_open) return;
    // Stop the block reader where it is, wait for it and for its inflate jobs.
    _reader.requestStop();
    // The reader thread has to finish before _reader.close frees the inflators it works on.
    _pool->waitAll();
    _pool.reset();
    _reader.close();
    free(_hdr);
    _hdr = nullptr;
    _hdrLen = _hdrCursor = 0;
    _consumed = true;
    _loaded = false;
    _open = false;
}

const char *baminput::nexthdr() {
    if (!_hdr || _hdrCursor >= _hdrLen) return nullptr;
    const char *line = _hdr + _hdrCursor;
    _hdrCursor += static_cast<int32_t>(strlen(line)) + 1;
    return line;
}

bool baminput::issorted(bool byName) {
    if (!_hdr || _hdrLen == 0 || strncmp(_hdr, "@HD", 3) != 0) return false;
    // Line breaks in the text are NULs by now, so the scan ends with the first line.
    for (const char *p = _hdr + 1; *p; ++p) {
        if (*p != '\t') continue;
        if (byName ? strncmp(p + 1, "SO:queryname", 13) == 0 : strncmp(p + 1, "SO:coordinate", 13) == 0) return true;
    }
    return false;
}

int32_t baminput::getint() {
    int32_t v;
    if (_reader.read(&v, 4) != 4) teskFatal("Error processing file %s. getint()\n", _name.c_str());
    return v;
}

int32_t baminput::getnref() {
    int32_t n = getint();
    if (n < 0) teskFatal("Error: Invalid reference count %d in '%s'.\n", n, _name.c_str());
    return n;
}

void baminput::nextSQ(bamSQ &sq) {
    int32_t l;
    if (_reader.read(&l, 4) != 4) teskFatal(" Error on '%s' while processing @SQ records.", _name.c_str());
    if (l < 1) teskFatal("Error: Invalid reference name length %d in '%s'.\n", l, _name.c_str());
    char *name = nullptr;
    int r = readPieces(l, name);
    if (r == PIECES_NO_MEMORY) teskAllocFailure("baminput", "nextSQ", 107);
    if (r == PIECES_SHORT) teskFatal(" Error on '%s' while processing @SQ records.", _name.c_str());
    name[l] = 0;
    sq.name = name;
    sq.l_name = l;
    if (_reader.read(&sq.l_ref, 4) != 4) teskFatal(" Error on '%s' while processing @SQ records.", _name.c_str());
    if (sq.l_ref < 0) teskFatal("Error: Invalid reference length %d in '%s'.\n", sq.l_ref, _name.c_str());
}

void baminput::skipSQ() {
    // Reads the reference count itself, so it replaces getnref and the nextSQ calls rather than
    // following them.
    int32_t n = getnref();
    for (int32_t i = 0; i < n; ++i) {
        int32_t l, lref;
        if (_reader.read(&l, 4) != 4) teskFatal(" Error on '%s' while processing @SQ records.", _name.c_str());
        if (l < 1) teskFatal("Error: Invalid reference name length %d in '%s'.\n", l, _name.c_str());
        if (_reader.read(nullptr, l) != l || _reader.read(&lref, 4) != 4)
            teskFatal(" Error on '%s' while processing @SQ records.", _name.c_str());
        if (lref < 0) teskFatal("Error: Invalid reference length %d in '%s'.\n", lref, _name.c_str());
    }
}

const bamkey *baminput::nextid() {
    if (!_open) return &BAM_END_KEY;
    // Reads just the fixed part, enough for the key; the data stays in the stream until loadData
    // or getbam. Zero bytes mean a regular end, a partial read ends the run.
    if (_consumed) {
        _loaded = false;
        int32_t got = _reader.read(_rec, bamrecord::FIXED);
        if (got == 0) return &BAM_END_KEY;
        if (got != bamrecord::FIXED) teskFatal("Error processing file %s. nextid()\n", _name.c_str());
        const bamrecord *r = bamrecord::at(_rec);
        if (const char *why = r->checkFixed()) malformed(why);
        _key = bamkey{r->refID(), r->pos()};
        _consumed = false;
        return &_key;
    }
    return _reader.eof() ? &BAM_END_KEY : &_key;
}

void baminput::growData(int64_t n) {
    if (n <= _dataCap) return;
    if (n > INT32_MAX - 64) n = INT32_MAX - 64;
    // realloc may move the record, so pointers from getbam or qname do not survive this call.
    char *p = static_cast<char *>(realloc(_rec, bamrecord::FIXED + static_cast<size_t>(n)));
    if (!p) teskAllocFailure("baminput", "loadData", 0);
    _rec = p;
    _data = _rec + bamrecord::FIXED;
    _dataCap = static_cast<int32_t>(n);
}

int64_t baminput::readData(int64_t n) {
    if (n <= kPiece) {
        if (n > _dataCap) growData(2 * n);
        return _reader.read(_data, static_cast<int32_t>(n));
    }
    int64_t have = 0;
    while (have < n) {
        int64_t piece = std::min(n - have, kPiece);
        if (have + piece > _dataCap) growData(std::min(n, std::max<int64_t>(2 * int64_t(_dataCap), have + piece)));
        int32_t got = _reader.read(_data + have, static_cast<int32_t>(piece));
        have += got;
        if (got < piece) break;
    }
    return have;
}

void baminput::loadData() {
    if (_loaded || !_open) return;
    // The block size counts the 32 fixed bytes after the size field, so the data is the remainder:
    // 332 leaves 300.
    int64_t need = int64_t(bamrecord::at(_rec)->blockSize()) - 32;
    if (need > INT32_MAX - 64) malformed("record too long");
    if (readData(need) != need) teskFatal("Error processing file %s. loadData()\n", _name.c_str());
    _dataLen = static_cast<int32_t>(need);
    _loaded = true;
    if (const char *why = bamrecord::at(_rec)->check()) malformed(why, bamrecord::at(_rec));
}

void baminput::getbam(void *dst) {
    char *d = static_cast<char *>(dst);
    // dst needs bamsize() bytes. Data not yet loaded goes straight from the stream to dst and
    // bypasses _rec, so qname and inttag have to be called before this, not after.
    memcpy(d, _rec, bamrecord::FIXED);
    if (_loaded) {
        memcpy(d + bamrecord::FIXED, _data, static_cast<size_t>(_dataLen));
    } else {
        int32_t need = bamrecord::at(_rec)->blockSize() - 32;
        if (_reader.read(d + bamrecord::FIXED, need) != need)
            teskFatal("Error processing file %s. getbam()\n", _name.c_str());
        if (const char *why = bamrecord::at(d)->check()) malformed(why, bamrecord::at(d));
    }
    _consumed = true;
}

bamrecord *baminput::getbam() {
    // The result points into the reader's own buffer and holds until the next record is read.
    loadData();
    _consumed = true;
    return bamrecord::at(_rec);
}

int32_t baminput::bamsize() { return bamrecord::at(_rec)->blockSize() + 4; }

const char *baminput::qname() {
    loadData();
    return _data;
}

uint16_t baminput::flag() { return bamrecord::at(_rec)->flag(); }

bool baminput::inttag(const char *tag, int32_t *result) {
    loadData();
    return bamrecord::at(_rec)->inttag(tag, result);
}

// The 4 bytes skipped are the block size field.
const bamhdr *baminput::bamHdr() const { return reinterpret_cast<const bamhdr *>(_rec + 4); }
