#include "ZlibReference.h"

#include <zlib.h>

#include <cstdlib>
#include <vector>

namespace tessaly::bench {

namespace {

constexpr size_t kWindow = 256 * 1024;

Bytef* bytesOf(std::string_view data) { return reinterpret_cast<Bytef*>(const_cast<char*>(data.data())); }

// The compiler may not drop the writes into a buffer that is freed unread.
void keepBytes(const void* pointer) { asm volatile("" : : "g"(pointer) : "memory"); }

} // namespace

size_t inflateIntoGrowingBuffer(std::string_view compressed) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return 0;
    stream.next_in = bytesOf(compressed);
    stream.avail_in = static_cast<uInt>(compressed.size());
    // A C buffer, so that growing it is realloc's (which moves large blocks by remapping, without copying) and
    // nothing is zero-filled before zlib writes it.
    size_t capacity = kWindow, used = 0;
    auto* out = static_cast<unsigned char*>(std::malloc(capacity));
    int status = out ? Z_OK : Z_MEM_ERROR;
    while (status == Z_OK) {
        if (used == capacity) {
            auto* grown = static_cast<unsigned char*>(std::realloc(out, capacity * 2));
            if (!grown) break;
            out = grown;
            capacity *= 2;
        }
        stream.next_out = out + used;
        stream.avail_out = static_cast<uInt>(capacity - used);
        status = inflate(&stream, Z_NO_FLUSH);
        used = capacity - stream.avail_out;
    }
    inflateEnd(&stream);
    keepBytes(out);
    std::free(out);
    return status == Z_STREAM_END ? used : 0;
}

size_t inflateWithFixedWindow(std::string_view compressed) {
    static std::vector<unsigned char> window(kWindow);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return 0;
    stream.next_in = bytesOf(compressed);
    stream.avail_in = static_cast<uInt>(compressed.size());
    size_t total = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = window.data();
        stream.avail_out = kWindow;
        status = inflate(&stream, Z_NO_FLUSH);
        total += kWindow - stream.avail_out;
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END ? total : 0;
}

} // namespace tessaly::bench
