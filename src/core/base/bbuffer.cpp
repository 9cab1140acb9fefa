/*
 * Allocates, resizes and frees the byte area of a bbuffer through realloc.
 */
#include "core/base/bbuffer.h"

#include <cstdlib>

#include "core/base/fatal.h"

bbuffer::bbuffer(int32_t cap) { resize(cap); }

bbuffer::~bbuffer() { free(data); }

void bbuffer::resize(int32_t newCapacity) {
    if (newCapacity < 0) newCapacity = 0;
    // During construction data is still null, so realloc allocates afresh.
    uint8_t *p = static_cast<uint8_t *>(realloc(data, static_cast<size_t>(newCapacity) + 6));
    if (!p) teskAllocFailure("bbuffer", "resize", 37);
    data = p;
    capacity = newCapacity;
    if (length > capacity) length = capacity;
}
