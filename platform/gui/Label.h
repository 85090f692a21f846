#pragma once
// gui::Label: read-only text, plain or in attributed runs, with a font, colour, alignment, line count and
// shrinking to fit its width. Like the platform's, it takes no touches unless told to (for a tap recogniser).
#include <optional>
#include <string>
#include <string_view>

#include "gui/AttributedString.h"
#include "gui/Font.h"
#include "gui/View.h"

namespace gui {

enum class TextAlignment { Left, Center, Right, Justified, Natural };
const char* textAlignmentName(TextAlignment alignment);

class Label : public View {
public:
    // Shrinking to fit never goes below this size (in points), whatever the minimum scale factor.
    static constexpr double kSmallestReadableFontSize = 10;

    Label();
    explicit Label(const Rect& frame);
    const char* kind() const override { return "Label"; }

    const std::string& text() const { return text_; }
    // Plain text; forgets an attributed text.
    void setText(std::string text);
    const std::optional<AttributedString>& attributedText() const { return attributed_; }
    // Attributed text; the plain text becomes its string.
    void setAttributedText(AttributedString text);

    const Font& font() const { return font_; }
    void setFont(Font font) { font_ = std::move(font); }
    Color textColor() const { return textColor_; }
    void setTextColor(Color color) { textColor_ = color; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment) { alignment_ = alignment; }
    // 0: as many lines as the text needs.
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines) { numberOfLines_ = lines < 0 ? 0 : lines; }
    bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
    void setAdjustsFontSizeToFitWidth(bool adjusts) { adjustsFontSize_ = adjusts; }
    // The smallest fraction of the font size shrinking may go down to (0: down to the smallest readable size).
    double minimumScaleFactor() const { return minimumScaleFactor_; }
    void setMinimumScaleFactor(double factor) { minimumScaleFactor_ = factor; }

    // `text` as one line that this label shows whole beside `taken` points of other text: control characters as
    // blanks, and cut (with an ellipsis) only where shrinking, down to the smallest readable size, would not fit it.
    std::string oneLineFitting(std::string_view text, double taken = 0) const;

    // The size the text takes at the label's width (the full text when numberOfLines is 0).
    Size sizeThatFits(Size size) const override;
    // The font size on screen after shrinking to fit, and whether the text still overflows the label.
    double displayedFontSize() const;
    bool isTruncated() const;

    std::string displayText() const override { return text_; }
    std::string summary() const override;
    void describeProperties(Json& properties) const override;

private:
    AttributedString content() const;
    Size measureAt(double scale, double width) const;

    std::string text_;
    std::optional<AttributedString> attributed_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::blackColor();
    TextAlignment alignment_ = TextAlignment::Natural;
    int numberOfLines_ = 1;
    bool adjustsFontSize_ = false;
    double minimumScaleFactor_ = 0;
};

} // namespace gui
