#pragma once
// net::HttpResponse: how an exchange ended: the final answer's status, reason and headers, the body kept in memory,
// or the failure that left no usable answer.
#include "net/HttpRequest.h"

#include <optional>
#include <string>

namespace net {

enum class HttpFailure {
    None,
    NoAnswer,        // no connection, or it broke off
    TimedOut,
    Canceled,
    Certificate,     // the peer's certificate or host name did not verify
    RedirectRefused, // a redirect our rule does not follow
    LocalFile,       // a body or download file could not be read or written
    TooLarge,        // a body above the request's limit
    BadRequest,      // the request itself could not be built (a malformed URL)
};

struct HttpResponse {
    long status = 0;
    std::string statusMessage;
    HeaderList headers;
    std::string body;
    HttpFailure failure = HttpFailure::None;
    // The failure's description; empty without one.
    std::string error;
    std::string finalUrl;

    bool answered() const { return failure == HttpFailure::None; }
    bool succeeded() const { return answered() && status >= 200 && status < 300; }
    // Worth another try later: no answer, a time-out, a server error or a request to slow down. A 4xx answer other
    // than 429, a 501 (not served there) and a 507 (the storage is full) say the same again.
    bool isTransient() const;
    // The first header of that name, case ignored.
    std::optional<std::string> header(std::string_view name) const;
};

} // namespace net
