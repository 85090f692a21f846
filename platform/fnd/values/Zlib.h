#pragma once
// zlib streams (RFC 1950: header, deflate data, Adler-32 trailer) for data buffers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

// Compresses into one zlib stream at the given level (0-9, -1 for zlib's default). Empty input gives empty output.
// Throws std::invalid_argument for another level and std::bad_alloc when zlib has no memory.
std::string zlibDeflate(std::string_view data, int level = 9);

// Decompresses one zlib stream; bytes after the end of the stream are ignored. Empty input gives empty output.
// nullopt when the stream is cut short, corrupt, or would decompress to more than maxOutput bytes.
std::optional<std::string> zlibInflate(std::string_view data, size_t maxOutput);

} // namespace fnd
