#pragma once
// zlib used the way its own examples stream it, as the yardstick of fnd's inflate: a fixed output window that is
// emptied after each call, so that only zlib's own work is timed.
#include <cstddef>
#include <string_view>

namespace tessaly::bench {

// Inflates one zlib stream and returns the number of bytes it held; 0 when the stream is bad.
size_t inflateWithFixedWindow(std::string_view compressed);

} // namespace tessaly::bench
