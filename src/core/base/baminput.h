// BAM input: a BGZF block reader running as a background job, inflate jobs
// decompressing blocks in parallel on the process-wide pool, and the record
// source `baminput` handing out records one at a time in file order.
//
// The process-wide pool (poolCreate) should exist while a file is read; without
// it the blocks are inflated on the block reader's own thread. Close (or
// destroy) every baminput before the process-wide pool is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <pthread.h>
#include <string>
#include <vector>

#include "core/base/bamio.h"
#include "core/base/bbuffer.h"
#include "core/base/fileio.h"
#include "core/base/sll.h"
#include "core/base/threads.h"

class bgzfreader;

// Inflates one BGZF block and files it in its reader's completed-block map.
class inflator : public TThreadPool::TJob {
public:
    explicit inflator(bgzfreader *owner) : owner(owner) {}
    void run(void *arg) override;

    bgzfreader *owner;
    bbuffer inflated;
    bbuffer deflated;
    bool endBlock = false;  // the end of the data (end-of-file block, or its stand-in)
};

class bgzfreader : public TThreadPool::TJob {
public:
    bgzfreader();
    ~bgzfreader() override;

    // With fd 0 the name is opened ("-" and "/dev/stdin" are standard input);
    // otherwise the caller's descriptor is read from offset, under the shared
    // seek lock when one is given. A name that cannot be opened ends the program.
    bool open(const std::string &name, size_t bufSize, int nInflators, int fd, int64_t offset,
              pthread_mutex_t *seekLock);
    // The block reader loop (runs as a job).
    void run(void *arg) override;
    // Copies n inflated bytes in file order (skips them when dst is null);
    // fewer only at the end of the data.
    int32_t read(void *dst, int32_t n);
    // Moves to byte n of the first block (before any read). False when the
    // block holds fewer bytes.
    bool skipInFirstBlock(int32_t n);
    // The current block is the end of the data. Only meaningful after a read.
    bool eof() const { return _cur && _cur->endBlock; }
    // Asks a running block reader to stop at its next block.
    void requestStop();
    // After the reader job has ended: waits for every inflate job, frees the
    // inflators and closes the source.
    void close();

    const std::string &name() const { return _name; }
    int64_t compressedOffset() const { return _coffset; }

private:
    friend class inflator;
    void fileBlock(inflator *in);
    inflator *takeBlock(int32_t number);

    int32_t _blockCount = 0;
    bigBufIO _src;
    FILE *_stream = nullptr;
    int64_t _coffset = 0;
    std::string _name;
    syncQueue<inflator *> _free;
    std::map<int32_t, inflator *> _done;
    pthread_mutex_t _mapMutex;
    pthread_cond_t _mapCond;
    inflator *_cur = nullptr;
    std::vector<std::unique_ptr<inflator>> _all;
    std::atomic<bool> _stop{false};
};

// One reference entry of the header.
struct bamSQ {
    char *name = nullptr;  // NUL-terminated, allocated with l_name + 1 bytes, owned by the caller
    int32_t l_name = 0;
    int32_t l_ref = 0;
};

class baminput : public bamio {
public:
    baminput();
    ~baminput() override;

    const bamkey *nextid() override;
    void getbam(void *dst) override;
    bamrecord *getbam() override;
    int32_t bamsize() override;
    const char *qname() override;
    uint16_t flag() override;
    bool inttag(const char *tag, int32_t *result) override;
    void close() override;
    void putbam(bamio *) override {}
    void puthdr(const char *) override {}
    const bamhdr *bamHdr() const override;
    const char *filename() const override { return _name.c_str(); }

    // Opens the file (fd 0) or the caller's descriptor, starts the block reader
    // and, at offset 0, checks the magic and reads the header text; the
    // reference entries are left for nextSQ / skipSQ. At a non-zero offset
    // records start right there.
    virtual bool open(const std::string &name, size_t bufSize = 1048576, int nInflators = 4, int fd = 0,
                      int64_t offset = 0, pthread_mutex_t *seekLock = nullptr);
    // Opens the file for its records from a virtual offset (compressed block
    // offset << 16 | offset inside the inflated block), such as a BAM index
    // gives; no header is read. An offset beyond its block ends the program
    // with a message.
    bool openAt(const std::string &name, uint64_t voffset, size_t bufSize = 1048576, int nInflators = 4);
    // The next header line, or null after the last.
    virtual const char *nexthdr();
    // The @HD line says SO:queryname (byName) or SO:coordinate.
    virtual bool issorted(bool byName);

    // Reads one int32 of the stream.
    int32_t getint();
    // Reads the reference count (never negative).
    int32_t getnref();
    // Reads one reference entry.
    void nextSQ(bamSQ &sq);
    // Reads the reference count and skips every entry.
    void skipSQ();
    // Reads the variable part of the current record once.
    void loadData();

    bool isopen() const { return _open; }
    const char *headerText() const { return _hdr; }
    int32_t headerLength() const { return _hdrLen; }

protected:
    // Opens the block stream and starts its reader.
    void start(const std::string &name, size_t bufSize, int nInflators, int fd, int64_t offset,
               pthread_mutex_t *seekLock);
    // "Error: Malformed BAM record ['NAME' ]in FILE: WHY.", status 255. The read
    // is named when the record's data is loaded and its name is sound.
    [[noreturn]] void malformed(const char *why, const bamrecord *r = nullptr) const;
    // Reads n > 0 bytes into a new malloc'd block of n + 1 bytes that grows only
    // as the bytes arrive, so a corrupt length cannot cause a huge allocation.
    enum { PIECES_OK, PIECES_SHORT, PIECES_NO_MEMORY };
    int readPieces(int64_t n, char *&out);
    // Makes room for n data bytes; keeps the loaded ones.
    void growData(int64_t n);
    // Reads n bytes into the data area, growing it only as the bytes arrive.
    int64_t readData(int64_t n);

    bool _consumed = true;
    bgzfreader _reader;
    char *_hdr = nullptr;
    int32_t _hdrLen = 0;
    int32_t _hdrCursor = 0;
    std::string _name;
    std::unique_ptr<TThreadPool> _pool;
    bamkey _key = BAM_END_KEY;
    bool _loaded = false;
    char *_rec = nullptr;   // length word, fixed part, then the data
    char *_data = nullptr;  // _rec + 36
    int32_t _dataLen = 0;
    int32_t _dataCap = 512;
    bool _open = false;
};
