// Decimal integers appended to a growing string without a format parse: the
// report writers put several numbers on every line they write.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

// Appends v in decimal ("-" for a negative value, no padding), as "%ld" would.
inline void appendDecimal(std::string &out, int64_t v) {
    char buf[24];  // 19 digits and a sign
    char *end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, static_cast<size_t>(end - buf));
}

// Appends v in decimal, as "%lu" would.
inline void appendDecimal(std::string &out, uint64_t v) {
    char buf[24];  // 20 digits
    char *end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, static_cast<size_t>(end - buf));
}

// Appends v in decimal right-aligned in `width` characters, as "%<width>ld" would.
inline void appendPadded(std::string &out, int64_t v, int width) {
    char buf[24];
    char *end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    const int n = static_cast<int>(end - buf);
    if (n < width) out.append(static_cast<size_t>(width - n), ' ');
    out.append(buf, static_cast<size_t>(n));
}

inline void appendDecimal(std::string &out, int32_t v) { appendDecimal(out, static_cast<int64_t>(v)); }
inline void appendDecimal(std::string &out, uint32_t v) { appendDecimal(out, static_cast<uint64_t>(v)); }

// Appends v rounded to a whole number as "%.0f" would (to nearest, a half to
// the even neighbour) and returns true, for v from +0 up to 2^53. Other values
// (negative ones, -0, NaN, infinities, larger ones) are left to printf: false,
// nothing appended.
inline bool appendWhole(std::string &out, double v) {
    if (std::signbit(v) || !(v <= 9007199254740992.0)) return false;
    appendDecimal(out, static_cast<int64_t>(std::nearbyint(v)));
    return true;
}
