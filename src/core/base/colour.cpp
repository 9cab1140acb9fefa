#include "core/base/colour.h"

namespace {

// Five bases (10 bits) give the four colours between them (8 bits).
struct colourTable {
    uint8_t t[1024];
    colourTable() {
        for (uint32_t i = 0; i < 1024; ++i) t[i] = static_cast<uint8_t>((i ^ (i >> 2)) & 0xff);
    }
};
const colourTable table;

}  // namespace

uint32_t baseToColour(uint64_t v, int k) {
    uint64_t out = 0;
    // Four colours at a time from the low end; each step needs the base after them too.
    for (int shift = 0; shift < 2 * k; shift += 8) out |= static_cast<uint64_t>(table.t[(v >> shift) & 1023]) << shift;
    uint64_t mask = (k >= 16) ? 0xffffffffULL : ((1ULL << (2 * k)) - 1);
    return static_cast<uint32_t>(out & mask);
}
