/*
 * Replaces the global operator new so that each thread adds the sizes it asks for to its own
 * running total; freeing memory never lowers that total.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t allocatedBytes = 0;
} // namespace

namespace display_test {

std::size_t bytesAllocatedByThisThread() { return allocatedBytes; }

} // namespace display_test

void* operator new(std::size_t size) {
    allocatedBytes += size;
    // malloc may answer null for zero bytes, which would look like a failure here, so at least one
    // byte is requested.
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
