#pragma once
// Fonts: the phone's dynamic-type text styles at the user's text size, the system font and named fonts.
#include <optional>
#include <string>

namespace gui {

enum class TextStyle { Body, Headline, Subheadline, Footnote, Caption1, Caption2 };

// The user's preferred text size, smallest to largest; Large is the phone's default.
enum class ContentSizeCategory { ExtraSmall, Small, Medium, Large, ExtraLarge, ExtraExtraLarge, ExtraExtraExtraLarge };

enum class FontWeight { Regular, Semibold, Bold };

const char* textStyleName(TextStyle style);
const char* contentSizeCategoryName(ContentSizeCategory category);

struct Font {
    static constexpr const char* systemFontName = "System";

    std::string name = systemFontName;
    double size = 17;
    FontWeight weight = FontWeight::Regular;
    // The text style the font was made for, if any (it follows text-size changes only when asked again).
    std::optional<TextStyle> textStyle;

    // The font of a text style at the current text size (the headline is semibold, as on the phone).
    static Font preferredFont(TextStyle style);
    // The same with the bold trait.
    static Font boldPreferredFont(TextStyle style);
    static Font systemFont(double size);
    static Font boldSystemFont(double size);
    static Font named(std::string name, double size);

    // The point size of a text style in a given text-size category.
    static double sizeFor(TextStyle style, ContentSizeCategory category = ContentSizeCategory::Large);

    // The text size the preferred fonts use; Application changes it and tells the screens.
    static ContentSizeCategory contentSizeCategory();
    static void setContentSizeCategory(ContentSizeCategory category);

    Font bold() const;
    Font withSize(double newSize) const;
    bool isBold() const { return weight != FontWeight::Regular; }

    friend bool operator==(const Font&, const Font&) = default;
};

} // namespace gui
