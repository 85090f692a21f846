#include "net/HttpResponse.h"

#include <strings.h>

namespace net {

namespace {

constexpr long kTooManyRequests = 429;

} // namespace

bool HttpResponse::isTransient() const {
    if (failure == HttpFailure::NoAnswer || failure == HttpFailure::TimedOut) return true;
    if (!answered()) return false;
    return status >= 500 || status == kTooManyRequests;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    }
    return std::nullopt;
}

} // namespace net
