/*
 * Checks whole texts against a character set, which digitsValue does before it accumulates a
 * number.
 */
#include "core/base/numparse.h"

#include <cstring>

bool onlyChars(const char *s, const char *set) {
    for (; *s; s++)
        if (!strchr(set, *s)) return false;
    return true;
}

bool isDigits(const char *s) { return onlyChars(s, "0123456789"); }

bool digitsValue(const char *s, int64_t limit, int64_t &out) {
    if (!s || !isDigits(s)) return false;
    int64_t v = 0;
    for (; *s; s++) {
        const int d = *s - '0';
        // Tested before multiplying, so v cannot overflow: at limit 25, v = 2 takes digit 5 but
        // not 6.
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}
