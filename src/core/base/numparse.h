// Strict checks of numeric option values: the whole text must be digits and
// the value must fit, so that "abc", "2x" or an overflow is refused rather
// than read as a prefix or wrapped.
#pragma once

#include <cstdint>

// Every character of s is one of set (true for the empty text).
bool onlyChars(const char *s, const char *set);
// Every character of s is a decimal digit (true for the empty text).
bool isDigits(const char *s);
// A digits value that fits the limit; the empty text counts as 0. False for
// a null or non-digit text and on overflow; out is set only on success.
bool digitsValue(const char *s, int64_t limit, int64_t &out);
