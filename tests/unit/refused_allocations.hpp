// Allocations of at least this many bytes throw std::bad_alloc while it is not zero: the way to
// make a buffer run out of memory in the middle of its work. Every plain form of new and delete
// of the unit tests is replaced for it, in http_client_test.cpp.
#pragma once

#include <atomic>
#include <cstddef>

extern std::atomic<std::size_t> refuse_allocations_from;

// Refuses allocations of at least `from` bytes for its lifetime.
class RefusedAllocations {
  public:
    explicit RefusedAllocations(std::size_t from) { refuse_allocations_from.store(from); }
    ~RefusedAllocations() { refuse_allocations_from.store(0); }
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};
