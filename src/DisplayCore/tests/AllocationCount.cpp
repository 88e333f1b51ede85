// Counts the calls of the plain operator new of the whole test program, so a
// test can show that code keeps its storage instead of allocating again.
// Only the single-object forms are replaced, new and every delete that may
// free what it returns, all on malloc and free, so the sanitizers still see
// matching pairs.

#include "DisplayCore/tests/AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> allocations{0};

}  // namespace

namespace display_core::testing {

std::uint64_t allocationCount() {
    return allocations.load(std::memory_order_relaxed);
}

}  // namespace display_core::testing

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
