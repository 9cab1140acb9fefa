/*
 * Collects output in a one-megabyte buffer and cuts input lines into views. Text that fits is
 * copied by put, and the rest goes through spill; format builds its text first and then uses put,
 * so the order of calls is the order of the output. Bytes reach the descriptor in writeAll, where
 * a failure ends the program.
 */
#include "util/textio.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "core/base/fatal.h"

namespace {
[[noreturn]] void writeFailed(int e) { teskFatal("teskutil: Error writing output: %s\n", strerror(e ? e : EIO)); }
}  // namespace

textOut::textOut(int fd) : _fd(fd), _buf(std::make_unique_for_overwrite<char[]>(kSize)) {}

textOut::~textOut() {
    if (!_finished) flush();
}

void textOut::memcpyBuf(std::string_view s) {
    if (s.empty()) return;  // an empty view may have no data pointer
    memcpy(_buf.get() + _len, s.data(), s.size());
    _len += s.size();
}

// Flushing first keeps the output in order; text of kSize or more then goes straight to the
// descriptor.
void textOut::spill(std::string_view s) {
    flush();
    if (s.size() >= kSize) writeAll(s.data(), s.size());
    else memcpyBuf(s);
}

void textOut::format(const char *fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof small) {
        put(std::string_view(small, static_cast<size_t>(n)));
        return;
    }
    // A result of 512 characters or more did not fit with its NUL. The first pass used up the
    // argument list, so it is started again.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(ap, fmt);
    vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    put(std::string_view(big.data(), static_cast<size_t>(n)));
}

void textOut::writeAll(const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(_fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) writeFailed(errno);
        // A write may take only part of the text; the loop goes on with the rest.
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void textOut::flush() {
    size_t n = _len;
    _len = 0;
    writeAll(_buf.get(), n);
}

void textOut::finish() {
    if (_finished) return;
    flush();
    // Set before the close, so that the destructor does not flush to a closed descriptor.
    _finished = true;
    // Text still held by stdio for the same descriptor must go out before it is closed.
    if (_fd == 1 && fflush(stdout) != 0) writeFailed(errno);
    if (::close(_fd) != 0 && errno != EINTR) writeFailed(errno);
}

bool readLine(lineReader &in, std::string &line, bool &cr) {
    if (!in.getline(line)) {
        cr = false;
        return false;
    }
    cr = !line.empty() && line.back() == '\r';
    if (cr) line.pop_back();
    return true;
}

std::string_view tabField(std::string_view line, int i) {
    size_t start = 0;
    for (; i > 0; --i) {
        size_t t = line.find('\t', start);
        if (t == std::string_view::npos) return {};
        start = t + 1;
    }
    size_t end = line.find('\t', start);
    return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

long leadingLong(std::string_view s) {
    // strtol needs a terminating NUL, which a view need not have, so at most 31 characters are
    // copied.
    char tmp[32];
    size_t n = s.size() < sizeof tmp - 1 ? s.size() : sizeof tmp - 1;
    memcpy(tmp, s.data(), n);
    tmp[n] = '\0';
    return strtol(tmp, nullptr, 10);
}
