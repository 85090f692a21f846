#include "ZlibReference.h"

#include <zlib.h>

#include <vector>

namespace tessaly::bench {

size_t inflateWithFixedWindow(std::string_view compressed) {
    constexpr size_t kWindow = 256 * 1024;
    static std::vector<unsigned char> window(kWindow);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return 0;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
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
