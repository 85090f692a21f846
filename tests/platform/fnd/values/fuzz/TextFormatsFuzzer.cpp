// libFuzzer target: the lenient JSON reader, the XML dictionary reader, Base64 and zlib inflation.
#include "fnd/values/Base64.h"
#include "fnd/values/Json.h"
#include "fnd/values/XmlDictionary.h"
#include "fnd/values/Zlib.h"

#include <cstdint>
#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> rewritten;
    try {
        rewritten = fnd::writeJson(fnd::readJson(bytes));
    } catch (const fnd::FormatError&) {
    }
    if (rewritten) {
        try {
            fnd::readJson(*rewritten);
        } catch (const fnd::FormatError&) {
            std::abort();  // what the writer made from a read value must read again
        }
    }
    try {
        fnd::readXmlDictionary(bytes);
    } catch (const fnd::FormatError&) {
    }
    if (auto decoded = fnd::base64Decode(bytes)) {
        if (fnd::base64Decode(fnd::base64Encode(*decoded), fnd::Base64Decoding::Strict) != decoded) std::abort();
    }
    fnd::zlibInflate(bytes, 1u << 20);
    return 0;
}
