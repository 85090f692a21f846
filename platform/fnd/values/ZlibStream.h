#pragma once
// deflate streams with a chosen wrapper: zlib (RFC 1950), gzip (RFC 1952) or, when unpacking, whichever the
// header shows; and the CRC-32 that gzip carries.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

enum class StreamWrapper { Zlib, Gzip, Detect };

// Compresses into one stream at `level` (0-9, -1 for zlib's default) with zlib's default window and memory; empty
// input gives empty output. Throws std::invalid_argument for another level or for Detect, and std::bad_alloc when
// zlib has no memory.
std::string deflateStream(std::string_view data, int level, StreamWrapper wrapper);

// Decompresses one stream; bytes after its end are ignored, empty input gives empty output. nullopt when the stream
// is cut short, corrupt, of the other wrapper, or would decompress to more than maxOutput bytes.
std::optional<std::string> inflateStream(std::string_view data, size_t maxOutput, StreamWrapper wrapper);

// CRC-32 of IEEE 802.3 (reflected, initial value all ones, final complement), as zlib and gzip compute it.
uint32_t crc32Of(std::string_view data);

} // namespace fnd
