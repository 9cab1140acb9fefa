#include "core/base/hugemem.h"

#include <cstdint>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define TESK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESK_ASAN 1
#endif
#endif

#if defined(TESK_ASAN)
#include <sanitizer/lsan_interface.h>
// The leak checker scans the heap, stacks and globals but not memory mapped by
// the program: a block here that holds pointers (objects made in it by
// placement new) is registered as a root, or everything it points to would be
// reported as leaked.
#define TESK_LSAN_ROOT(p, n) __lsan_register_root_region(p, n)
#define TESK_LSAN_UNROOT(p, n) __lsan_unregister_root_region(p, n)
#else
#define TESK_LSAN_ROOT(p, n) ((void)0)
#define TESK_LSAN_UNROOT(p, n) ((void)0)
#endif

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
    TESK_LSAN_ROOT(p, len);
    return p;
}

void hugeFree(void *p, size_t n) {
    if (p == nullptr) return;
    TESK_LSAN_UNROOT(p, hugeLength(n));
    munmap(p, hugeLength(n));
}
