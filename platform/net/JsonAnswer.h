#pragma once
// JSON bodies of the services' answers and requests, on the foundation's lenient reader.
#include "fnd/values/Value.h"

#include <optional>
#include <string_view>

namespace net {

// The body as a JSON object; none when it does not parse or is not an object.
std::optional<fnd::Value> jsonObject(std::string_view body);

} // namespace net
