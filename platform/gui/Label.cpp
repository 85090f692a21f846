/*
 * Measures a label's text and works out the font size at which it is shown. content() turns plain
 * or attributed text into runs, and measureAt() measures those runs at a given scale.
 * displayedFontSize() searches for a scale that fits the bounds, and isTruncated() measures again
 * at the resulting size to see what is still cut.
 */
#include "gui/Label.h"

#include <algorithm>

#include "gui/DescribeHelpers.h"
#include "gui/TextMetrics.h"

namespace gui {

const char* textAlignmentName(TextAlignment alignment) {
    switch (alignment) {
    case TextAlignment::Left: return "left";
    case TextAlignment::Center: return "center";
    case TextAlignment::Right: return "right";
    case TextAlignment::Justified: return "justified";
    case TextAlignment::Natural: return "natural";
    }
    return "natural";
}

Label::Label() { setUserInteractionEnabled(false); }

Label::Label(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

void Label::setText(std::string text) {
    text_ = std::move(text);
    // Must go, because content() prefers the attributed text and would keep returning the old one.
    attributed_.reset();
}

void Label::setAttributedText(AttributedString text) {
    // Copies the string out before the next line moves the text away.
    text_ = text.string();
    attributed_ = std::move(text);
}

AttributedString Label::content() const { return attributed_ ? *attributed_ : AttributedString(text_); }

Size Label::measureAt(double scale, double width) const {
    AttributedString scaled;
    const AttributedString text = content();
    // Each run is scaled from its own font, or the label's if it has none, so proportions hold: at
    // 0.5, runs of 34 and 17 become 17 and 8.5.
    for (const auto& run : text.runs()) {
        Font font = run.font ? *run.font : font_;
        scaled.append(run.text, font.withSize(font.size * scale), run.color);
    }
    return TextMetrics::shared().measure(scaled, font_.withSize(font_.size * scale), width, numberOfLines_);
}

Size Label::sizeThatFits(Size size) const {
    // A single line is measured with width 0, so the offered width plays no part in its size.
    double width = numberOfLines_ == 1 ? 0 : size.width;
    return measureAt(1, width);
}

double Label::displayedFontSize() const {
    if (!adjustsFontSize_ || text_.empty()) return font_.size;
    auto fits = [&](double scale) {
        if (numberOfLines_ == 1) return measureAt(scale, 0).width <= bounds().width + 1e-9;
        Size s = measureAt(scale, bounds().width);
        Size all = TextMetrics::shared().measure(content(), font_.withSize(font_.size * scale), bounds().width, 0);
        return s.height <= bounds().height + 1e-9 && all.height <= s.height + 1e-9;
    };
    if (fits(1)) return font_.size;
    // Shrinking stops where the text would no longer be read: a label that still does not fit is cut instead.
    const double readable = font_.size > 0 ? std::min(1.0, kSmallestReadableFontSize / font_.size) : 1.0;
    // The larger floor wins. At font size 17 the readable floor is 10/17, about 0.588, so a
    // minimum factor of 0.5 gives 0.588 and one of 0.8 gives 0.8. A font of 10 or smaller gives 1
    // and is not shrunk.
    double low = std::max(minimumScaleFactor_ > 0 ? std::min(minimumScaleFactor_, 1.0) : 0.0, readable);
    if (!fits(low)) return font_.size * low;
    double high = 1;
    // low is a scale known to fit and high one known not to, so returning low is right whenever
    // the loop stops. Thirty halvings leave a gap below one billionth.
    for (int i = 0; i < 30; ++i) {
        double mid = (low + high) / 2;
        (fits(mid) ? low : high) = mid;
    }
    return font_.size * low;
}

std::string Label::oneLineFitting(std::string_view text, double taken) const {
    const double size = font_.size;
    const double smallest = adjustsFontSize_ && size > 0
                                ? std::max(minimumScaleFactor_, std::min(1.0, kSmallestReadableFontSize / size))
                                : 1.0;
    // Room is counted at the full font size, so the width is divided by the smallest scale: at
    // size 17 with no minimum factor, a width of 100 counts as 170 before the display share and
    // the taken points come off.
    const double room = bounds().width * TextMetrics::kDisplayedWidthShare / smallest - taken;
    return TextMetrics::shared().oneLineFitting(text, font_, std::max(0.0, room));
}

bool Label::isTruncated() const {
    if (text_.empty()) return false;
    // A font size of 0 would divide by zero, so the scale is then 1.
    double scale = font_.size > 0 ? displayedFontSize() / font_.size : 1;
    if (numberOfLines_ == 1) return measureAt(scale, 0).width > bounds().width + 1e-6;
    Size shown = measureAt(scale, bounds().width);
    Size all = TextMetrics::shared().measure(content(), font_.withSize(font_.size * scale), bounds().width, 0);
    return all.height > shown.height + 1e-6 || shown.height > bounds().height + 1e-6;
}

std::string Label::summary() const { return text_.empty() ? std::string() : inQuotes(text_); }

void Label::describeProperties(Json& properties) const {
    properties["text"] = text_;
    properties["attributedText"] = attributed_ ? attributedJson(*attributed_) : Json(nullptr);
    properties["font"] = fontJson(font_);
    properties["textColor"] = textColor_.hex();
    properties["textAlignment"] = textAlignmentName(alignment_);
    properties["numberOfLines"] = numberOfLines_;
    properties["adjustsFontSizeToFitWidth"] = adjustsFontSize_;
    properties["minimumScaleFactor"] = minimumScaleFactor_;
    properties["displayedFontSize"] = displayedFontSize();
    properties["truncated"] = isTruncated();
}

} // namespace gui
