#pragma once
// The local path that a file URL names: what the program is handed to open, and what a web view loads, arrives as a
// URL, with escapes for blanks and other bytes and sometimes with the host "localhost".
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

// %XX escapes decoded (a "+" stays a "+"); none for a malformed escape.
std::optional<std::string> percentDecoded(std::string_view text);

// "file:///a/My%20File", "file:/a/My%20File" and "file://localhost/a/My%20File" all give "/a/My File"; a query or
// fragment is cut off. None for another scheme or host, a malformed escape, an encoded NUL or a path that is not
// absolute.
std::optional<std::string> fileURLPath(std::string_view url);

} // namespace fnd
