#pragma once
// display::AccessGuard: who may use the display. The program runs as root, so only a browser on this machine that
// holds the token made at this start may drive it. Every request must name this server as its Host, and as its
// Origin when it sends one, so that a page of another site (or a DNS name rebound to 127.0.0.1) is refused. The
// page's own files hold nothing of the program and need no more; everything else needs the token in the
// "X-Tessaly-Token" header. A cookie or an address never carries it: cookies ignore ports, so any other service on
// 127.0.0.1 would receive it, and addresses end up in histories and logs.
#include <cstdint>
#include <string>
#include <string_view>

#include "display/HttpRequest.h"

namespace display {

class AccessGuard {
public:
    static constexpr const char* tokenHeader = "x-tessaly-token";
    // The key of the address printed at start; only the page reads it there, the server never does.
    static constexpr const char* tokenQueryKey = "token";

    enum class Access { PageFile, Program };

    AccessGuard(uint16_t port, std::string token);

    // 32 random bytes from the system, in hexadecimal.
    static std::string makeToken();

    struct Verdict {
        int status = 200; // 200, or 403 (foreign host or origin) or 401 (no or wrong token)
        std::string reason;
    };
    Verdict check(const HttpRequest& request, Access access = Access::Program) const;

    const std::string& token() const { return token_; }
    uint16_t port() const { return port_; }

private:
    bool isOwnHost(std::string_view host) const;
    bool isOwnOrigin(std::string_view origin) const;
    bool matches(std::string_view candidate) const;

    uint16_t port_;
    std::string token_;
};

} // namespace display
