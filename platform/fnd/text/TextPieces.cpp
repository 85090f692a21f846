/*
 * Trims, splits, joins and escapes text as plain bytes, without regard to locale. The functions
 * that return views point into the caller's text, which must outlive the results, while the others
 * build strings of their own. Splitting into strings by a character goes through the version for a
 * string separator, and line splitting builds on that.
 */
#include "fnd/text/TextPieces.h"

#include <algorithm>
#include <cstring>

namespace fnd {

std::string_view trimmedView(std::string_view text, std::string_view characters) {
    if (characters == kWhitespace) {
        // The library's search looks each character up in the set with a call of its own; package lists trim
        // hundreds of thousands of fields.
        const auto isWhitespace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        // The second loop stops at the first index, so a text of only white space gives an empty
        // view instead of a wrapped length.
        size_t first = 0, end = text.size();
        while (first < end && isWhitespace(text[first])) ++first;
        while (end > first && isWhitespace(text[end - 1])) --end;
        return text.substr(first, end - first);
    }
    const size_t first = text.find_first_not_of(characters);
    // Without this, substr would throw for a text made up only of trimmed characters.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string trimmed(std::string_view text, std::string_view characters) {
    return std::string(trimmedView(text, characters));
}

std::vector<std::string> split(std::string_view text, std::string_view separator, EmptyPieces empty) {
    // An empty separator is found at every start and would never advance it, so the loop below
    // would not end.
    if (separator.empty()) {
        if (text.empty() && empty == EmptyPieces::Skip) return {};
        return {std::string(text)};
    }
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        // The last piece runs to the end of the text, so with Keep a trailing separator adds an
        // empty piece: "a,b," gives "a", "b" and "".
        const std::string_view piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (!piece.empty() || empty == EmptyPieces::Keep) pieces.emplace_back(piece);
        if (at == std::string_view::npos) return pieces;
        start = at + separator.size();
    }
}

std::vector<std::string> split(std::string_view text, char separator, EmptyPieces empty) {
    return split(text, std::string_view(&separator, 1), empty);
}

std::vector<std::string_view> splitViews(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    // Counted with the library's search, which reads many bytes at a time: a loop over every byte cost as much as
    // the split itself.
    size_t count = 1;
    for (const char *at = text.data(), *end = at + text.size();
         (at = static_cast<const char*>(std::memchr(at, separator, static_cast<size_t>(end - at)))) != nullptr; ++at)
        ++count;
    pieces.reserve(count);
    forEachPiece(text, separator, [&pieces](std::string_view piece) { pieces.push_back(piece); });
    return pieces;
}

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines = split(text, '\n');
    // At most one empty piece goes, and before the carriage returns do: "a\n\r" keeps its last
    // line as an empty one.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    for (std::string& line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return lines;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i) out.append(separator);
        out.append(pieces[i]);
    }
    return out;
}

std::string markupEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A single pass, so the ampersands it writes are not escaped again; text that was already
    // escaped is.
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace fnd
