#pragma once
// The data the value benchmarks work on, the same on every run: package texts of a device with thousands of
// packages, archived sessions shaped like the program's (records of the same class names and keys, registered by
// registerBenchRecords), the 7-session note, a plain-value archive of many small objects, and a large text for zlib.
#include "fnd/values/KeyedArchive.h"
#include "fnd/values/Value.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly::bench {

// An item of a session (a repository or an application): a name and a few texts.
struct BenchItem : fnd::Archivable {
    std::string name;
    std::optional<std::string> identifier;
    std::optional<std::string> path;
    double size = 0;
    bool selected = false;
};

struct BenchRepository : BenchItem {};
struct BenchApplication : BenchItem {};

// A backup session's fields as the program archives them.
struct BenchSession : fnd::Archivable {
    std::string version;
    std::string deviceName;
    std::optional<std::string> title;
    double date = 0;
    int64_t packageCount = 0;
    std::optional<std::string> rawData;
    std::vector<std::shared_ptr<BenchItem>> repositories;
    std::vector<std::shared_ptr<BenchItem>> applications;
    fnd::Value sections;
    fnd::Value preferences;
    fnd::Value springBoard;
    fnd::Value permissions;
    std::vector<double> sizes;
};

// Registers the session and item records under the program's class names; the names decoding may meet.
void registerBenchRecords();
const std::set<std::string, std::less<>>& benchRecordNames();

// Session lines (name, id, version, maintainer, section, dependencies; TAB-separated, one per line) of `count`
// packages. Some names and maintainers are not ASCII, as on a real device.
std::string packageText(size_t count, unsigned seed);

// A session as the address book keeps it: the package text, repositories, applications, and a few preference
// files with their bytes and permissions.
std::shared_ptr<BenchSession> makeSession(double date, size_t packages, unsigned seed);

// Seven sessions of 5,000 packages each, a little apart in time and content.
std::vector<std::shared_ptr<BenchSession>> makeNote();

// Plain values of many small objects: per session a dictionary of package dictionaries.
fnd::Value makePlainShape();

// About `bytes` of text that compresses as package lists do.
std::string compressibleText(size_t bytes);

} // namespace tessaly::bench
