#pragma once
// Comparing and searching text while ignoring case and/or diacritics, and the platform's case forms. Canonically
// equivalent texts ("é" and "e" + U+0301) always compare the same; order is by code point after folding.
#include <compare>
#include <string>
#include <string_view>

namespace fnd {

enum CompareOptions : unsigned {
    CompareLiteral = 0,
    CaseInsensitive = 1u << 0,       // "Straße" matches "STRASSE"
    DiacriticInsensitive = 1u << 1,  // "Crème" matches "Creme"
};

// The key both sides compare by: case-folded and/or stripped of combining marks as the options ask, then NFC.
std::string foldedText(std::string_view text, unsigned options);
// The same key appended to `out`.
void appendFoldedText(std::string& out, std::string_view text, unsigned options);

std::weak_ordering compareText(std::string_view a, std::string_view b, unsigned options = CompareLiteral);
bool textEquals(std::string_view a, std::string_view b, unsigned options = CompareLiteral);
// Whether `needle` occurs in `haystack`; an empty needle occurs nowhere, as on the platform.
bool textContains(std::string_view haystack, std::string_view needle, unsigned options = CompareLiteral);

// Each word's first letter upper case and the rest lower case ("hello WORLD" -> "Hello World"), where every
// character that is not a letter ends a word, as on the platform ("apt.example.org" -> "Apt.Example.Org").
std::string capitalized(std::string_view text);
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

} // namespace fnd
