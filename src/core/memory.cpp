#include "core/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace qcli {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

}  // namespace

void keep_freed_memory() {
    // Blocks up to the largest size the allocator accepts come from its heap rather than
    // from a mapping of their own that free() unmaps, and the heap is not trimmed below
    // 64 MiB of free room. Either call failing leaves the allocator's defaults, which work.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void advise_huge_pages(void* begin, std::size_t bytes) {
    auto first = reinterpret_cast<std::uintptr_t>(begin);
    std::uintptr_t end = first + bytes;
    first = (first + kHugePage - 1) & ~(kHugePage - 1);
    end &= ~(kHugePage - 1);
    if (end > first) {
        // Refused where transparent huge pages are not built in: nothing to do then.
        (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}

}  // namespace qcli
