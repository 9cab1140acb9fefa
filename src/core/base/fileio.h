// Threaded read-ahead file readers. A text source (plain file, standard input
// "-", gzip or bzip2 stream, recognised from the content) fills fixed buffers
// on a private one-worker pool while the consumer reads the previous buffer;
// `lineReader` cuts lines out of them. `bigBufIO` delivers raw bytes in large
// blocks for the BAM reader.
#pragma once

#include <bzlib.h>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <string>
#include <zlib.h>

#include "core/base/sll.h"
#include "core/base/threads.h"

constexpr int32_t FILEBUF_SIZE = 262144;

// One buffer of a text reader; one spare byte lets a NUL follow a full buffer.
struct fileBuf_t {
    int32_t count;
    char data[FILEBUF_SIZE + 1];
};

// The item a reader puts on its full-buffer queue when no more data will come:
// distinct from null (a stop request) and from every buffer. Never dereferenced.
fileBuf_t *fileBufEnd();

// Name of a negative bzip2 status ("OK" for 0).
const char *bzErrorName(int status);

// Base of the text readers: two buffers handed between the job and the
// consumer through an empty-buffer and a full-buffer queue.
class blockIO : public TThreadPool::TJob {
public:
    blockIO();
    ~blockIO() override;
    virtual bool isopen() { return _pool != nullptr; }
    // Stops the job and gives every buffer back; the reader is then at its end.
    virtual void close();

    // Consumer side: gives the current buffer back and takes the next full one
    // (waiting); stays at fileBufEnd() once the end was reached.
    fileBuf_t *next();
    fileBuf_t *current() const { return _current; }

protected:
    // Line mode: the bytes after the last newline become the carry.
    void cutAfterLastLine(fileBuf_t *b);
    // Copies the carry to the front of b; returns its length.
    int32_t moveCarry(fileBuf_t *b);
    void startJob();
    // Puts both buffers back on the empty queue and clears everything else.
    void resetQueues();

    fileBuf_t *_bufs[2];
    fileBuf_t *_current = nullptr;
    fileBuf_t *_carrySrc = nullptr;
    int32_t _carryLen = 0;
    bool _lineMode = false;
    syncQueue<fileBuf_t *> _empty;
    syncQueue<fileBuf_t *> _full;
    std::unique_ptr<TThreadPool> _pool;
};

// A plain file or standard input.
class buffIO : public blockIO {
public:
    ~buffIO() override;
    // Opens the file ("-": standard input) and reads its first block. Prints
    // "Error opening file '%s': %s. \n" and returns false when it cannot be opened.
    bool open(const std::string &name);
    bool isopen() override { return _fd >= 0; }
    void close() override;
    void run(void *arg) override;

    const std::string &name() const { return _name; }
    bool isBzip2() const { return _bzip2; }
    bool isGzip() const { return _gzip; }

private:
    // Fills up to n bytes (fewer only at the end of the input); a read error is fatal.
    int32_t readFull(char *dst, int32_t n);

    int _fd = -1;
    std::string _name;
    bool _bzip2 = false;
    bool _gzip = false;
};

// Common decompressing reader over a raw buffIO source, which it owns. Every
// stream of the input is read (concatenated gzip members, multi-stream bzip2);
// input that ends inside a stream is a fatal error.
class unpackIO : public blockIO {
public:
    ~unpackIO() override;
    // Takes over an opened source and starts decompressing; true.
    bool open(std::unique_ptr<buffIO> source);
    void close() override;
    void run(void *arg) override;
    const std::string &sourceName() const;

protected:
    enum stepResult { STEP_OK, STEP_END };
    virtual void initStream() = 0;
    virtual void endStream() = 0;
    // Decompresses from _in/_inLen into out/outLen; advances _in/_inLen and
    // returns the bytes produced through produced. Errors are fatal.
    virtual stepResult step(char *out, int32_t outLen, int32_t &produced) = 0;

    std::unique_ptr<buffIO> _source;
    fileBuf_t *_lastSource = nullptr;  // the source buffer being read, or the end marker
    char *_in = nullptr;
    uint32_t _inLen = 0;
    bool _streamOpen = false;
};

class gunzip : public unpackIO {
public:
    ~gunzip() override { close(); }

protected:
    void initStream() override;
    void endStream() override;
    stepResult step(char *out, int32_t outLen, int32_t &produced) override;

private:
    z_stream _zs{};
    int _status = Z_OK;
};

class bunzip : public unpackIO {
public:
    ~bunzip() override { close(); }

protected:
    void initStream() override;
    void endStream() override;
    stepResult step(char *out, int32_t outLen, int32_t &produced) override;

private:
    bz_stream _bs{};
    int _status = BZ_OK;
};

// Text lines from any of the readers above.
class lineReader {
public:
    lineReader() = default;
    lineReader(const lineReader &) = delete;
    lineReader &operator=(const lineReader &) = delete;
    ~lineReader() { close(); }

    // Opens the file ("-": standard input); gzip and bzip2 are recognised from
    // the content. False when the file cannot be opened.
    bool open(const std::string &name);
    // The next line without its newline (a carriage return stays). A line is
    // delivered whole whatever its length. At the end the text is emptied and
    // false returned.
    bool getline(std::string &out);
    // The next getline returns this line again (it is not counted twice).
    void unget(const std::string &line);
    // True once the last line has been taken and nothing is pushed back.
    bool eof() const { return !_hasPushed && (_reader == nullptr || _current == fileBufEnd()); }
    void close();
    // The file name names a FIFO.
    bool isfifo() const;

    const std::string &fileName() const { return _name; }
    bool compressed() const { return _compressed; }
    int64_t lineNumber() const { return _lines; }
    bool isopen() const { return _reader != nullptr; }

private:
    bool openstream(const std::string &name);
    void advance();

    std::unique_ptr<blockIO> _reader;
    bool _compressed = false;
    std::string _name;
    fileBuf_t *_current = nullptr;
    int32_t _pos = 0;
    std::string _pushed;
    bool _hasPushed = false;
    int64_t _lines = 0;
};

// Raw bytes of a file or descriptor, read ahead in large blocks.
class bigBufIO : public TThreadPool::TJob {
public:
    struct bigBuf_t {
        int32_t count = 0;
        char *data = nullptr;
    };

    bigBufIO() = default;
    ~bigBufIO() override { close(); }

    // Opens the file ("-": standard input). Prints "Error opening file '%s': %s. \n"
    // and returns false when it cannot be opened.
    bool open(const std::string &name, size_t bufSize);
    // Reads a descriptor the caller owns from the start offset; with a shared
    // seek lock every seek-and-read pair is made under it, so several readers
    // may share the descriptor. Waits for the first block.
    bool openfd(int fd, int64_t start, size_t bufSize, pthread_mutex_t *seekLock = nullptr,
                const std::string &name = std::string());
    // Copies up to n bytes; fewer only at the end of the data. A read error is fatal.
    int32_t read(void *dst, int32_t n);
    // Stops the job and releases the buffers. A descriptor opened by name is closed.
    void close();
    void run(void *arg) override;

    const std::string &name() const { return _name; }

private:
    bool start(int fd, int64_t offset, size_t bufSize, pthread_mutex_t *lock, bool ownFd);

    bigBuf_t _bufs[2];
    bigBuf_t *_current = nullptr;
    size_t _bufSize = 0;
    syncQueue<bigBuf_t *> _free;
    syncQueue<bigBuf_t *> _full;
    std::unique_ptr<TThreadPool> _pool;
    int _fd = -1;
    int64_t _offset = 0;
    int64_t _start = 0;
    std::string _name;
    int32_t _pos = 0;
    pthread_mutex_t *_seekLock = nullptr;
    bool _ownFd = false;
};
