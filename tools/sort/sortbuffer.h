// Sort buffers: records copied once into a large arena and ordered through
// 16-byte keys. A buffer is filled by a loader, sorted on the process-wide
// pool, then flushed as one sorted segment of its temporary file (or kept in
// memory for the merge).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/base/bamio.h"
#include "core/base/sll.h"
#include "core/base/threads.h"
#include "sort/bamoutput.h"
#include "sort/sortkey.h"

class bigbuffer;
class baminputID;

// Key of a segment and of a merge source: (input file number, buffer number).
using segkey = std::pair<int32_t, int32_t>;

// One sorted run: a part of a temporary file, or a buffer kept in memory
// (start = end = 0, no path).
struct segment {
    segkey key;
    int64_t start = 0;
    int64_t end = 0;
    std::string path;
    bigbuffer *owner = nullptr;
};

// Map of segments under a lock; insertions of a key already present are dropped.
class segmentmap {
public:
    void add(const segment &s);
    std::map<segkey, segment> takeAll();
    int32_t count();

private:
    std::mutex _lock;
    std::map<segkey, segment> _map;
};

// Settings and shared state that every sort buffer refers to.
struct sortphase {
    syncQueue<bigbuffer *> freebuffers;
    segmentmap segments;
    std::atomic<bool> inmemory{false};  // from now on runs stay in memory
    // Sorted buffers are written out only once every buffer has been filled
    // at least once: while fresh buffers remain, the data may yet fit in
    // memory and writing would be wasted.
    std::mutex lock;
    int32_t fresh = 0;                  // buffers no loader has taken yet
    std::vector<bigbuffer *> deferred;  // sorted buffers waiting to be written
    // A loader takes buffer b; the last fresh one starts the deferred writes.
    void taken(bigbuffer *b);
};

class bigbuffer : public bamio {
public:
    bigbuffer(sortphase *phase, int64_t arenaSize);
    ~bigbuffer() override;

    // bamio source over the sorted keys, from `cursor` on.
    const bamkey *nextid() override;
    void getbam(void *dst) override;
    using bamio::getbam;
    int32_t bamsize() override;
    const char *qname() override;
    uint16_t flag() override;
    bool inttag(const char *tag, int32_t *result) override;

    // Appends the current record of a source; false (nothing taken) when it
    // does not fit the free part of the arena. An empty buffer grows its arena
    // for a record larger than the whole arena.
    bool add(bamio *src);
    // Appends one record with its key pair (used directly by tests).
    bool addrecord(const uint8_t *rec, int32_t refid, int32_t poshalf);

    // Sorts the keys unless they arrived in order.
    void sort();
    // Registers the buffer's records as a segment (writing them to the
    // temporary file unless runs stay in memory).
    void flush();
    // Empties the buffer for the next fill.
    void reset();
    // Rewinds the cursor for reading from memory.
    void rewind();
    // Releases the arena and keys (the temporary file stays open).
    void release();
    // Flushes the temporary stream so readers of the descriptor see all data.
    void syncfile();

    int64_t count() const { return _count; }
    bool sorted() const { return _sorted; }
    int64_t used() const { return _used; }
    int64_t arenaSize() const { return _arenaSize; }
    const sortkey *keys() const { return _keys; }

    segkey key{0, 0};          // (input file number, buffer number) of the current fill
    TThreadPool pool{1};       // runs this buffer's flush job
    pthread_mutex_t filelock;  // shared by the readers of the temporary file
    int fd() const { return _file ? fileno(_file) : -1; }

    class qsorter : public TThreadPool::TJob {
    public:
        explicit qsorter(bigbuffer *o) : owner(o) {}
        void run(void *) override;
        bigbuffer *owner;
    };
    class jflush : public TThreadPool::TJob {
    public:
        explicit jflush(bigbuffer *o) : owner(o) {}
        void run(void *) override;
        bigbuffer *owner;
    };
    // Writes a deferred buffer; the buffer is already on the free queue.
    class jlateflush : public TThreadPool::TJob {
    public:
        explicit jlateflush(bigbuffer *o) : owner(o) {}
        void run(void *) override { owner->flush(); }
        bigbuffer *owner;
    };
    qsorter sorter{this};
    jflush flusher{this};
    jlateflush lateflusher{this};
    bool everused = false;  // a loader has taken this buffer

private:
    void opentemp();
    void growkeys();
    const bamrecord *current() const { return _keys[_cursor].record(); }

    sortphase *_phase;
    uint8_t *_arena = nullptr;
    int64_t _arenaSize = 0;
    int64_t _used = 0;
    sortkey *_keys = nullptr;
    int64_t _count = 0;
    int64_t _capacity = 0;
    int64_t _cursor = 0;
    bool _sorted = true;
    bool _consumed = false;
    bool _flushed = false;
    bamkey _pair = BAM_END_KEY;
    FILE *_file = nullptr;
    std::unique_ptr<bamoutput> _temp;
    int64_t _segstart = 0;
    std::string _path;
};
