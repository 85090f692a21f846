#pragma once
// Small helpers shared by the readers and writers of fnd_values (internal).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fnd::codec {

// Throws FormatError "<format>: N bytes, more than the limit of M" when size exceeds limit.
void checkInputSize(std::string_view format, size_t size, size_t limit);

// The text without leading and trailing spaces, tabs and line breaks.
std::string_view trimWhitespace(std::string_view text);

// The length of the well-formed UTF-8 sequence at text[position] and its code point, or 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
size_t decodeUtf8(std::string_view text, size_t position, uint32_t& code);
void appendUtf8(uint32_t code, std::string& out);

// Replaces each invalid UTF-8 byte by U+FFFD; true when the text was valid already.
bool sanitizeUtf8(std::string_view text, std::string& out);
// What sanitizeUtf8 answers, without making the copy.
bool isValidUtf8(std::string_view text);

} // namespace fnd::codec
