#include "sort/sortkey.h"

#include <cstdlib>
#include <memory>

#include "core/base/fatal.h"

namespace {

// A sort key seen through the accessors the name order uses.
struct keyview {
    const sortkey &k;
    const char *name() const { return k.record()->qname(); }
    uint16_t flag() const { return k.record()->flag(); }
    uint64_t key() const { return k.key; }
    bool hi(int32_t *v) const { return k.record()->inttag("HI", v); }
};

// Bottom-up stable merge sort: pairs first, then runs of 2, 4, 8 ... merged
// alternately between the keys and a scratch array; the right run's head is
// taken only when strictly less, so equal keys keep their order.
template <typename Less> void mergesort(sortkey *keys, size_t n, Less less) {
    if (n < 2) return;
    std::unique_ptr<sortkey[]> scratch(new (std::nothrow) sortkey[n]);
    if (!scratch) TESK_ALLOC_FAILURE();
    for (size_t i = 0; i + 1 < n; i += 2)
        if (less(keys[i + 1], keys[i])) std::swap(keys[i], keys[i + 1]);
    sortkey *from = keys, *to = scratch.get();
    for (size_t width = 2; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            size_t mid = lo + width < n ? lo + width : n;
            size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            size_t i = lo, j = mid, o = lo;
            while (i < mid && j < hi) to[o++] = less(from[j], from[i]) ? from[j++] : from[i++];
            while (i < mid) to[o++] = from[i++];
            while (j < hi) to[o++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != keys) memcpy(keys, from, n * sizeof(sortkey));
}

}  // namespace

bool namecmp(const sortkey &a, const sortkey &b) { return namebefore(keyview{a}, keyview{b}); }

void coordsort(sortkey *keys, size_t n) {
    mergesort(keys, n, [](const sortkey &a, const sortkey &b) { return a.key < b.key; });
}

void namesort(sortkey *keys, size_t n) { mergesort(keys, n, namecmp); }
