/*
 * Walks UTF-8 text one code point at a time and builds decoding, splitting, counting and replacing
 * on that one walk. eachCodePoint asks sequenceAt for the length at each position and passes the
 * code point with its bytes to a visitor. Because they share the walk, they agree on what index a
 * character has, even in malformed text. Replacing first turns a code point range into byte
 * offsets, then edits the string.
 */
#include "gui/Utf8.h"

#include <algorithm>

namespace gui {

namespace {

// Length of the well-formed sequence at `i` and its code point; 0 when malformed.
size_t sequenceAt(std::string_view text, size_t i, char32_t& cp) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    size_t length;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; this check also keeps the loop below
    // from reading past the end.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Smallest code point that needs each length, indexed by length, so overlong forms fail: C0 80
    // decodes to 0 with length 2, below 0x80. Surrogates and values above 0x10FFFF fail too.
    static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

template <class Visit> void eachCodePoint(std::string_view text, Visit visit) {
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        size_t length = sequenceAt(text, i, cp);
        // Advancing a single byte keeps the loop moving and lets it pick up again at the next
        // valid lead byte: E2 82 at the end of a text gives two U+FFFD.
        if (length == 0) {
            cp = 0xFFFD;
            length = 1;
        }
        visit(cp, text.substr(i, length));
        i += length;
    }
}

} // namespace

std::vector<char32_t> decodeUtf8(std::string_view text) {
    std::vector<char32_t> out;
    eachCodePoint(text, [&](char32_t cp, std::string_view) { out.push_back(cp); });
    return out;
}

std::vector<std::string> splitCodePoints(std::string_view text) {
    std::vector<std::string> out;
    eachCodePoint(text, [&](char32_t, std::string_view piece) { out.emplace_back(piece); });
    return out;
}

size_t codePointCount(std::string_view text) {
    size_t count = 0;
    eachCodePoint(text, [&](char32_t, std::string_view) { ++count; });
    return count;
}

CodePointRange clampRange(std::string_view text, size_t location, size_t length) {
    size_t count = codePointCount(text);
    // Location is clamped first so that the subtraction cannot wrap. For "abc", location 2 and
    // length 5 give {2, 1}.
    location = std::min(location, count);
    return {location, std::min(length, count - location)};
}

namespace {

// The bytes of the code points of `range`, found in one pass with nothing made per code point: a key typed into a
// long text costs one scan of it, not a piece of text for every character it holds.
std::pair<size_t, size_t> byteRange(std::string_view text, CodePointRange range) {
    size_t index = 0;
    // The position after the last code point is not visited, so both offsets start at the text's
    // end. In "aé" the range {1, 1} finds start 1, while end keeps its initial 3; a location at
    // the count gives an empty range there, which appends.
    size_t start = text.size();
    size_t end = text.size();
    eachCodePoint(text, [&](char32_t, std::string_view piece) {
        const auto offset = static_cast<size_t>(piece.data() - text.data());
        if (index == range.location) start = offset;
        if (index == range.location + range.length) end = offset;
        ++index;
    });
    return {start, end};
}

} // namespace

std::string replaceCodePoints(std::string_view text, CodePointRange range, std::string_view replacement) {
    std::string updated(text);
    replaceCodePointsIn(updated, range, replacement);
    return updated;
}

void replaceCodePointsIn(std::string& text, CodePointRange range, std::string_view replacement) {
    const auto [start, end] = byteRange(text, range);
    text.replace(start, end - start, replacement);
}

} // namespace gui
