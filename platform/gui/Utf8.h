#pragma once
// UTF-8 helpers of the layer: text is measured, typed and masked one code point at a time.
#include <string>
#include <string_view>
#include <vector>

namespace gui {

// The code points of a UTF-8 text; a malformed byte counts as one code point (U+FFFD).
std::vector<char32_t> decodeUtf8(std::string_view text);
// The text cut into its code points, each as its own UTF-8 piece (malformed bytes stay single pieces).
std::vector<std::string> splitCodePoints(std::string_view text);
size_t codePointCount(std::string_view text);

// A range of code points of a text, kept inside it.
struct CodePointRange {
    size_t location = 0;
    size_t length = 0;
};
CodePointRange clampRange(std::string_view text, size_t location, size_t length);
// The text with the code points of `range` replaced.
std::string replaceCodePoints(std::string_view text, CodePointRange range, std::string_view replacement);
// The same in place: a key typed at the end of a long text appends to it instead of copying it.
void replaceCodePointsIn(std::string& text, CodePointRange range, std::string_view replacement);

} // namespace gui
