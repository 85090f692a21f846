#pragma once
// Base32 after RFC 4648 (standard alphabet A-Z, 2-7), written without "=" padding.
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

std::string base32Encode(std::string_view bytes);

// Reads upper-case Base32 with or without its "=" padding. nullopt for a character outside the alphabet (lower
// case and non-ASCII included), misplaced padding, or a length no encoding has (1, 3 or 6 characters left over).
std::optional<std::string> base32Decode(std::string_view text);

} // namespace fnd
