#include "report/rptsyncio.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include "core/base/fatal.h"
#include "core/input/alignstats.h"

bool fdIsFifo(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

rptsyncio::rptsyncio(int fd, size_t bufsize) : _fd(fd), _bufsize(bufsize) {
    flushpipe = fdIsFifo(fd);
    _buf.reserve(bufsize);
}

rptsyncio::~rptsyncio() {
    if (!rptqueue.empty()) {
        // Every read number up to the last must have been handed over; texts
        // still waiting mean a read was lost on the way.
        teskFatal("Internal error: %zu report texts still wait for an earlier read (next %ld).\n", rptqueue.size(),
                  static_cast<long>(next));
    }
    flush();
}

void rptsyncio::drain(const char *p, size_t n, bool direct) {
    if (n == 0) return;
    if (!retryWrite(_fd, p, n, policy)) reportWriteFailed(n, errno ? errno : EIO, direct);
}

void rptsyncio::flush() {
    if (_buf.empty() || _holding) return;
    // Failures here report the whole pending length.
    drain(_buf.data(), _buf.size(), true);
    _buf.clear();
}

void rptsyncio::setBuffer(size_t bufsize) {
    flush();
    _bufsize = bufsize;
    _buf.reserve(bufsize);
}

void rptsyncio::hold() {
    _held.append(_buf);
    _buf.clear();
    _holding = true;
}

void rptsyncio::release() {
    if (!_holding) return;
    _holding = false;
    std::string held;
    held.swap(_held);
    drain(held.data(), held.size(), true);
}

void rptsyncio::put(const std::string &text, bool direct) {
    if (text.empty()) return;
    if (_holding) {
        _held.append(text);
        return;
    }
    if (_bufsize == 0) {
        drain(text.data(), text.size(), direct);
        return;
    }
    if (_buf.size() + text.size() > _bufsize) flush();
    if (text.size() >= _bufsize) {
        drain(text.data(), text.size(), direct);
        return;
    }
    _buf.append(text);
}

void rptsyncio::write(int64_t n, const std::string &text, bool ordered, bool pipeFlush) {
    bytes += static_cast<int64_t>(text.size());
    if (ordered && n != next) {
        rptqueue.emplace(n, text);  // a number already present keeps its first text
        return;
    }
    const bool flushing = flushpipe && pipeFlush;
    put(text, true);
    if (flushing) flush();
    next++;
    while (!rptqueue.empty() && rptqueue.begin()->first == next) {
        auto it = rptqueue.begin();
        put(it->second, false);
        next++;
        rptqueue.erase(it);
    }
    // A reader on a pipe sees released texts at once too.
    if (flushing) flush();
}
