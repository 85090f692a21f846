#pragma once
// JSON to and from fnd::Value.
#include "fnd/values/FormatError.h"
#include "fnd/values/Value.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace fnd {

struct JsonReadOptions {
    size_t maxDepth = 512;
    size_t maxBytes = 64u << 20;
};

// Reads leniently, as the services' answers need: comments (// and /* */) are skipped, U+2028 and U+2029 count as
// white space, invalid UTF-8 becomes U+FFFD, and text after the first complete value is ignored.
// Integers stay integers (beyond the int64 range they become reals), other numbers are reals.
// Throws FormatError with the reader's description on malformed input.
Value readJson(std::string_view text, const JsonReadOptions& options = {});

enum class JsonStyle { Compact, Pretty };

// Writes keys in their order. Null, bool, numbers, strings, arrays and dictionaries only: data, dates and uids
// have no JSON form and throw FormatError, as do reals that are not finite.
std::string writeJson(const Value& value, JsonStyle style = JsonStyle::Compact);

} // namespace fnd
