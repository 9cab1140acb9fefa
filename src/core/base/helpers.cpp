/*
 * Answers small questions about files, pipes, the host and the processor, and prints, normalises
 * or splits text from command lines and input lines. The functions do not depend on an order of
 * calls.
 */
#include "core/base/helpers.h"

#include <cctype>
#include <cstring>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

bool isReadable(const char *name) { return name && access(name, R_OK) == 0; }
bool isReadable(const std::string &name) { return isReadable(name.c_str()); }

// All three permissions are required together, judged by the effective user, while access above
// uses the real one.
bool isAccessible(const char *path) { return path && eaccess(path, R_OK | W_OK | X_OK) == 0; }

bool isFifoFd(int fd) {
    struct stat st;
    // A descriptor that cannot be examined is treated like a pipe.
    if (fstat(fd, &st) != 0) return true;
    return S_ISFIFO(st.st_mode);
}

// "-" counts as a pipe even when standard input is a regular file; a name that does not exist
// gives false.
bool isPipeName(const char *name) {
    if (!name) return false;
    if (strcmp(name, "-") == 0) return true;
    struct stat st;
    return stat(name, &st) == 0 && S_ISFIFO(st.st_mode);
}
bool isPipeName(const std::string &name) { return isPipeName(name.c_str()); }

namespace {
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }
}  // namespace

// Skips argv[0] and writes no newline. An argument a b is printed as "a b" in quotes, a tab as \t
// and the byte 1 as \o001.
void printCommandLine(int argc, char *const *argv, FILE *out) {
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!*a) {
            fputs(" \"\"", out);
            continue;
        }
        bool plain = true;
        for (const char *p = a; *p; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (isControl(c) || c == ' ' || c == '\\') {
                plain = false;
                break;
            }
        }
        if (plain) {
            fprintf(out, " %s", a);
            continue;
        }
        fputs(" \"", out);
        for (const char *p = a; *p; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\t') fputs("\\t", out);
            else if (isControl(c)) fprintf(out, "\\o%3.3o", c);
            else fputc(c, out);
        }
        fputc('"', out);
    }
}

// Changes argv in place and stops at the equals sign: --Out=File.TXT becomes --out=File.TXT.
// Arguments with a single dash stay as they are.
void lowerLongOptions(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        char *a = argv[i];
        if (a[0] != '-' || a[1] != '-') continue;
        for (char *p = a + 2; *p && *p != '='; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    }
}

// Works on a private copy, so the fields are valid only until the next split. With tab and newline
// as delimiters, "a\tb\n" gives a and b; adjacent delimiters give empty fields.
int tokenizer::split(const char *line, const char *delims) {
    size_t len = strlen(line);
    if (len >= static_cast<size_t>(_capacity)) {
        _buffer = std::make_unique_for_overwrite<char[]>(len + 1);
        _capacity = static_cast<int32_t>(len + 1);
    }
    memcpy(_buffer.get(), line, len + 1);
    fields.clear();
    char *p = _buffer.get();
    for (;;) {
        fields.push_back(p);
        while (*p && !strchr(delims, *p)) ++p;
        if (!*p) break;
        if (*p == '\n' || *p == '\r') {
            *p = 0;
            break;
        }
        *p++ = 0;
    }
    // This extra pointer refers to the terminating NUL, so it reads as an empty string.
    fields.push_back(p);
    return count();
}

const char *hostName() {
    // The returned name lives in this static buffer, which the next call fills again.
    static struct utsname u;
    if (uname(&u) != 0) return "";
    return u.nodename;
}

namespace {
const char *chooseSuffix() {
    // Needed because this runs during static initialisation, possibly before the CPU data is set
    // up.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return " (AVX2)";
    if (__builtin_cpu_supports("avx")) return " (AVX)";
    return "";
}
const char *const g_cpusuffix = chooseSuffix();
}  // namespace

const char *cpusuffix() { return g_cpusuffix; }
