// How this process takes memory from the system. Each page the kernel hands out costs a fault
// on first touch, and on a virtual machine that fault is dear; a long listing fills tens of
// megabytes, so it matters how many times the same memory is given back and faulted in again.
#pragma once

#include <cstddef>

namespace qcli {

// One command runs per process and then the process ends: memory it frees is kept for its
// next allocations instead of being returned to the system, where the next large block would
// have to be faulted in afresh (a page of a listing after the one before, for instance).
// Threads share a few of the allocator's arenas, so that many of them at once do not take
// gigabytes of address space. Called once, by the host, before any command runs.
void keep_freed_memory();

// A hint that [begin, begin + bytes) is about to be filled in one go: the whole 2 MiB pages
// inside it may be backed by huge pages, one fault each instead of 512. Only a hint; where
// the system has no huge pages it changes nothing.
void advise_huge_pages(void* begin, std::size_t bytes);

}  // namespace qcli
