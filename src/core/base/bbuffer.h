// A growable byte buffer: one BGZF block, deflated or inflated, with its place
// in the block order. The data area is always 6 bytes larger than the capacity.
#pragma once

#include <cstdint>

struct bbuffer {
    explicit bbuffer(int32_t capacity = 65536);
    bbuffer(const bbuffer &) = delete;
    bbuffer &operator=(const bbuffer &) = delete;
    ~bbuffer();

    // Changes the capacity, keeping the first min(length, capacity) bytes.
    // A failed allocation ends the program.
    void resize(int32_t newCapacity);

    int32_t block = 0;     // position of the block in the stream order
    int32_t capacity = 0;  // usable bytes of the data area
    int32_t length = 0;    // bytes in use
    int32_t rdpos = 0;     // bytes already consumed
    bbuffer *partner = nullptr;
    uint8_t *data = nullptr;
};
