/*
 * Encodes and decodes URL text and takes URLs apart with libcurl's parser. Both encoders share
 * encode(), formEncoded() builds on them, and formField() reads one field back.
 */
#include "net/UrlEncoding.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "fnd/files/FileURL.h"

namespace net {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Works on bytes, so a two-byte UTF-8 character becomes two escapes. A space becomes %20, and a
// slash becomes %2F unless keepSlash is set. The unsigned loop variable keeps isalnum and the
// shift within range.
std::string encode(std::string_view text, bool keepSlash) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (isUnreserved(c) || (keepSlash && c == '/')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHexDigits[c >> 4]);
            out.push_back(kHexDigits[c & 0xF]);
        }
    }
    return out;
}

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// libcurl allocates the text, so it is copied and then released with curl_free. A part the URL
// lacks gives none.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string value(text);
    curl_free(text);
    return value;
}

} // namespace

std::string percentEncoded(std::string_view text) { return encode(text, false); }

std::string pathEncoded(std::string_view path) { return encode(path, true); }

std::optional<std::string> percentDecoded(std::string_view text) { return fnd::percentDecoded(text); }

std::string formEncoded(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out.push_back('&');
        out += percentEncoded(name);
        out.push_back('=');
        out += percentEncoded(value);
    }
    return out;
}

// The first match wins, and a field without "=" gives an empty string. The name is compared with
// the key as it stands in the text, before any decoding.
std::optional<std::string> formField(std::string_view encoded, std::string_view name) {
    size_t start = 0;
    while (start <= encoded.size()) {
        const size_t end = std::min(encoded.find('&', start), encoded.size());
        const std::string_view field = encoded.substr(start, end - start);
        const size_t equals = field.find('=');
        const std::string_view key = field.substr(0, equals);
        if (key == name) {
            std::string value(equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1));
            // Must come before the decoding, so that an escaped plus survives: "x+y%2B" becomes "x
            // y+".
            std::replace(value.begin(), value.end(), '+', ' ');
            return percentDecoded(value);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> originOf(const std::string& url) {
    std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    std::string origin = *scheme + "://" + *host + ":" + *port;
    std::transform(origin.begin(), origin.end(), origin.begin(), [](unsigned char c) { return std::tolower(c); });
    return origin;
}

// Cuts at whichever of "?" and "#" comes first; without either, substr takes the whole URL.
std::string withoutQuery(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }

} // namespace net
