/*
 * Builds Font values from a size table indexed by text style and text-size category. The current
 * category is one process-wide atomic, read at the moment a preferred font is made, and the size
 * found is stored in the Font. A later category change therefore leaves existing fonts as they
 * are, and callers must ask again. Bold and resized fonts are altered copies.
 */
#include "gui/Font.h"

#include <array>
#include <atomic>

namespace gui {

namespace {

// Point sizes per text style (rows) and text-size category (columns, ExtraSmall to ExtraExtraExtraLarge).
constexpr std::array<std::array<double, 7>, 6> kSizes{{
    {14, 15, 16, 17, 19, 21, 23}, // body
    {14, 15, 16, 17, 19, 21, 23}, // headline
    {12, 13, 14, 15, 17, 19, 21}, // subheadline
    {12, 12, 12, 13, 15, 17, 19}, // footnote
    {11, 11, 11, 12, 14, 16, 18}, // caption 1
    {11, 11, 11, 11, 13, 15, 17}, // caption 2
}};

std::atomic<ContentSizeCategory> gCategory{ContentSizeCategory::Large};

} // namespace

const char* textStyleName(TextStyle style) {
    switch (style) {
    case TextStyle::Body: return "body";
    case TextStyle::Headline: return "headline";
    case TextStyle::Subheadline: return "subheadline";
    case TextStyle::Footnote: return "footnote";
    case TextStyle::Caption1: return "caption1";
    case TextStyle::Caption2: return "caption2";
    }
    return "body";
}

const char* contentSizeCategoryName(ContentSizeCategory category) {
    static constexpr const char* names[] = {"XS", "S", "M", "L", "XL", "XXL", "XXXL"};
    // The array follows the enumerators' order, so a new category needs its name at the same
    // position.
    return names[static_cast<int>(category)];
}

double Font::sizeFor(TextStyle style, ContentSizeCategory category) {
    // Both enumerators serve as indexes: Footnote at ExtraLarge is row 3, column 4, which gives
    // 15.
    return kSizes[static_cast<size_t>(style)][static_cast<size_t>(category)];
}

// Relaxed order suffices because no other data is published along with the category.
ContentSizeCategory Font::contentSizeCategory() { return gCategory.load(std::memory_order_relaxed); }

void Font::setContentSizeCategory(ContentSizeCategory category) {
    gCategory.store(category, std::memory_order_relaxed);
}

Font Font::preferredFont(TextStyle style) {
    Font font;
    font.size = sizeFor(style, contentSizeCategory());
    font.weight = style == TextStyle::Headline ? FontWeight::Semibold : FontWeight::Regular;
    font.textStyle = style;
    return font;
}

Font Font::boldPreferredFont(TextStyle style) { return preferredFont(style).bold(); }

Font Font::systemFont(double size) {
    Font font;
    font.size = size;
    return font;
}

Font Font::boldSystemFont(double size) { return systemFont(size).bold(); }

Font Font::named(std::string name, double size) {
    Font font;
    font.name = std::move(name);
    font.size = size;
    return font;
}

Font Font::bold() const {
    Font font = *this;
    font.weight = FontWeight::Bold;
    return font;
}

Font Font::withSize(double newSize) const {
    // textStyle is copied too, so a resized font still names the style it came from.
    Font font = *this;
    font.size = newSize;
    return font;
}

} // namespace gui
