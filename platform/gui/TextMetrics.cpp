/*
 * Measures text and holds the shared instance that layout code asks. The convenience methods all
 * narrow down to measure, the one call that lays text out, so another implementation supplies just
 * that and lineHeight. FixedTextMetrics::measure flattens the runs into glyphs with their own
 * width and height, wraps them greedily into lines and adds the lines up. oneLineFitting builds on
 * widthOfLine to shorten a text with an ellipsis.
 */
#include "gui/TextMetrics.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "gui/Utf8.h"

namespace gui {

namespace {

// Guards the shared slot, which both shared() and setShared() reach.
std::mutex gMetricsMutex;
std::shared_ptr<const TextMetrics>& sharedSlot() {
    // Built on first use, so code that runs during static initialisation can already measure.
    static std::shared_ptr<const TextMetrics> slot = std::make_shared<FixedTextMetrics>();
    return slot;
}

// Both ends of a range belong to it. U+4E00 falls in the second one, so advance gives it the full
// font size.
bool isWide(char32_t cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0x1F300 && cp <= 0x1FAFF);
}

// Each code point keeps the measures of its own run's font, so one line can mix fonts.
struct Glyph {
    char32_t cp;
    double width;
    double height;
};

} // namespace

const TextMetrics& TextMetrics::shared() {
    std::lock_guard lock(gMetricsMutex);
    return *sharedSlot();
}

void TextMetrics::setShared(std::shared_ptr<const TextMetrics> metrics) {
    std::lock_guard lock(gMetricsMutex);
    sharedSlot() = metrics ? std::move(metrics) : std::make_shared<FixedTextMetrics>();
}

Size TextMetrics::sizeOfText(std::string_view text, const Font& font, double width, int maxLines) const {
    return measure(AttributedString(std::string(text)), font, width, maxLines);
}

double TextMetrics::heightOfText(std::string_view text, const Font& font, double width, int maxLines) const {
    return sizeOfText(text, font, width, maxLines).height;
}

double TextMetrics::heightOfText(std::string_view text, TextStyle style, double width, int maxLines) const {
    return heightOfText(text, Font::preferredFont(style), width, maxLines);
}

double TextMetrics::widthOfLine(std::string_view text, const Font& font) const {
    std::string oneLine(text);
    // A line break becomes a space and so takes a space's width; left in, it would start a second
    // line.
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    return sizeOfText(oneLine, font, 0, 1).width;
}

// Tidies the blanks first, then searches by halves for a cut that fits with the ellipsis. With
// FixedTextMetrics, a regular 10 point font and width 30, "abcdefgh" needs 40; cuts of 4, 6 and 5
// bytes are tried, and the result is "abcde…", exactly 30 wide.
std::string TextMetrics::oneLineFitting(std::string_view text, const Font& font, double width) const {
    static constexpr std::string_view kEllipsis = "\u2026";
    std::string line;
    line.reserve(text.size());
    for (const char c : text) {
        // The cast matters where char is signed: bytes of a multi-byte character would be negative
        // there and pass for control characters.
        const bool blank = static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ';
        if (!blank) {
            line += c;
        } else if (!line.empty() && line.back() != ' ') {
            line += ' ';
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (widthOfLine(line, font) <= width) return line;
    // The longest start, ending on a whole UTF-8 character, that fits with the ellipsis.
    const auto boundary = [&](size_t at) {
        while (at > 0 && at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) --at;
        return at;
    };
    // Byte lengths: low is a start known to fit, or 0, and high is the longest one still to be
    // tried.
    size_t low = 0;
    size_t high = line.size();
    while (low < high) {
        const size_t mid = boundary((low + high + 1) / 2);
        if (mid <= low) break;
        std::string tried = line.substr(0, mid);
        tried += kEllipsis;
        if (widthOfLine(tried, font) <= width) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    std::string cut = line.substr(0, boundary(low));
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    // If no start fits, low stays 0 and the ellipsis is returned alone.
    return cut + std::string(kEllipsis);
}

double FixedTextMetrics::advance(char32_t cp, const Font& font) {
    if (cp == '\n') return 0;
    if (isWide(cp)) return font.size;
    // At 20 points a regular character is 10 wide, a bold one 11.
    return font.size * (font.isBold() ? 0.55 : 0.5);
}

// A 17 point font gives 20.4, rounded up to 21.
double FixedTextMetrics::lineHeight(const Font& font) const { return std::ceil(font.size * 1.2); }

// Takes one paragraph per pass of the outer loop and one word or space per pass of the inner one.
// In a regular 10 point font at width 30, "ab cdefgh" puts "ab" (10) on the first line; 10 + 5 +
// 30 is too wide, so "cdefgh" starts a second line, and the size is 30 by 24.
Size FixedTextMetrics::measure(const AttributedString& text, const Font& defaultFont, double width,
                               int maxLines) const {
    std::vector<Glyph> glyphs;
    for (const auto& run : text.runs()) {
        const Font& font = run.font ? *run.font : defaultFont;
        double height = lineHeight(font);
        for (char32_t cp : decodeUtf8(run.text)) glyphs.push_back({cp, advance(cp, font), height});
    }
    const double emptyLineHeight = lineHeight(defaultFont);

    struct Line {
        double width = 0;
        double height = 0;
    };
    std::vector<Line> lines;
    size_t i = 0;
    // One paragraph (up to a line break) at a time, greedy word wrapping inside it.
    while (true) {
        size_t end = i;
        while (end < glyphs.size() && glyphs[end].cp != '\n') ++end;
        Line line;
        double pendingSpace = 0; // spaces after the last word: they count only when a word follows on the line
        bool lineHasWord = false;
        auto finishLine = [&] {
            // A line without glyphs still takes up the default font's height.
            if (line.height == 0) line.height = emptyLineHeight;
            lines.push_back(line);
            line = Line{};
            pendingSpace = 0;
            lineHasWord = false;
        };
        size_t k = i;
        while (k < end) {
            if (glyphs[k].cp == ' ') {
                pendingSpace += glyphs[k].width;
                // Spaces raise the line's height at once, though their width waits for a following
                // word.
                line.height = std::max(line.height, glyphs[k].height);
                ++k;
                continue;
            }
            size_t wordEnd = k;
            double wordWidth = 0;
            while (wordEnd < end && glyphs[wordEnd].cp != ' ') wordWidth += glyphs[wordEnd++].width;
            // The small tolerance keeps rounding in the summed widths from wrapping a word that
            // fits exactly. A width of 0 or less turns wrapping off.
            bool fits = width <= 0 || line.width + pendingSpace + wordWidth <= width + 1e-9;
            // Wraps only if the line already holds a word. Otherwise a word wider than the line
            // would be moved on forever.
            if (!fits && lineHasWord) {
                finishLine();
                continue; // the word starts the next line
            }
            // The word goes on this line, broken by characters when it is wider than a whole line.
            line.width += pendingSpace;
            pendingSpace = 0;
            for (; k < wordEnd; ++k) {
                // Requires a glyph on the line before breaking, so each line takes at least one
                // even when the width is smaller than a glyph.
                if (width > 0 && lineHasWord && line.width + glyphs[k].width > width + 1e-9) finishLine();
                line.width += glyphs[k].width;
                line.height = std::max(line.height, glyphs[k].height);
                lineHasWord = true;
            }
        }
        // Also runs for an empty paragraph, so "a\n" counts as two lines.
        finishLine();
        if (end >= glyphs.size()) break;
        i = end + 1;
    }
    // The loop has pushed one empty line even for an empty text; this drops it, so such a text
    // takes no room.
    if (glyphs.empty()) return {0, 0};
    // Cut before the sums, so dropped lines add neither height nor width.
    if (maxLines > 0 && static_cast<int>(lines.size()) > maxLines) lines.resize(static_cast<size_t>(maxLines));
    Size size;
    for (const auto& line : lines) {
        size.width = std::max(size.width, line.width);
        size.height += line.height;
    }
    // A single glyph may be wider than the limit; the reported width still stays within it.
    if (width > 0) size.width = std::min(size.width, width);
    return size;
}

} // namespace gui
