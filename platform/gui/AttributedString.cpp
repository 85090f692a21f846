/*
 * Builds a text from runs kept in the order they were appended.
 */
#include "gui/AttributedString.h"

namespace gui {

AttributedString::AttributedString(std::string text, std::optional<Font> font, std::optional<Color> color) {
    append(std::move(text), std::move(font), color);
}

AttributedString& AttributedString::append(std::string text, std::optional<Font> font, std::optional<Color> color,
                                           UnderlineStyle underline) {
    // Empty text adds no run, which lets empty() look at the number of runs alone.
    if (!text.empty()) runs_.push_back({std::move(text), std::move(font), color, underline});
    return *this;
}

AttributedString& AttributedString::append(const AttributedString& other) {
    runs_.insert(runs_.end(), other.runs_.begin(), other.runs_.end());
    return *this;
}

AttributedString& AttributedString::setFont(const Font& font) {
    // Replaces fonts the runs already had; colours and underlines stay.
    for (auto& run : runs_) run.font = font;
    return *this;
}

std::string AttributedString::string() const {
    std::string text;
    for (const auto& run : runs_) text += run.text;
    return text;
}

bool AttributedString::empty() const { return runs_.empty(); }

} // namespace gui
