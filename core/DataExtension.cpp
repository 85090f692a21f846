#include "core/DataExtension.h"

#include "core/PreferenceKeys.h"
#include "fnd/Log.h"
#include "fnd/settings/Settings.h"
#include "fnd/values/Zlib.h"

#include <new>

namespace tessaly {

namespace {

constexpr size_t kDefaultMaximumInflatedBytes = size_t{64} << 20;
constexpr int kCompressionLevel = 9;

} // namespace

size_t maximumInflatedBytes() {
    const int64_t configured = fnd::Settings::shared().integerForKey(kMaximumInflatedBytes);
    return configured > 0 ? static_cast<size_t>(configured) : kDefaultMaximumInflatedBytes;
}

std::optional<std::string> zlibDeflate(std::string_view data) {
    try {
        return fnd::zlibDeflate(data, kCompressionLevel);
    } catch (const std::bad_alloc&) {
        FND_LOG("The compressor could not start");
        return std::nullopt;
    }
}

std::optional<std::string> zlibInflate(std::string_view data) {
    return zlibInflate(data, maximumInflatedBytes());
}

std::optional<std::string> zlibInflate(std::string_view data, size_t maxOutput) {
    try {
        return fnd::zlibInflate(data, maxOutput);
    } catch (const std::bad_alloc&) {
        FND_LOG("The decompressor could not start");
        return std::nullopt;
    }
}

} // namespace tessaly
