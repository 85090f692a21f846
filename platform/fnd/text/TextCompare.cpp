#include "fnd/text/TextCompare.h"

#include "fnd/text/IcuText.h"

#include <algorithm>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

namespace fnd {

using icutext::toUnicode;
using icutext::toUtf8;

namespace {

icu::UnicodeString normalized(const icu::UnicodeString& text, bool decomposed) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* form =
        decomposed ? icu::Normalizer2::getNFDInstance(status) : icu::Normalizer2::getNFCInstance(status);
    icutext::check(status, "normalizer");
    icu::UnicodeString out = form->normalize(text, status);
    icutext::check(status, "normalizing text");
    return out;
}

// Whether a match that ends at `end` would split a character from the marks that belong to it.
bool splitsCharacter(std::string_view text, size_t end) {
    if (end >= text.size()) return false;
    icu::UnicodeString rest = toUnicode(text.substr(end, 4));
    return !rest.isEmpty() && u_hasBinaryProperty(rest.char32At(0), UCHAR_GRAPHEME_EXTEND);
}

icu::UnicodeString withoutMarks(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
        i += U16_LENGTH(c);
    }
    return out;
}

} // namespace

void appendFoldedText(std::string& out, std::string_view text, unsigned options) {
    // ASCII folds to its lower case and has no marks, and is its own normal form: the answer ICU would give, without
    // the trip through UTF-16 that package lists of thousands of ids and versions pay for each one.
    // One pass writes the lower case and notes whether any byte is outside ASCII.
    const size_t start = out.size();
    out.resize(start + text.size());
    char* folded = out.data() + start;
    const bool lower = options & CaseInsensitive;
    unsigned bits = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        bits |= static_cast<unsigned char>(c);
        folded[i] = lower && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (bits < 0x80) return;
    out.resize(start);
    icu::UnicodeString s = toUnicode(text);
    if (options & CaseInsensitive) s.foldCase();
    if (options & DiacriticInsensitive) s = withoutMarks(normalized(s, true));
    out += toUtf8(normalized(s, false));
}

std::string foldedText(std::string_view text, unsigned options) {
    std::string folded;
    appendFoldedText(folded, text, options);
    return folded;
}

std::weak_ordering compareText(std::string_view a, std::string_view b, unsigned options) {
    int order = foldedText(a, options).compare(foldedText(b, options));
    return order < 0 ? std::weak_ordering::less : order > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

bool textEquals(std::string_view a, std::string_view b, unsigned options) {
    return compareText(a, b, options) == std::weak_ordering::equivalent;
}

bool textContains(std::string_view haystack, std::string_view needle, unsigned options) {
    if (needle.empty()) return false;
    std::string text = foldedText(haystack, options), key = foldedText(needle, options);
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        if (!splitsCharacter(text, at + key.size())) return true;
    return false;
}

std::string capitalized(std::string_view text) {
    // The platform's rule: a letter starts a word unless a letter (or a mark on one) stands before it, so every
    // non-letter ends a word ("apt.example.org" -> "Apt.Example.Org", "1st" -> "1St"). Locale-independent.
    icu::UnicodeString in = toUnicode(text), out;
    bool inWord = false;
    for (int32_t i = 0; i < in.length(); i += U16_LENGTH(in.char32At(i))) {
        UChar32 c = in.char32At(i);
        if (u_isalpha(c)) {
            out.append(inWord ? u_tolower(c) : u_totitle(c));
            inWord = true;
        } else {
            int8_t type = u_charType(c);
            bool mark = type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
            out.append(c);
            inWord = inWord && mark;
        }
    }
    return toUtf8(out);
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString s = toUnicode(text);
    s.toLower(icu::Locale::getRoot());
    return toUtf8(s);
}

std::string uppercased(std::string_view text) {
    icu::UnicodeString s = toUnicode(text);
    s.toUpper(icu::Locale::getRoot());
    return toUtf8(s);
}

} // namespace fnd
