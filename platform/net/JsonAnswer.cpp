/*
 * Turns the reader's FormatError into an empty result, so unparsable text and valid JSON such as
 * [1] look alike to callers.
 */
#include "net/JsonAnswer.h"

#include "fnd/values/FormatError.h"
#include "fnd/values/Json.h"

namespace net {

std::optional<fnd::Value> jsonObject(std::string_view body) {
    try {
        fnd::Value value = fnd::readJson(body);
        if (!value.isDictionary()) return std::nullopt;
        return value;
    } catch (const fnd::FormatError&) {
        return std::nullopt;
    }
}

} // namespace net
