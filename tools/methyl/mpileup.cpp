/*
 * Splits a pileup line into tab-separated fields held in its own copy, so they outlive the
 * reader's buffer.
 */
#include "methyl/mpileup.h"

#include <cstring>

void mpileup::parse(const char *line, size_t len, long no) {
    if (text.size() < len + 1) text.resize(len + 1 + len / 2);
    memcpy(text.data(), line, len);
    text[len] = 0;
    fields.clear();
    char *p = text.data();
    char *end = p + len;
    fields.push_back(p);
    for (char *t; (t = static_cast<char *>(memchr(p, '\t', static_cast<size_t>(end - p)))) != nullptr; p = t + 1) {
        *t = 0;
        fields.push_back(t + 1);
    }
    while (fields.size() < 3 || (fields.size() - 3) % 6 != 0) fields.push_back(end);
    // Eight fields have been padded to nine by now, making one group of six.
    nfields = static_cast<int>(fields.size());
    groups = (nfields - 3) / 6;
    lineno = no;
    valid = true;
}
