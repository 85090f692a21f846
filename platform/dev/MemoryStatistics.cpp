/*
 * Turns the text of /proc/meminfo into page counts in two steps: the lines become a map of byte
 * values by key, then the needed keys are looked up and divided by the page size. The parser
 * touches neither files nor the log, so it can be run on any text, while memoryStatistics()
 * supplies the live text and page size and logs a failure.
 */
#include "dev/MemoryStatistics.h"

#include "dev/KernelText.h"

#include "fnd/Log.h"

#include <charconv>
#include <map>
#include <string>
#include <unistd.h>

namespace dev {

namespace {

constexpr const char* kMemoryInfoPath = "/proc/meminfo";

// Lines of /proc/meminfo that make up each count.
constexpr std::string_view kFreeKey = "MemFree";
constexpr std::string_view kActiveKey = "Active";
constexpr std::string_view kInactiveKey = "Inactive";
constexpr std::string_view kWiredKeys[] = {"Unevictable", "SUnreclaim", "KernelStack", "PageTables"};

// "Key:   1234 kB" lines as bytes, by key.
std::map<std::string, std::uint64_t, std::less<>> readFields(std::string_view text) {
    std::map<std::string, std::uint64_t, std::less<>> fields;
    forEachLine(text, [&](std::string_view line) {
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view rest = line.substr(colon + 1);
        std::size_t digits = rest.find_first_not_of(' ');
        if (digits == std::string_view::npos) return;
        rest.remove_prefix(digits);
        std::uint64_t value = 0;
        auto [next, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        // No digits, or a number too large for 64 bits, drops the line. Its key then counts as
        // missing.
        if (error != std::errc()) return;
        std::string_view unit(next, rest.data() + rest.size() - next);
        std::uint64_t factor = unit.find("kB") != std::string_view::npos ? 1024 : 1;
        // The key is the whole text before the colon, so "Active(anon)" stays apart from "Active".
        fields[std::string(line.substr(0, colon))] = value * factor;
    });
    return fields;
}

} // namespace

MemoryStatistics parseMemoryInfo(std::string_view text, std::uint64_t pageSize) {
    MemoryStatistics stats;
    stats.pageSize = pageSize;
    // Guards the divisions below; sysconf failing also arrives here as zero.
    if (pageSize == 0) return stats;
    auto fields = readFields(text);
    auto pages = [&](std::string_view key, std::uint64_t& out) {
        auto found = fields.find(key);
        if (found == fields.end()) return false;
        // Rounds down for each key separately: 10 kB is 10240 bytes, which adds 2 pages of 4096.
        // Adding rather than assigning lets the wired keys share one count.
        out += found->second / pageSize;
        return true;
    };
    // The counts gather in a copy, so that a missing key returns the untouched zeros and never a
    // partial sum.
    MemoryStatistics read = stats;
    bool complete = pages(kFreeKey, read.freePages) && pages(kActiveKey, read.activePages) &&
                    pages(kInactiveKey, read.inactivePages);
    for (std::string_view key : kWiredKeys) complete = pages(key, read.wiredPages) && complete;
    if (!complete) return stats;
    read.valid = true;
    return read;
}

MemoryStatistics memoryStatistics() {
    long size = sysconf(_SC_PAGESIZE);
    std::uint64_t pageSize = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    MemoryStatistics stats = parseMemoryInfo(readTextFile(kMemoryInfoPath), pageSize);
    if (!stats.valid) FND_LOG(std::string("Can't read the memory statistics of ") + kMemoryInfoPath);
    return stats;
}

} // namespace dev
