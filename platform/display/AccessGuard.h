#pragma once
// display::AccessGuard: who may use the display. The program runs as root, so only a browser on this machine that
// holds the token made at this start may drive it: every request must carry the token (the page's cookie, a header,
// or a `?token=` on a first visit) and name this server as its Host, and as its Origin when it sends one, so that a
// page of another site (or a DNS name rebound to 127.0.0.1) is refused.
#include <cstdint>
#include <string>
#include <string_view>

#include "display/HttpRequest.h"

namespace display {

class AccessGuard {
public:
    static constexpr const char* tokenHeader = "x-tessaly-token";
    static constexpr const char* tokenQueryKey = "token";

    AccessGuard(uint16_t port, std::string token);

    // 32 random bytes from the system, in hexadecimal.
    static std::string makeToken();

    struct Verdict {
        int status = 200;          // 200, or 403 (foreign host or origin) or 401 (no or wrong token)
        std::string reason;
        bool tokenInQuery = false; // the token came in the address: the answer sets the cookie
    };
    Verdict check(const HttpRequest& request) const;

    // The cookie that carries the token for later requests (not readable by scripts, never sent cross-site).
    std::string setCookieHeader() const;
    const std::string& cookieName() const { return cookieName_; }
    const std::string& token() const { return token_; }
    uint16_t port() const { return port_; }

private:
    bool isOwnHost(std::string_view host) const;
    bool isOwnOrigin(std::string_view origin) const;
    bool matches(std::string_view candidate) const;

    uint16_t port_;
    std::string token_;
    std::string cookieName_;
};

} // namespace display
