// Who may use the display: the token in its header only, and the Host and Origin checks against DNS rebinding
// and other sites' pages.
#include <gtest/gtest.h>

#include <set>

#include "display/AccessGuard.h"

using display::AccessGuard;
using display::HttpRequest;

namespace {

// One token for the whole file, made before the tests run, so the requests and the guard agree on
// it.
const std::string token = AccessGuard::makeToken();

HttpRequest request(std::vector<std::pair<std::string, std::string>> headers, std::string method = "GET",
                    std::map<std::string, std::string> query = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.path = "/";
    r.headers = std::move(headers);
    r.query = std::move(query);
    return r;
}

} // namespace

TEST(AccessGuard, TokensAreLongRandomAndHex) {
    // The set drops duplicates, so 20 entries at the end mean that no token came twice.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string t = AccessGuard::makeToken();
        // 64 hexadecimal digits stand for 32 bytes.
        EXPECT_EQ(t.size(), 64u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_THROW(AccessGuard(8765, "short"), std::invalid_argument);
}

TEST(AccessGuard, DecidesByHostOriginAndToken) {
    AccessGuard guard(8765, token);
    using Access = AccessGuard::Access;
    struct Case {
        const char* what;
        HttpRequest request;
        int status;
        // Cases that name no access are checked as Program, the kind that needs the token;
        // PageFile has to be asked for.
        Access access = Access::Program;
    };
    const Case cases[] = {
        {"header token", request({{"host", "127.0.0.1:8765"}, {"x-tessaly-token", token}}), 200},
        {"own origin", request({{"host", "LOCALHOST:8765"}, {"origin", "http://127.0.0.1:8765"},
                                {"x-tessaly-token", token}}, "POST"), 200},
        {"page file without token", request({{"host", "localhost:8765"}}), 200, Access::PageFile},
        {"no token", request({{"host", "127.0.0.1:8765"}}), 401},
        {"wrong token", request({{"host", "127.0.0.1:8765"}, {"x-tessaly-token", std::string(64, 'a')}}), 401},
        {"token prefix", request({{"host", "127.0.0.1:8765"}, {"x-tessaly-token", token.substr(0, 63)}}), 401},
        // A cookie or an address is no credential: either would leak it (to other ports, to histories).
        {"token as a cookie", request({{"host", "127.0.0.1:8765"}, {"cookie", "tessaly_display_8765=" + token}}), 401},
        {"token in the query", request({{"host", "127.0.0.1:8765"}}, "GET", {{"token", token}}), 401},
        {"rebound name", request({{"host", "evil.example:8765"}, {"x-tessaly-token", token}}), 403},
        {"rebound name for a page file", request({{"host", "evil.example:8765"}}), 403, Access::PageFile},
        {"other port", request({{"host", "127.0.0.1:8766"}, {"x-tessaly-token", token}}), 403},
        {"no port", request({{"host", "127.0.0.1"}, {"x-tessaly-token", token}}), 403},
        {"no host", request({{"x-tessaly-token", token}}), 403},
        {"other site", request({{"host", "127.0.0.1:8765"}, {"origin", "http://evil.example"},
                                {"x-tessaly-token", token}}, "POST"), 403},
        {"other site for a page file", request({{"host", "127.0.0.1:8765"}, {"origin", "http://127.0.0.1:9999"}}), 403,
         Access::PageFile},
        {"opaque origin", request({{"host", "127.0.0.1:8765"}, {"origin", "null"}, {"x-tessaly-token", token}}), 403},
        {"https origin", request({{"host", "127.0.0.1:8765"}, {"origin", "https://127.0.0.1:8765"},
                                  {"x-tessaly-token", token}}), 403},
    };
    for (const auto& c : cases) {
        auto verdict = guard.check(c.request, c.access);
        EXPECT_EQ(verdict.status, c.status) << c.what;
        if (c.status != 200) {
            // The reason for a refusal must not repeat the token, not even when the refused
            // request carried the right one.
            EXPECT_EQ(verdict.reason.find(token), std::string::npos) << c.what;
        }
    }
}
