#include "net/HttpResponse.h"

#include <strings.h>

namespace net {

namespace {

constexpr long kTooManyRequests = 429;
// Server errors that say the same again: the request is not served there, the storage is full.
constexpr long kNotImplemented = 501;
constexpr long kInsufficientStorage = 507;

} // namespace

bool HttpResponse::isTransient() const {
    if (failure == HttpFailure::NoAnswer || failure == HttpFailure::TimedOut) return true;
    if (!answered()) return false;
    if (status == kNotImplemented || status == kInsufficientStorage) return false;
    return status >= 500 || status == kTooManyRequests;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    }
    return std::nullopt;
}

} // namespace net
