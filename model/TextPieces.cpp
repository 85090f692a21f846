/*
 * Trims, replaces, splits, joins and compares plain text byte by byte, without regard to locale.
 * Results are new strings, so they do not depend on the views passed in.
 */
#include "model/TextPieces.h"

namespace tessaly {

namespace {

bool isBlankOrLineEnd(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

// Text of blanks alone moves first up to last, which stops the second loop and yields an empty
// string.
std::string trimmedText(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && isBlankOrLineEnd(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && isBlankOrLineEnd(static_cast<unsigned char>(text[last - 1]))) --last;
    return std::string(text.substr(first, last - first));
}

std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty pattern matches everywhere without moving start on, so the loop would never end.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start)).append(to);
        // Searching resumes after the match and never in the replacement: "aaa" with "aa" to "b"
        // gives "ba".
        start = at + from.size();
    }
    return out.append(text.substr(start));
}

std::vector<std::string> splitText(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    if (separator.empty()) return {std::string(text)};
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        pieces.emplace_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    // The rest is added even when empty, so "a," gives "a" and "", and joinedText with the same
    // separator restores the text.
    pieces.emplace_back(text.substr(start));
    return pieces;
}

std::string joinedText(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out.append(separator);
        out.append(pieces[i]);
    }
    return out;
}

bool startsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

bool endsWith(std::string_view text, std::string_view tail) {
    // The size check comes first because the unsigned subtraction would wrap for a longer tail.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

} // namespace tessaly
