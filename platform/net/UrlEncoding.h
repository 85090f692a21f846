#pragma once
// Encodings of text put into URLs and form bodies, and the origin of a URL.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// Percent escapes of the UTF-8 bytes of everything but ASCII letters, digits, "-", ".", "_" and "~" ("/" too).
std::string percentEncoded(std::string_view text);
// The same, leaving "/" between the components of a path.
std::string pathEncoded(std::string_view path);
// %XX escapes decoded (a "+" stays a "+"); none for a malformed escape.
std::optional<std::string> percentDecoded(std::string_view text);
// "name=value&..." with both sides percent-encoded, in the order given.
std::string formEncoded(const std::vector<std::pair<std::string, std::string>>& fields);
// The value of a field of a query or form text ("a=1&b=2"), decoded; none when it is missing.
std::optional<std::string> formField(std::string_view encoded, std::string_view name);

// "scheme://host:port" of an absolute URL, lower-cased, with the scheme's default port written out; none for a URL
// that does not parse.
std::optional<std::string> originOf(const std::string& url);
// The URL without its query and fragment: what a log line may show.
std::string withoutQuery(std::string_view url);

} // namespace net
