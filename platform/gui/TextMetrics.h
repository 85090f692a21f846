#pragma once
// Text measuring behind one interface: how much room a text takes in a font at a width. Layout code asks the shared
// instance; the deterministic FixedTextMetrics is the default, so layouts are the same on every machine.
#include <memory>
#include <string>
#include <string_view>

#include "gui/AttributedString.h"
#include "gui/Font.h"
#include "gui/Geometry.h"

namespace gui {

class TextMetrics {
public:
    virtual ~TextMetrics() = default;

    // The size of a text laid out in lines no wider than `width` (0: no wrapping, only line breaks), words wrapped
    // and over-long words broken; at most `maxLines` lines when above 0. Runs without a font use `defaultFont`.
    virtual Size measure(const AttributedString& text, const Font& defaultFont, double width, int maxLines) const = 0;
    // The height of one line of text in a font.
    virtual double lineHeight(const Font& font) const = 0;

    Size sizeOfText(std::string_view text, const Font& font, double width = 0, int maxLines = 0) const;
    double heightOfText(std::string_view text, const Font& font, double width, int maxLines = 0) const;
    double heightOfText(std::string_view text, TextStyle style, double width, int maxLines = 0) const;
    // The width of a text on one line (line breaks ignored).
    double widthOfLine(std::string_view text, const Font& font) const;
    // `text` as one line no wider than `width` in `font`, for a text from outside shown in one line: line breaks,
    // tabs and every other control character (NUL included) become blanks, a run of blanks one, and a text still
    // too wide is cut after a whole character with "…" after it.
    std::string oneLineFitting(std::string_view text, const Font& font, double width) const;
    // The share of a label's width to fit a text into with the measure above: the display's fonts run wider than
    // the deterministic measure for some texts, and a cut text must still fit there.
    static constexpr double kDisplayedWidthShare = 0.8;

    static const TextMetrics& shared();
    // Tests and a later real implementation install theirs; none restores the deterministic one.
    static void setShared(std::shared_ptr<const TextMetrics> metrics);
};

// Every code point advances half the font size (0.55 for bold and semibold, the full size for wide East Asian
// characters); a line is 1.2 font sizes high, rounded up to whole points.
class FixedTextMetrics : public TextMetrics {
public:
    Size measure(const AttributedString& text, const Font& defaultFont, double width, int maxLines) const override;
    double lineHeight(const Font& font) const override;
    static double advance(char32_t codePoint, const Font& font);
};

} // namespace gui
