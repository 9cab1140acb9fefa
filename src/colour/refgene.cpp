#include "colour/refgene.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
// Up to count numbers of a comma-separated list, each a decimal number followed
// by one separator; stops at the end of the field or at an entry without digits.
void readList(const char *p, int32_t count, std::vector<int64_t> &out) {
    out.clear();
    while (static_cast<int32_t>(out.size()) < count && *p) {
        char *end = nullptr;
        errno = 0;
        long long v = strtoll(p, &end, 10);
        if (end == p) break;
        out.push_back(v);
        p = end;
        if (*p) ++p;  // the separator
    }
}
}  // namespace

void refgene::parse(std::string_view line) {
    _line.assign(line.begin(), line.end());
    _line.push_back('\0');
    char *p = _line.data();
    bool ended = false;
    for (int i = 0; i < NFIELDS; ++i) {
        if (ended) {
            _fields[i] = "";
            continue;
        }
        _fields[i] = p;
        p += strcspn(p, "\t\r\n");
        if (*p == '\t') {
            *p++ = '\0';
        } else {
            *p = '\0';
            ended = true;
        }
        if (strcmp(_fields[i], ".") == 0) _fields[i] = "";
    }
    char *end = nullptr;
    long long c = strtoll(_fields[EXONCOUNT], &end, 10);
    _count = c > 0 && c < kMaxExons ? static_cast<int32_t>(c) : 0;
    readList(_fields[EXONSTARTS], _count, _starts);
    readList(_fields[EXONENDS], _count, _ends);
}
