/*
 * Both directions pass the whole buffer to the shared stream code with the wrapper fixed to zlib,
 * so gzip data fails to inflate.
 */
#include "fnd/values/Zlib.h"

#include "fnd/values/ZlibStream.h"

namespace fnd {

std::string zlibDeflate(std::string_view data, int level) {
    return deflateStream(data, level, StreamWrapper::Zlib);
}

std::optional<std::string> zlibInflate(std::string_view data, size_t maxOutput) {
    return inflateStream(data, maxOutput, StreamWrapper::Zlib);
}

} // namespace fnd
