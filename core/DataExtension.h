#pragma once
// Operations on data buffers: the zlib streams the session-history text is built on, gzip, CRC-32, Base32, COBS
// framing and the search for a zero-terminated run. None changes its input.
#include <cstddef>
#include <cstdint>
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

// The gzip-format compression at level 9; empty data comes back empty.
std::optional<std::string> gzipDeflate(std::string_view data);

// The decompression of one gzip or zlib stream, whichever its header shows, under the same cap as zlibInflate.
std::optional<std::string> gzipInflate(std::string_view data);
std::optional<std::string> gzipInflate(std::string_view data, size_t maxOutput);

// The setting "MaximumInflatedBytes", or 64 MiB when it is absent or not positive.
size_t maximumInflatedBytes();

// CRC-32 of IEEE 802.3, as zlib computes it.
uint32_t crc32(std::string_view data);

// RFC 4648 Base32 with the standard alphabet and no padding.
std::string base32String(std::string_view data);
// The inverse (padding accepted); none for text that is not Base32 or has an impossible length.
std::optional<std::string> dataWithBase32String(std::string_view text);

// Consistent Overhead Byte Stuffing: the data without any zero byte, in blocks of at most 254 bytes, each led by
// its length plus one (no frame delimiter is added).
std::string encodeCOBS(std::string_view data);
// The inverse; none for input that holds a zero byte, is empty, or whose last block runs past its end.
std::optional<std::string> decodeCOBS(std::string_view encoded);

struct ByteRange {
    size_t location = 0;
    size_t length = 0;
    bool operator==(const ByteRange&) const = default;
};

// From `start` up to (not including) the next zero byte; none when no zero byte follows `start`.
std::optional<ByteRange> rangeOfNullTerminatedBytesFrom(std::string_view data, size_t start);

} // namespace tessaly
