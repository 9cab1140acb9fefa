#include "core/base/hugemem.h"

#include <cstdint>
#include <sys/mman.h>

namespace {
constexpr size_t HUGE_PAGE = size_t(2) << 20;
}  // namespace

size_t hugeLength(size_t n) { return (n + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1); }

void *hugeAlloc(size_t n) {
    const size_t len = hugeLength(n);
    // Map a huge page more than needed and keep the aligned part.
    void *m = mmap(nullptr, len + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    const uintptr_t base = reinterpret_cast<uintptr_t>(m);
    const uintptr_t start = (base + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
    if (start > base) munmap(m, start - base);
    munmap(reinterpret_cast<void *>(start + len), base + HUGE_PAGE - start);
    void *p = reinterpret_cast<void *>(start);
    madvise(p, len, MADV_HUGEPAGE);  // advice only: refused, the pages stay small
    return p;
}

void hugeFree(void *p, size_t n) {
    if (p != nullptr) munmap(p, hugeLength(n));
}
