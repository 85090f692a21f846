/*
 * Compresses, checks and encodes byte strings held in memory. The zlib and gzip functions all pass
 * through deflated() and inflated(), which differ by wrapper and turn a failed allocation into an
 * empty optional. Inflation is bounded by a cap, read from the settings when the caller gives
 * none. COBS coding and the search for a zero-terminated run are worked out here, without a
 * library.
 */
#include "core/DataExtension.h"

#include "core/PreferenceKeys.h"
#include "fnd/Log.h"
#include "fnd/settings/Settings.h"
#include "fnd/values/Base32.h"
#include "fnd/values/ZlibStream.h"

#include <new>

namespace tessaly {

namespace {

constexpr size_t kDefaultMaximumInflatedBytes = size_t{64} << 20;
constexpr int kCompressionLevel = 9;
// The longest run of data in one block: its code byte is the length plus one, and 254 + 1 = 255 is
// the most a byte holds.
constexpr size_t kCobsBlock = 254;

std::optional<std::string> deflated(std::string_view data, fnd::StreamWrapper wrapper) {
    try {
        return fnd::deflateStream(data, kCompressionLevel, wrapper);
    } catch (const std::bad_alloc&) {
        FND_LOG("The compressor could not start");
        return std::nullopt;
    }
}

std::optional<std::string> inflated(std::string_view data, size_t maxOutput, fnd::StreamWrapper wrapper) {
    try {
        return fnd::inflateStream(data, maxOutput, wrapper);
    } catch (const std::bad_alloc&) {
        FND_LOG("The decompressor could not start");
        return std::nullopt;
    }
}

} // namespace

size_t maximumInflatedBytes() {
    const int64_t configured = fnd::Settings::shared().integerForKey(kMaximumInflatedBytes);
    // The sign is tested before the cast, since a negative setting would become a huge size_t and
    // lift the cap. The setting is read at each call, so a change applies from the next one.
    return configured > 0 ? static_cast<size_t>(configured) : kDefaultMaximumInflatedBytes;
}

std::optional<std::string> zlibDeflate(std::string_view data) { return deflated(data, fnd::StreamWrapper::Zlib); }

std::optional<std::string> zlibInflate(std::string_view data) { return zlibInflate(data, maximumInflatedBytes()); }

std::optional<std::string> zlibInflate(std::string_view data, size_t maxOutput) {
    return inflated(data, maxOutput, fnd::StreamWrapper::Zlib);
}

std::optional<std::string> gzipDeflate(std::string_view data) { return deflated(data, fnd::StreamWrapper::Gzip); }

std::optional<std::string> gzipInflate(std::string_view data) { return gzipInflate(data, maximumInflatedBytes()); }

std::optional<std::string> gzipInflate(std::string_view data, size_t maxOutput) {
    return inflated(data, maxOutput, fnd::StreamWrapper::Detect);
}

uint32_t crc32(std::string_view data) { return fnd::crc32Of(data); }

std::string base32String(std::string_view data) { return fnd::base32Encode(data); }

std::optional<std::string> dataWithBase32String(std::string_view text) { return fnd::base32Decode(text); }

// Writes a placeholder code byte, appends data behind it and fills the code in when a zero byte or
// a full block ends the run. The bytes 11 00 22 become 02 11 02 22: the first block closes at the
// zero with length 1, the last one after the loop. Empty data gives the single byte 01.
std::string encodeCOBS(std::string_view data) {
    std::string out;
    out.reserve(data.size() + data.size() / kCobsBlock + 1);
    size_t codeAt = 0;
    out += '\0';
    for (size_t i = 0; i < data.size(); ++i) {
        const char byte = data[i];
        if (byte != '\0') out += byte;
        const size_t blockLength = out.size() - codeAt - 1;
        if (byte == '\0' || blockLength == kCobsBlock) {
            out[codeAt] = static_cast<char>(blockLength + 1);
            // A full block at the very end needs no further (empty) block after it.
            if (byte != '\0' && i + 1 == data.size()) return out;
            // The zero byte itself is not written: the start of a new block after a shorter one
            // stands for it.
            codeAt = out.size();
            out += '\0';
        }
    }
    out[codeAt] = static_cast<char>(out.size() - codeAt);
    return out;
}

std::optional<std::string> decodeCOBS(std::string_view encoded) {
    if (encoded.empty()) return std::nullopt;
    std::string out;
    out.reserve(encoded.size());
    size_t at = 0;
    while (at < encoded.size()) {
        const auto code = static_cast<unsigned char>(encoded[at++]);
        // The code byte is already consumed, so the block needs code - 1 more bytes. For 03 11
        // that is 2 with only 1 left, and the input is refused before the loop could read past the
        // end.
        if (code == 0 || code - 1u > encoded.size() - at) return std::nullopt;
        for (size_t n = 1; n < code; ++n) {
            const char byte = encoded[at++];
            if (byte == '\0') return std::nullopt;
            out += byte;
        }
        // A block shorter than the longest stood before a zero byte, unless it ends the data.
        if (code != kCobsBlock + 1 && at < encoded.size()) out += '\0';
    }
    return out;
}

// For the bytes 61 62 00 63 and start 1 the answer is location 1, length 1. A start on the zero
// byte itself gives length 0, which differs from none.
std::optional<ByteRange> rangeOfNullTerminatedBytesFrom(std::string_view data, size_t start) {
    if (start >= data.size()) return std::nullopt;
    const size_t zero = data.find('\0', start);
    if (zero == std::string_view::npos) return std::nullopt;
    return ByteRange{start, zero - start};
}

} // namespace tessaly
