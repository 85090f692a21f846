/*
 * Turns keyboard and return key types into names by table lookup and masks secure text.
 */
#include "gui/TextInput.h"

#include "gui/Utf8.h"

namespace gui {

const char* keyboardTypeName(KeyboardType type) {
    // Must follow the order of KeyboardType: NumberPad is 4 and picks "numberPad".
    static constexpr const char* names[] = {"default", "asciiCapable", "numbersAndPunctuation", "url",
                                            "numberPad", "phonePad",    "emailAddress",          "decimalPad"};
    return names[static_cast<int>(type)];
}

const char* returnKeyTypeName(ReturnKeyType type) {
    static constexpr const char* names[] = {"default", "go", "next", "search", "send", "done", "join"};
    return names[static_cast<int>(type)];
}

std::string maskedText(const std::string& text, bool secure) {
    if (!secure) return text;
    std::string masked;
    // One bullet per code point, not per byte. A bullet itself takes three bytes, so four
    // characters give a masked string of 12 bytes.
    for (size_t i = codePointCount(text); i > 0; --i) masked += "\u2022";
    return masked;
}

} // namespace gui
