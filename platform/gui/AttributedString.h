#pragma once
// Text in runs, each with its own font, colour and underline (a run without a font or colour takes the label's).
#include <optional>
#include <string>
#include <vector>

#include "gui/Color.h"
#include "gui/Font.h"

namespace gui {

enum class UnderlineStyle { None, Single };

struct TextRun {
    std::string text;
    std::optional<Font> font;
    std::optional<Color> color;
    UnderlineStyle underline = UnderlineStyle::None;
    friend bool operator==(const TextRun&, const TextRun&) = default;
};

class AttributedString {
public:
    AttributedString() = default;
    explicit AttributedString(std::string text, std::optional<Font> font = {}, std::optional<Color> color = {});

    AttributedString& append(std::string text, std::optional<Font> font = {}, std::optional<Color> color = {},
                             UnderlineStyle underline = UnderlineStyle::None);
    AttributedString& append(const AttributedString& other);
    // Gives every run the font (the whole text in one style).
    AttributedString& setFont(const Font& font);

    const std::vector<TextRun>& runs() const { return runs_; }
    // The plain text of all runs.
    std::string string() const;
    bool empty() const;

    friend bool operator==(const AttributedString&, const AttributedString&) = default;

private:
    std::vector<TextRun> runs_;
};

} // namespace gui
