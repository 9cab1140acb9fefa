// Walking the optional fields (tags) of a BAM record held in memory with its
// length word first. Every walk stays inside the record: a truncated tag or
// an unknown type stops it with an error instead of reading past the end.
#pragma once

#include <cstdint>

// Offset of the first tag from the record start (the length word), or -1
// when the fixed part claims more bytes than the record has.
int64_t tagStart(const uint8_t *rec);

// Length of the tag entry at p (name, type, value) with `avail` bytes left in
// the record; -1 for an unknown type or an entry running past the record.
int64_t tagEntryLength(const uint8_t *p, int64_t avail);

// Integer value of a tag of type c, C, s, S, i or I; false when absent, of
// another type, or when the walk meets a malformed entry first.
bool tagIntValue(const uint8_t *rec, const char tag[2], int64_t &value);
