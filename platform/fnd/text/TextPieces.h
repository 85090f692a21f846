#pragma once
// Trimming and splitting of text, with the platform's meanings: white space is the ASCII blanks and line ends
// (space, \t, \n, \v, \f, \r), and a split keeps empty pieces unless asked not to.
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

inline constexpr std::string_view kWhitespace = " \t\n\v\f\r";

// Without leading and trailing characters of `characters`.
std::string trimmed(std::string_view text, std::string_view characters = kWhitespace);
// The same as a view into `text`, which must outlive it.
std::string_view trimmedView(std::string_view text, std::string_view characters = kWhitespace);

enum class EmptyPieces { Keep, Skip };

// The pieces between separators: "a,,b" gives "a", "", "b"; "" gives one empty piece (none with Skip). An empty
// separator gives the whole text as one piece.
std::vector<std::string> split(std::string_view text, char separator, EmptyPieces empty = EmptyPieces::Keep);
std::vector<std::string> split(std::string_view text, std::string_view separator,
                               EmptyPieces empty = EmptyPieces::Keep);

// The lines of a text, each without its "\n" or "\r\n"; a final line end starts no further line, so "a\nb\n" and
// "a\r\nb" give "a", "b", and "" gives none. Empty lines inside are kept.
std::vector<std::string> splitLines(std::string_view text);

// Calls `visit` with each piece of `split(text, separator)` in turn, as views into `text`: no piece is copied.
template <class Visit> void forEachPiece(std::string_view text, char separator, Visit&& visit) {
    for (size_t start = 0;;) {
        const size_t at = text.find(separator, start);
        visit(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return;
        start = at + 1;
    }
}
// The pieces of `split(text, separator)` as views into `text`, which must outlive them.
std::vector<std::string_view> splitViews(std::string_view text, char separator);

std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// The text with "&", "<", ">", '"' and "'" written as character references, so that it stands as text (never as
// markup) in HTML and in XML, inside an element or a quoted attribute alike.
std::string markupEscaped(std::string_view text);

} // namespace fnd
