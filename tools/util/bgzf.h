// Multi-threaded BGZF / gzip writer. The producer fills input buffers; every
// submitted buffer is compressed by a job on the process-wide pool, and the
// finished blocks are written strictly in submission order by whichever job
// completes the block that is due. An attached BAM index is told the file
// offset of every BGZF block written, with the index entries of its records.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <pthread.h>
#include <string>
#include <utility>
#include <vector>

#include "core/base/bbuffer.h"
#include "core/base/sll.h"
#include "core/base/threads.h"
#include "util/bam_index.h"

// Input or output buffer of the writer. An input buffer holds uncompressed
// bytes (and the index entries of the BAM records in it); an output buffer
// holds the compressed blocks made from its partner input buffer. `block` is
// the position in the output order, `rdpos` how much of an input buffer has
// been compressed.
struct bgzfbuffer : bbuffer {
    explicit bgzfbuffer(int32_t cap) : bbuffer(cap) {}
    std::vector<indexrec> recs;
    // Output buffers: one entry per compressed block, (offset of the block in
    // this buffer, offset in the partner's data where the block's bytes begin).
    std::vector<std::pair<int32_t, int32_t>> blocks;

    int32_t space() const { return capacity - length; }
    bgzfbuffer *input() const { return static_cast<bgzfbuffer *>(partner); }
};

class teskbgzf {
public:
    // Largest block size in KiB; buffers must stay addressable by 32-bit offsets.
    static constexpr int32_t MAX_BLOCK_KB = 1 << 20;
    static const uint8_t eofBlock[28];

    teskbgzf();
    virtual ~teskbgzf();
    teskbgzf(const teskbgzf &) = delete;
    teskbgzf &operator=(const teskbgzf &) = delete;

    // The `bgzf` sub-command: compresses standard input to standard output.
    virtual int main(const char *progname, int argc, char **argv);
    // Prints the usage text on standard output; returns -1.
    virtual int usage();

    // Creates 2 input and 2 output buffers per thread and restarts block numbering.
    void allocbuffers();
    // Waits for a free input buffer and returns it emptied.
    bgzfbuffer *getinput();
    // Hands a filled input buffer over for compression; the caller must not touch
    // it afterwards. Runs on the process-wide pool, or inline when there is none.
    void submit(bgzfbuffer *in);
    // Gives back an input buffer that will not be submitted.
    void putinput(bgzfbuffer *in);
    // Writes the block if it is due (and every parked successor), else parks it.
    void writeblock(bgzfbuffer *out);
    // Byte position of the output stream.
    int64_t tell();
    // Waits until every submitted block is written, closes the index at the end
    // of the data and (BGZF mode) appends the end-of-file block.
    void finish();
    // finish, then flushes the output (closing it unless it is standard output:
    // `out` is null afterwards), saves the index and frees the idle buffers.
    // Every failure is fatal with a message.
    void close();

    bool bgzfMode() const { return blocksize <= 64; }
    int32_t blockBytes() const { return blocksize * 1024; }

    // Settings, filled in by main or by a derived writer before allocbuffers.
    FILE *out = stdout;
    int level = -1;          // -1 is the library default
    int32_t blocksize = 64;  // KiB; at most 64 gives BGZF blocks, above gzip members
    int32_t threads = 1;
    bam_index *index = nullptr;  // not owned
    std::string outname = "stdout";

private:
    friend class bgzfworker;
    void waitAllWritten();
    void writeFailed(int err);

    int32_t _nextNumber = 0;
    pthread_mutex_t _wlock;
    pthread_cond_t _wcond;
    int32_t _nextWrite = 0;                     // guarded by _wlock
    std::map<int32_t, bgzfbuffer *> _blockmap;  // guarded by _wlock
    syncQueue<bgzfbuffer *> _freeOut;
    syncQueue<bgzfbuffer *> _freeIn;
    std::vector<std::unique_ptr<bgzfbuffer>> _all;  // owns every buffer
    int64_t _lastPos = 0;
};

// Compresses one input buffer into one output buffer and hands it to the writer.
class bgzfworker : public TThreadPool::TJob {
public:
    bgzfworker(teskbgzf *owner, bgzfbuffer *in);
    ~bgzfworker() override = default;
    void run(void *arg) override;
    // Compresses the next part of the input into one block appended to the output.
    void deflatebuffer(bgzfbuffer *in, bgzfbuffer *out);

private:
    teskbgzf *_owner;
    bgzfbuffer *_in;
    bgzfbuffer *_out = nullptr;
    uint8_t _header[18];
    int _hlen;
};
