#pragma once
// UTF-8 to and from ICU's UTF-16 strings, and ICU status checks, for the text layer's own sources.
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace fnd::icutext {

inline icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

inline std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Throws std::invalid_argument naming what failed when `status` is a failure.
inline void check(UErrorCode status, const std::string& what) {
    if (U_FAILURE(status)) throw std::invalid_argument(what + ": " + u_errorName(status));
}

} // namespace fnd::icutext
