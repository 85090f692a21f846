// Memory statistics from the kernel's text, and the machine's own.
#include "dev/MemoryStatistics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// The sizes are in units of 1024 bytes. The two "(anon)" lines begin like the Active and Inactive
// ones and hold very different numbers, so a match on the bare word would show in the results.
constexpr const char* kMemInfo =
    "MemTotal:       24682132 kB\n"
    "MemFree:          409600 kB\n"
    "Active:            81920 kB\n"
    "Inactive:          40960 kB\n"
    "Active(anon):         12 kB\n"
    "Inactive(anon):  1029228 kB\n"
    "Unevictable:        4096 kB\n"
    "SUnreclaim:         8192 kB\n"
    "KernelStack:        2048 kB\n"
    "PageTables:         2048 kB\n";

TEST(MemoryStatistics, PagesOfEachKind) {
    auto stats = dev::parseMemoryInfo(kMemInfo, 4096);
    ASSERT_TRUE(stats.valid);
    EXPECT_EQ(stats.pageSize, 4096u);
    // 409600 kB at 4 kB a page makes 102400 pages. Active and Inactive divide the same way.
    EXPECT_EQ(stats.freePages, 102400u);
    EXPECT_EQ(stats.activePages, 20480u) << "Active(anon) is not Active";
    EXPECT_EQ(stats.inactivePages, 10240u);
    // 4096 + 8192 + 2048 + 2048 kB is 16384 kB, or 4096 pages.
    EXPECT_EQ(stats.wiredPages, 4096u) << "unevictable, unreclaimable slab, kernel stacks and page tables";
}

TEST(MemoryStatistics, IncompleteTextIsInvalidAndZero) {
    std::string withoutActive = kMemInfo;
    // Cuts exactly the Active line: the colon and blank pass over "Active(anon):", and the next
    // line begins with "Inactive:".
    withoutActive.erase(withoutActive.find("Active: "), withoutActive.find("Inactive:") - withoutActive.find("Active: "));
    for (const std::string& text : {std::string(), std::string("MemFree: lots\n"), withoutActive}) {
        auto stats = dev::parseMemoryInfo(text, 4096);
        EXPECT_FALSE(stats.valid) << text;
        // The last text still has a good MemFree, yet no partial figure may remain.
        EXPECT_EQ(stats.freePages + stats.activePages + stats.inactivePages + stats.wiredPages, 0u) << text;
        EXPECT_EQ(stats.pageSize, 4096u);
    }
    // A page size of zero cannot divide anything, so even complete text is invalid.
    EXPECT_FALSE(dev::parseMemoryInfo(kMemInfo, 0).valid);
}

TEST(MemoryStatistics, TheMachinesOwnAddUpBelowItsTotal) {
    auto stats = dev::memoryStatistics();
    ASSERT_TRUE(stats.valid);
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    unsigned long long totalKiB = 0;
    // Reads the first line's name, colon included, and its number.
    meminfo >> key >> totalKiB;
    ASSERT_EQ(key, "MemTotal:");
    unsigned long long counted =
        (stats.freePages + stats.activePages + stats.inactivePages + stats.wiredPages) * stats.pageSize;
    EXPECT_GT(stats.freePages, 0u);
    EXPECT_LE(counted, totalKiB * 1024);
}

} // namespace
