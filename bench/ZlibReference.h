#pragma once
// zlib used the way its own examples stream it, as the yardsticks of fnd's inflate. The fair one keeps the whole
// output, as fnd must: each call inflates into the free end of a buffer that grows as it fills. The fixed window,
// emptied after each call, times zlib's work alone and shows what keeping the output costs at all.
#include <cstddef>
#include <string_view>

namespace tessaly::bench {

// Inflates one zlib stream into a growing buffer and returns the number of bytes it held; 0 when the stream is bad.
size_t inflateIntoGrowingBuffer(std::string_view compressed);

// Inflates one zlib stream into a fixed window and returns the number of bytes it held; 0 when the stream is bad.
size_t inflateWithFixedWindow(std::string_view compressed);

} // namespace tessaly::bench
