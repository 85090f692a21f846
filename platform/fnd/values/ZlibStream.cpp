#include "fnd/values/ZlibStream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>

namespace fnd {

namespace {

// zlib counts in unsigned int; longer buffers are fed in pieces of this size.
constexpr size_t kMaxChunk = UINT_MAX / 2;
constexpr int kWindowBits = 15;
constexpr int kGzipWindow = 16;
constexpr int kDetectWindow = 32;
constexpr int kMemoryLevel = 8;

Bytef* bytesOf(std::string_view data) { return reinterpret_cast<Bytef*>(const_cast<char*>(data.data())); }

int windowBitsFor(StreamWrapper wrapper) {
    switch (wrapper) {
    case StreamWrapper::Zlib: return kWindowBits;
    case StreamWrapper::Gzip: return kWindowBits + kGzipWindow;
    case StreamWrapper::Detect: return kWindowBits + kDetectWindow;
    }
    return kWindowBits;
}

// Feeds the next piece of `data` when zlib has used up the last one.
void feed(z_stream& stream, std::string_view data, size_t& consumed) {
    if (stream.avail_in != 0 || consumed >= data.size()) return;
    const size_t piece = std::min(data.size() - consumed, kMaxChunk);
    stream.next_in = bytesOf(data.substr(consumed, piece));
    stream.avail_in = static_cast<uInt>(piece);
    consumed += piece;
}

} // namespace

std::string deflateStream(std::string_view data, int level, StreamWrapper wrapper) {
    if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION)
        throw std::invalid_argument("deflateStream: level " + std::to_string(level) + " is not between -1 and 9");
    if (wrapper == StreamWrapper::Detect) throw std::invalid_argument("deflateStream: a stream needs one wrapper");
    if (data.empty()) return {};
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, windowBitsFor(wrapper), kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    std::string out(deflateBound(&stream, static_cast<uLong>(std::min(data.size(), kMaxChunk))) + 64, '\0');
    size_t produced = 0;
    size_t consumed = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        feed(stream, data, consumed);
        if (produced == out.size()) out.resize(out.size() * 2);
        const size_t room = std::min(out.size() - produced, kMaxChunk);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(room);
        status = deflate(&stream, consumed == data.size() ? Z_FINISH : Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (status == Z_STREAM_ERROR) {
            deflateEnd(&stream);
            throw std::runtime_error("deflateStream: stream error");
        }
    }
    deflateEnd(&stream);
    out.resize(produced);
    return out;
}

std::optional<std::string> inflateStream(std::string_view data, size_t maxOutput, StreamWrapper wrapper) {
    if (data.empty()) return std::string();
    z_stream stream{};
    if (inflateInit2(&stream, windowBitsFor(wrapper)) != Z_OK) return std::nullopt;
    // Start at one and a half times the input and double from there, never beyond the cap.
    const size_t initial = std::max<size_t>(data.size() + data.size() / 2, 4096);
    const size_t limit = maxOutput < SIZE_MAX ? maxOutput + 1 : SIZE_MAX;
    std::string out(std::min(initial, limit), '\0');
    size_t produced = 0;
    size_t consumed = 0;
    int status = Z_OK;
    for (;;) {
        feed(stream, data, consumed);
        if (produced == out.size()) {
            // A full buffer at the cap with the stream still going means the output is too large; one extra byte
            // of room tells a stream that ends exactly at the cap from a longer one.
            if (out.size() >= limit) break;
            out.resize(std::min(std::max<size_t>(out.size() * 2, 4096), limit));
        }
        const size_t room = std::min(out.size() - produced, kMaxChunk);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(room);
        status = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (status == Z_STREAM_END) break;
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && consumed == data.size()) break; // cut short
        if (status != Z_OK && status != Z_BUF_ERROR) break;                                  // corrupt
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END || produced > maxOutput) return std::nullopt;
    out.resize(produced);
    return out;
}

uint32_t crc32Of(std::string_view data) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < data.size()) {
        const size_t piece = std::min(data.size() - done, kMaxChunk);
        crc = ::crc32(crc, bytesOf(data.substr(done, piece)), static_cast<uInt>(piece));
        done += piece;
    }
    return static_cast<uint32_t>(crc);
}

} // namespace fnd
