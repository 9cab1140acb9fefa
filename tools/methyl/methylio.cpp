/*
 * Reads input lines and writes the report through large buffers over plain descriptors. next hands
 * out pointers into its own buffer, so a line stays valid only until the following call. reportout
 * collects text until the buffer is full; its destructor writes nothing, so flush or close must be
 * called for the last part to arrive.
 */
#include "methyl/methylio.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "core/base/fatal.h"

linereader::linereader(int f, const char *n) : fd(f), name(n), buf(1 << 20) {}

bool linereader::next(const char *&line, size_t &len) {
    for (;;) {
        char *nl = start < end ? static_cast<char *>(memchr(buf.data() + start, '\n', end - start)) : nullptr;
        // A last line without a newline is still returned once the input has ended.
        if (nl != nullptr || (eof && start < end)) {
            line = buf.data() + start;
            len = nl != nullptr ? static_cast<size_t>(nl - line) : end - start;
            start = nl != nullptr ? start + len + 1 : end;
            if (len > 0 && line[len - 1] == '\r') len--;
            lines++;
            return true;
        }
        if (eof) return false;
        if (start > 0) {
            memmove(buf.data(), buf.data() + start, end - start);
            end -= start;
            start = 0;
        }
        // Grows only when a single unfinished line fills the whole buffer, since the leftover was
        // just moved to the front.
        if (end == buf.size()) buf.resize(buf.size() * 2);
        ssize_t got = ::read(fd, buf.data() + end, buf.size() - end);
        if (got < 0) {
            if (errno == EINTR) continue;
            teskFatal("teskmethyl: Error reading '%s': %s.\n", name.c_str(), strerror(errno));
        }
        if (got == 0) eof = true;
        end += static_cast<size_t>(got);
    }
}

reportout::reportout(int f) : fd(f), buf(1 << 18) {}

reportout::~reportout() = default;

void reportout::put(const char *s, size_t n) {
    if (used + n > buf.size()) {
        flush();
        if (n > buf.size()) buf.resize(n);
    }
    memcpy(buf.data() + used, s, n);
    used += n;
}

void reportout::put(const char *s) { put(s, strlen(s)); }

void reportout::printf(const char *fmt, ...) {
    for (int round = 0;; round++) {
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf.data() + used, buf.size() - used, fmt, ap);
        va_end(ap);
        if (n < 0) teskFatal("teskmethyl: Error writing the report: %s.\n", strerror(errno));
        // vsnprintf needs a byte for the ending zero, so a text of 10 does not fit in 10 free
        // bytes; the second round formats it again in the emptied or enlarged buffer.
        if (static_cast<size_t>(n) < buf.size() - used) {
            used += static_cast<size_t>(n);
            return;
        }
        flush();
        if (static_cast<size_t>(n) >= buf.size()) buf.resize(static_cast<size_t>(n) + 1);
    }
}

void reportout::flush() {
    if (sink != nullptr) {
        sink->append(buf.data(), used);
        used = 0;
        return;
    }
    size_t done = 0;
    while (done < used) {
        // write may take just part of the bytes, so the rest is sent in further rounds.
        ssize_t w = ::write(fd, buf.data() + done, used - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) teskFatal("teskmethyl: Error writing the report: %s.\n", strerror(w < 0 ? errno : EIO));
        done += static_cast<size_t>(w);
    }
    used = 0;
}

void reportout::close() {
    flush();
    if (sink == nullptr && fd >= 0) {
        if (::close(fd) != 0 && errno != EINTR)
            teskFatal("teskmethyl: Error writing the report: %s.\n", strerror(errno));
        fd = -1;
    }
}
