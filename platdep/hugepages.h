// Asking the system to back a large buffer with huge pages, so that writing and reading it
// through takes few address translations.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

inline constexpr size_t HUGE_PAGE_SIZE = size_t{2} << 20;

// Advises huge pages for the whole 2 MiB pages within [start, start + size): the pages not
// touched yet come as huge pages where the system gives them on request. Only advice: where
// the system has none to give, or no such advice, nothing changes.
inline void advise_huge_pages(const void* start, size_t size) {
#ifdef MADV_HUGEPAGE
    const auto first = reinterpret_cast<uintptr_t>(start);
    const uintptr_t alignedFirst = (first + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
    const uintptr_t alignedEnd = (first + size) & ~(HUGE_PAGE_SIZE - 1);
    if (alignedEnd > alignedFirst)
        madvise(reinterpret_cast<void*>(alignedFirst), alignedEnd - alignedFirst, MADV_HUGEPAGE);
#else
    (void)start;
    (void)size;
#endif
}
