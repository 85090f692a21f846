/*
 * Turns a file URL into a local path in two stages. fileURLPath cuts scheme, host, query and
 * fragment off the text while it is still escaped, then percentDecoded turns what is left into
 * bytes, which are checked last. Neither keeps any state.
 */
#include "fnd/files/FileURL.h"

namespace fnd {

namespace {

constexpr std::string_view kFileScheme = "file:";
constexpr std::string_view kAuthorityStart = "//";
constexpr std::string_view kLocalHost = "localhost";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie inside the text: "%41" passes with 0 + 2 < 3 and gives 4 * 16 + 1 =
        // 65, "A", while "%4" ends here.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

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
    // Cut before decoding, so that an escaped "?" stays part of the name: "/a%3Fb?x" gives "/a?b".
    if (const size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    std::optional<std::string> path = percentDecoded(rest);
    // Checked after decoding, since "%00" becomes a NUL only there, and a C call would take the
    // path as ending at it.
    if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) return std::nullopt;
    return path;
}

} // namespace fnd
