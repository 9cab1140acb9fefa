// Ordered output writer: the only path by which the report text of reads
// reaches standard output. Jobs finish reads out of input order; in ordered
// mode early texts wait in a map until every earlier read has been written.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/base/ioretry.h"

class rptsyncio {
public:
    // Writes to descriptor `fd` (standard output in a run). `bufsize` 0 writes
    // every text at once; otherwise texts are gathered in a buffer of that size.
    explicit rptsyncio(int fd = 1, size_t bufsize = 0);
    rptsyncio(const rptsyncio &) = delete;
    rptsyncio &operator=(const rptsyncio &) = delete;
    ~rptsyncio();

    // Hands over the text of read (or pair) `n`; numbers start at 1 and include
    // skipped reads, whose text is empty. With `ordered` the text waits until
    // every lower number has been written. Callers hold the output lock. On a
    // pipe the released texts are flushed at once, unless `pipeFlush` is false
    // (a caller handing over several texts flushes after the last).
    void write(int64_t n, const std::string &text, bool ordered, bool pipeFlush = true);

    // Writes out what the buffer holds; a failure ends the process (status 255).
    void flush();

    // Gathers texts in a buffer of this size (0: unbuffered). Flushes first.
    void setBuffer(size_t bufsize);

    // From hold() to release() nothing reaches the descriptor: released texts
    // gather in memory, in order, behind whatever the buffer held (the run's
    // header is not out yet). release() writes them and writes as before.
    void hold();
    void release();
    bool holding() const { return _holding; }
    size_t heldBytes() const { return _held.size(); }

    std::map<int64_t, std::string> rptqueue;  // texts that arrived before their turn
    int64_t next = 1;                         // number of the next read to write
    bool flushpipe = false;                   // output is a pipe: flush after each hand-over
    int64_t bytes = 0;                        // total length of all texts handed over

    writeRetryPolicy policy;  // full-disk retry rule (tests shorten it)

private:
    void put(const std::string &text, bool direct);
    void drain(const char *p, size_t n, bool direct);

    int _fd;
    std::string _buf;
    size_t _bufsize;
    bool _holding = false;
    std::string _held;
};

// True when the descriptor is a FIFO (a pipe or named pipe).
bool fdIsFifo(int fd);
