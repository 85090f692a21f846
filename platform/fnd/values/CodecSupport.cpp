/*
 * Checks input sizes, trims white space, and decodes, writes, validates and repairs UTF-8 for the
 * readers and writers around it. decodeUtf8 holds the rules for a well-formed sequence;
 * isValidUtf8 and sanitizeUtf8 both step through a text with it, so they agree on what is valid.
 * The functions keep no state, and checkInputSize is the one here that throws FormatError.
 */
#include "fnd/values/CodecSupport.h"

#include "fnd/values/FormatError.h"

#include <cstring>

namespace fnd::codec {

void checkInputSize(std::string_view format, size_t size, size_t limit) {
    if (size > limit)
        throw FormatError(std::string(format) + ": " + std::to_string(size) + " bytes, more than the limit of " +
                          std::to_string(limit));
}

std::string_view trimWhitespace(std::string_view text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// The caller must pass a position inside the text, since the first byte is read unchecked.
size_t decodeUtf8(std::string_view text, size_t position, uint32_t& code) {
    uint8_t lead = static_cast<uint8_t>(text[position]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || position + length > text.size()) return 0;
    // Keeps the payload bits of the lead byte. For E2 82 AC the length is 3 and the mask 0x0F, so
    // the code grows from 0x2 to 0x82 to 0x20AC.
    code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
        uint8_t next = static_cast<uint8_t>(text[position + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3F);
    }
    static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0;
    return length;
}

// Does not check the code: surrogates and values past U+10FFFF would be written as they come.
void appendUtf8(uint32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        // Runs of ASCII, eight bytes at a time.
        uint64_t word;
        if (text.size() - i >= sizeof word) {
            std::memcpy(&word, text.data() + i, sizeof word);
            // A byte outside ASCII has its top bit set, so one mask tests all eight in either byte
            // order.
            if ((word & 0x8080808080808080ull) == 0) {
                i += sizeof word;
                continue;
            }
        }
        uint32_t code = 0;
        const size_t length = decodeUtf8(text, i, code);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// The text must not be a view of out, which is cleared first.
bool sanitizeUtf8(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    bool valid = true;
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        size_t length = decodeUtf8(text, i, code);
        if (length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            valid = false;
            // Moves on by one byte only, so a cut-off E2 82 at the end gives two replacement
            // characters.
            ++i;
        }
    }
    return valid;
}

} // namespace fnd::codec
