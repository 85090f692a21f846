/*
 * Decides whether an HTTP request may reach the display, by its Host, its Origin and then its
 * token. The guard holds only the port and the token, both fixed at construction, so check()
 * changes nothing and can be repeated for each request.
 */
#include "display/AccessGuard.h"

#include <cerrno>
#include <stdexcept>
#include <sys/random.h>
#include <system_error>

namespace display {

namespace {

constexpr std::string_view kOwnHosts[] = {"127.0.0.1", "localhost"};

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return asciiLowered(a) == asciiLowered(b); }

} // namespace

AccessGuard::AccessGuard(uint16_t port, std::string token)
    : port_(port), token_(std::move(token)) {
    // A token from makeToken has 64 characters, two for each of its 32 bytes, and so passes this
    // minimum.
    if (token_.size() < 32) throw std::invalid_argument("The display's token is too short");
}

std::string AccessGuard::makeToken() {
    unsigned char bytes[32];
    size_t have = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until the buffer is full.
    while (have < sizeof bytes) {
        ssize_t got = ::getrandom(bytes + have, sizeof bytes - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::system_error(errno, std::generic_category(), "No random bytes for the display token");
        have += static_cast<size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High half first: the byte 0xa7 becomes "a7".
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

// The port must be written out: with port 8765, "LOCALHOST:8765" is accepted, while "localhost"
// and "localhost:80" are not.
bool AccessGuard::isOwnHost(std::string_view host) const {
    std::string port = ":" + std::to_string(port_);
    if (!host.ends_with(port)) return false;
    host.remove_suffix(port.size());
    for (auto own : kOwnHosts)
        if (equalsIgnoringCase(host, own)) return true;
    return false;
}

bool AccessGuard::isOwnOrigin(std::string_view origin) const {
    constexpr std::string_view scheme = "http://";
    if (origin.size() <= scheme.size() || !equalsIgnoringCase(origin.substr(0, scheme.size()), scheme)) return false;
    return isOwnHost(origin.substr(scheme.size()));
}

// Compares in time independent of where the texts differ.
bool AccessGuard::matches(std::string_view candidate) const {
    // Also keeps the loop within the candidate, which it indexes by the token's length.
    if (candidate.size() != token_.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < token_.size(); ++i)
        difference |= static_cast<unsigned char>(candidate[i] ^ token_[i]);
    return difference == 0;
}

AccessGuard::Verdict AccessGuard::check(const HttpRequest& request, Access access) const {
    const std::string* host = request.header("host");
    if (!host || !isOwnHost(*host)) return {403, "Requests must be addressed to this display"};
    // A request without an Origin passes this step, whereas one without a Host has already been
    // refused.
    if (const std::string* origin = request.header("origin"); origin && !isOwnOrigin(*origin))
        return {403, "Requests from other sites are refused"};
    if (access == Access::PageFile) return {};
    if (const std::string* header = request.header(tokenHeader); header && matches(*header)) return {};
    return {401, "This display needs the token printed when the program started"};
}

} // namespace display
