#pragma once
// Small helpers of the storage tests: files on the device's own file system, session dates, and a worker thread
// for storage operations (which never run on the main thread).
#include "fnd/text/Date.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace tessaly::testing {

// Session dates a day apart; later numbers are newer.
inline fnd::Date session(int number) { return fnd::Date(480000000.0 + 86400.0 * number); }

inline std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes a file, with the folders it needs.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs `work` on a thread of its own and waits for it, as a caller on a background queue does. For operations that
// need no main queue meanwhile (nothing is repeated).
inline void onWorker(const std::function<void()>& work) { std::thread(work).join(); }

} // namespace tessaly::testing
