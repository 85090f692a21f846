#pragma once
// The machine's virtual-memory statistics in pages, in the shape the phone's kernel reports them.
#include <cstdint>
#include <string_view>

namespace dev {

struct MemoryStatistics {
    bool valid = false;          // false when the statistics could not be read; the counts are then 0
    std::uint64_t pageSize = 0;  // bytes
    std::uint64_t freePages = 0;
    std::uint64_t activePages = 0;
    std::uint64_t inactivePages = 0;
    std::uint64_t wiredPages = 0; // memory that is never paged out: the kernel's own and locked pages
};

// Read now from /proc/meminfo. On failure `valid` is false (and a line is logged); the page size is
// still filled in.
MemoryStatistics memoryStatistics();

// The statistics of a /proc/meminfo text. Invalid when one of the lines it needs is missing or
// malformed.
MemoryStatistics parseMemoryInfo(std::string_view text, std::uint64_t pageSize);

} // namespace dev
