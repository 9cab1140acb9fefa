/*
 * Collects records in one large arena beside an array of keys that point into it, sorts the keys,
 * and serves the records in that order from memory or as segments of a temporary file. A loader
 * calls add until it refuses, then a pool job sorts the buffer and either parks it on the free
 * queue with its records or has it flushed first. A parked buffer must be flushed before reset and
 * refilling. The shared segment map tells the merge where each sorted run lies.
 */
#include "sort/sortbuffer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "core/base/fatal.h"
#include "sort/sortopts.h"

namespace {

// Arenas are large and filled front to back once per fill; huge pages cut the
// number of page faults when they are first touched.
uint8_t *allocArena(int64_t size) {
    void *p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(p, static_cast<size_t>(size), MADV_HUGEPAGE);
#endif
    return static_cast<uint8_t *>(p);
}

void freeArena(uint8_t *p, int64_t size) {
    if (p) munmap(p, static_cast<size_t>(size));
}

}  // namespace

void segmentmap::add(const segment &s) {
    std::lock_guard<std::mutex> g(_lock);
    _map.emplace(s.key, s);
}

std::map<segkey, segment> segmentmap::takeAll() {
    std::lock_guard<std::mutex> g(_lock);
    std::map<segkey, segment> all;
    all.swap(_map);
    return all;
}

int32_t segmentmap::count() {
    std::lock_guard<std::mutex> g(_lock);
    return static_cast<int32_t>(_map.size());
}

bigbuffer::bigbuffer(sortphase *phase, int64_t arenaSize) : _phase(phase), _arenaSize(arenaSize) {
    pthread_mutex_init(&filelock, nullptr);
    _arena = allocArena(arenaSize);
    // One key per 200 arena bytes is a first guess, 52428 keys for 10485760 bytes; growkeys
    // corrects it.
    _capacity = arenaSize / 200 > 16 ? arenaSize / 200 : 16;
    _keys = static_cast<sortkey *>(malloc(static_cast<size_t>(_capacity) * sizeof(sortkey)));
    if (!_arena || !_keys) TESK_ALLOC_FAILURE();
    _path = sortcfg.tmpdir;
}

bigbuffer::~bigbuffer() {
    // Jobs still queued here use the arena and the file, so they end before either goes.
    pool.waitAll();
    _temp.reset();
    if (_file) fclose(_file);
    freeArena(_arena, _arenaSize);
    free(_keys);
    pthread_mutex_destroy(&filelock);
}

const bamkey *bigbuffer::nextid() {
    // getbam only marks the record as taken and the step happens here, so repeated calls return
    // the same record until it is fetched.
    if (_consumed) {
        _consumed = false;
        ++_cursor;
    }
    if (_cursor >= _count) {
        _pair = BAM_END_KEY;
    } else {
        uint64_t k = _keys[_cursor].key;
        _pair.refID = static_cast<int32_t>(k >> 32);
        _pair.pos = static_cast<int32_t>(k & 0xffffffffu);
    }
    return &_pair;
}

void bigbuffer::getbam(void *dst) {
    const bamrecord *r = current();
    // The block size leaves out its own 4-byte length word.
    memcpy(dst, r->bytes(), 4 + size_t(uint32_t(r->blockSize())));
    _consumed = true;
}

int32_t bigbuffer::bamsize() { return 4 + current()->blockSize(); }
const char *bigbuffer::qname() { return current()->qname(); }
uint16_t bigbuffer::flag() { return current()->flag(); }
bool bigbuffer::inttag(const char *tag, int32_t *result) { return current()->inttag(tag, result); }

void bigbuffer::growkeys() {
    // Projects the average record size so far onto the whole arena plus 10%: 52428 records in
    // 5242800 bytes average 100, so 10485760 bytes need 115343 keys. Growth is at least half the
    // old capacity plus 16.
    int64_t avg = _used / (_count > 0 ? _count : 1);
    int64_t want = static_cast<int64_t>(static_cast<double>(_arenaSize) * 1.1 / static_cast<double>(avg > 0 ? avg : 1));
    if (want < _capacity + _capacity / 2 + 16) want = _capacity + _capacity / 2 + 16;
    void *p = realloc(_keys, static_cast<size_t>(want) * sizeof(sortkey));
    if (!p) teskFatal("# Memory Allocation failure loading headers at %s:%s:%d\n", __FILE__, __func__, __LINE__);
    _keys = static_cast<sortkey *>(p);
    _capacity = want;
}

// The source must already stand on a record. False leaves that record current there, to go into
// another buffer.
bool bigbuffer::add(bamio *src) {
    int64_t size = src->bamsize();
    if (size > _arenaSize - _used) {
        if (_used > 0) return false;
        // A record larger than the whole arena: this empty buffer grows for it.
        uint8_t *p = allocArena(size);
        if (!p) TESK_ALLOC_FAILURE();
        // No key points into the old arena, because this branch needs an empty buffer.
        freeArena(_arena, _arenaSize);
        _arena = p;
        _arenaSize = size;
    }
    if (_count == _capacity) growkeys();
    const bamkey *id = src->nextid();
    sortkey &k = _keys[_count];
    k.key = coordkey(id->refID, id->pos);
    k.rec = _arena + _used;
    src->getbam(k.rec);
    _used += size;
    // Comparing neighbours while filling lets sort skip ordered input: coordinate keys 5, 7, 7
    // keep the flag, 5, 7, 6 clear it.
    if (_sorted && _count > 0) {
        const sortkey &prev = _keys[_count - 1];
        _sorted = sortcfg.namesort ? namecmp(prev, k) : prev.key <= k.key;
    }
    ++_count;
    return true;
}

// Unlike add, this refuses a record larger than the arena even when the buffer is empty.
bool bigbuffer::addrecord(const uint8_t *rec, int32_t refid, int32_t poshalf) {
    int64_t size = 4 + int64_t(uint32_t(bamrecord::at(rec)->blockSize()));
    if (size > _arenaSize - _used) return false;
    if (_count == _capacity) growkeys();
    sortkey &k = _keys[_count];
    k.key = coordkey(refid, poshalf);
    k.rec = _arena + _used;
    memcpy(k.rec, rec, static_cast<size_t>(size));
    _used += size;
    if (_sorted && _count > 0) {
        const sortkey &prev = _keys[_count - 1];
        _sorted = sortcfg.namesort ? namecmp(prev, k) : prev.key <= k.key;
    }
    ++_count;
    return true;
}

void bigbuffer::sort() {
    if (!_sorted) {
        if (sortcfg.namesort) namesort(_keys, static_cast<size_t>(_count));
        else coordsort(_keys, static_cast<size_t>(_count));
    }
    _sorted = true;
}

// The temporary file and its end offset stay, so the next fill is appended as a new segment.
void bigbuffer::reset() {
    _used = 0;
    _count = 0;
    _cursor = 0;
    _sorted = true;
    _consumed = false;
    _flushed = false;
}

void bigbuffer::rewind() {
    _cursor = 0;
    _consumed = false;
}

void bigbuffer::release() {
    freeArena(_arena, _arenaSize);
    free(_keys);
    _arena = nullptr;
    _keys = nullptr;
    _arenaSize = _capacity = 0;
}

// The merge reads through the descriptor, so bytes held by stdio must be written out first.
void bigbuffer::syncfile() {
    if (_file && fflush(_file) != 0)
        teskFatal("Error: Unable to write temporary file %s - %s\n", _path.c_str(), strerror(errno));
}

void bigbuffer::opentemp() {
    std::string tmpl = _path + "/sorttmpXXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) teskFatal("Error: Unable to create temporary file %s - %s\n", tmpl.c_str(), strerror(errno));
    // The file lives on through its descriptor only; nothing is left behind.
    unlink(tmpl.c_str());
    // Until now the path was only the directory, so this runs once per buffer.
    _path = tmpl;
    _file = fdopen(fd, "w+");
    if (!_file) teskFatal("Error: Unable to open temporary file %s - %s\n", tmpl.c_str(), strerror(errno));
    // The first segment starts at 0 and so includes the header; later ones hold records alone.
    _segstart = 0;
    _temp = std::make_unique<bamoutput>();
    _temp->open(_file, nullptr, 4, _path, sortcfg.tmplevel);
    _temp->writeheader();
}

void bigbuffer::flush() {
    // A buffer may already be written when the end of the sort phase flushes all that hold
    // records.
    if (_flushed) return;
    if (_phase->inmemory) {
        _phase->segments.add(segment{key, 0, 0, std::string(), this});
        _flushed = true;
        return;
    }
    if (!_file) opentemp();
    rewind();
    for (;;) {
        if (_phase->inmemory) break;  // the merge reads this buffer from memory instead
        nextid();
        // The cursor decides the end, so no record's key can be mistaken for the end key.
        if (_cursor >= _count) break;
        _temp->putbam(this);
    }
    _temp->finish();
    int64_t start = _segstart;
    // Taken after finish, this offset ends one segment and starts the next: 0 to 900, then from
    // 900.
    _segstart = _temp->tell();
    _phase->segments.add(segment{key, start, _segstart, _path, this});
    _flushed = true;
}

void sortphase::taken(bigbuffer *b) {
    if (b->everused) return;
    b->everused = true;
    std::vector<bigbuffer *> start;
    {
        std::lock_guard<std::mutex> g(lock);
        // With four buffers, the fourth first use brings the count to 0 and releases the deferred
        // ones for writing. Input that never needs them all stays unwritten until the sort phase
        // ends.
        if (--fresh == 0) start.swap(deferred);
    }
    for (bigbuffer *d : start) d->pool.submit(&d->lateflusher);
}

void bigbuffer::qsorter::run(void *) {
    owner->sort();
    sortphase *ph = owner->_phase;
    bool defer = sortcfg.delayflush;
    if (!defer) {
        // The test and the append share the lock with the countdown in taken, so no buffer joins
        // the list after it was swapped out.
        std::lock_guard<std::mutex> g(ph->lock);
        if (ph->fresh > 0) {
            ph->deferred.push_back(owner);
            defer = true;
        }
    }
    if (defer) ph->freebuffers.push(owner);
    else owner->pool.submit(&owner->flusher);
}

void bigbuffer::jflush::run(void *) {
    owner->flush();
    // Pushed only after the flush, since a loader may reset the buffer once it is on the queue.
    owner->_phase->freebuffers.push(owner);
}
