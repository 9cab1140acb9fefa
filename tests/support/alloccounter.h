// Counts allocations: replaces every form of the global allocation operators
// (plain, array, aligned, nothrow) for the whole test binary, so include it in
// one source file of a binary only. They count only inside allocationsDuring.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace alloccounter {
inline bool counting = false;
inline long allocations = 0;

inline void *counted(std::size_t n, std::size_t align) noexcept {
    if (counting) allocations++;
    n = n ? n : 1;
    if (align <= alignof(std::max_align_t)) return std::malloc(n);
    return std::aligned_alloc(align, (n + align - 1) / align * align);
}
inline void *countedOrThrow(std::size_t n, std::size_t align) {
    if (void *p = counted(n, align)) return p;
    throw std::bad_alloc();
}
}  // namespace alloccounter

// The number of allocations made while f runs.
template <typename F> long allocationsDuring(F &&f) {
    alloccounter::allocations = 0;
    alloccounter::counting = true;
    f();
    alloccounter::counting = false;
    return alloccounter::allocations;
}

// Every form goes through malloc and free, so they always match (the compiler
// cannot see that and warns about free on memory from operator new).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t n) { return alloccounter::countedOrThrow(n, 0); }
void *operator new[](std::size_t n) { return alloccounter::countedOrThrow(n, 0); }
void *operator new(std::size_t n, std::align_val_t a) { return alloccounter::countedOrThrow(n, (std::size_t)a); }
void *operator new[](std::size_t n, std::align_val_t a) { return alloccounter::countedOrThrow(n, (std::size_t)a); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return alloccounter::counted(n, 0); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return alloccounter::counted(n, 0); }
void *operator new(std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
    return alloccounter::counted(n, (std::size_t)a);
}
void *operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
    return alloccounter::counted(n, (std::size_t)a);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
#pragma GCC diagnostic pop
