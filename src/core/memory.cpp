#include "core/memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace qcli {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
constexpr int kArenas = 4;

}  // namespace

void keep_freed_memory() {
    // Blocks up to the largest size the allocator accepts come from its heap rather than
    // from a mapping of their own that free() unmaps, and the heap is not trimmed below
    // 64 MiB of free room. Any call failing leaves the allocator's defaults, which work.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Each thread that allocates would otherwise get an arena of its own, up to eight per
    // core, and each arena reserves 64 MiB of address space: the 64 threads of a command on
    // all nodes then take some 4 GiB of it while using a few megabytes, and under an
    // address-space limit (ulimit -v) allocations and thread-local storage fail. Those threads
    // allocate little and seldom, so a few shared arenas cost them nothing.
    mallopt(M_ARENA_MAX, kArenas);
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
