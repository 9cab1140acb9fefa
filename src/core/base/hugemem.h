// Anonymous memory on 2 MiB boundaries that asks the system for transparent
// huge pages, for large tables read all over by a thread or by all of them
// (the index image, a search's read objects): one page fault and one TLB
// entry a 2 MiB page in place of 512 of each. Where the system gives no huge
// page the memory still works, on small pages.
#pragma once

#include <cstddef>

// The mapped length of a block of n bytes: n rounded up to 2 MiB.
size_t hugeLength(size_t n);

// A zero-filled block of hugeLength(n) bytes starting on a 2 MiB boundary;
// nullptr when the system cannot map it. Give it back with hugeFree(p, n).
void *hugeAlloc(size_t n);
void hugeFree(void *p, size_t n);
