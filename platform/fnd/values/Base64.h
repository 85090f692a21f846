#pragma once
// Base64 after RFC 4648 (standard alphabet, "=" padding).
#include <optional>
#include <string>
#include <string_view>

namespace fnd {

// Encodes without line breaks.
std::string base64Encode(std::string_view bytes);

enum class Base64Decoding {
    // Spaces, tabs and line breaks anywhere are skipped; missing final padding is accepted.
    AcceptLineBreaks,
    // Only the alphabet, with "=" padding to a multiple of four and zero leftover bits (stored texts).
    Strict,
};

// Returns nullopt on a character outside the alphabet, misplaced padding or a dangling single character,
// and in strict mode on anything the strict form forbids.
std::optional<std::string> base64Decode(std::string_view text, Base64Decoding mode = Base64Decoding::AcceptLineBreaks);

} // namespace fnd
