// Decimal integers appended to a growing string without a format parse: the
// report writers put several numbers on every line they write.
#pragma once

#include <charconv>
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

inline void appendDecimal(std::string &out, int32_t v) { appendDecimal(out, static_cast<int64_t>(v)); }
inline void appendDecimal(std::string &out, uint32_t v) { appendDecimal(out, static_cast<uint64_t>(v)); }
