// Tag lookup of the long-read tools: the read group as text and alignment
// scores as unsigned values. Both read only within the record, so a tag cut
// short by the record's end counts as absent.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/bamio.h"

// The text of a tag of type Z or H; false when absent, of another type or not
// ended within the record.
bool textTag(const bamrecord *r, const char *tag, std::string &out);

// The value of a tag of type A, C, S or I (an unsigned value); false when
// absent, of another type (the signed c, s and i included) or cut short.
bool unsignedTag(const bamrecord *r, const char *tag, uint32_t &out);
