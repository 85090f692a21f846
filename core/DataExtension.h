#pragma once
// zlib streams for data buffers: the compression the session-history text is built on.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

// The zlib-format compression at level 9. Empty data comes back empty; none when the compressor cannot start.
std::optional<std::string> zlibDeflate(std::string_view data);

// The decompression of one zlib stream; bytes after its end are ignored. Empty data comes back empty; none when the
// stream does not end cleanly or its output would pass the cap, maximumInflatedBytes() unless given.
std::optional<std::string> zlibInflate(std::string_view data);
std::optional<std::string> zlibInflate(std::string_view data, size_t maxOutput);

// The setting "MaximumInflatedBytes", or 64 MiB when it is absent or not positive.
size_t maximumInflatedBytes();

} // namespace tessaly
