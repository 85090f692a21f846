// libFuzzer target: the property-list readers (binary and XML) on arbitrary bytes.
#include "fnd/values/PropertyList.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fnd::PlistLimits limits;
    limits.maxObjects = 1u << 16;  // keeps each input fast; the bounds themselves are what is exercised
    fnd::Value value;
    try {
        value = fnd::readPropertyList(bytes, limits);
    } catch (const fnd::FormatError&) {
        return 0;
    }
    // Whatever was read must write and read back (null and control characters aside, which writing refuses).
    for (fnd::PlistFormat format : {fnd::PlistFormat::Binary, fnd::PlistFormat::Xml}) {
        std::string written;
        try {
            written = fnd::writePropertyList(value, format);
        } catch (const fnd::FormatError&) {
            continue;
        }
        fnd::PlistLimits generous;
        generous.maxObjects = 1u << 22;
        try {
            fnd::readPropertyList(written, generous);
        } catch (const fnd::FormatError&) {
            std::abort();
        }
    }
    return 0;
}
