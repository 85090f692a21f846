#include "core/FileURL.h"

#include "net/UrlEncoding.h"

namespace tessaly {

namespace {

constexpr std::string_view kFileScheme = "file:";
constexpr std::string_view kAuthorityStart = "//";
constexpr std::string_view kLocalHost = "localhost";

} // namespace

std::optional<std::string> fileURLPath(std::string_view url) {
    if (!url.starts_with(kFileScheme)) return std::nullopt;
    std::string_view rest = url.substr(kFileScheme.size());
    if (rest.starts_with(kAuthorityStart)) {
        rest.remove_prefix(kAuthorityStart.size());
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        const std::string_view host = rest.substr(0, slash);
        if (!host.empty() && host != kLocalHost) return std::nullopt;
        rest.remove_prefix(slash);
    }
    // The cut comes before decoding, so an escaped %3F or %23 stays in the path as a plain
    // character.
    if (const size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    std::optional<std::string> path = net::percentDecoded(rest);
    // Tested on the decoded text, as %00 becomes a zero byte only there and would end the path
    // early in a C call.
    if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) return std::nullopt;
    return path;
}

} // namespace tessaly
