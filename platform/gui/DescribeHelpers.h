#pragma once
// How the layer's value types appear in the description (used by the views' describeProperties).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "gui/AttributedString.h"
#include "gui/Color.h"
#include "gui/Font.h"
#include "gui/Geometry.h"
#include "gui/Image.h"
#include "gui/View.h"

namespace gui {

Json rectJson(const Rect& rect);
Json sizeJson(Size size);
Json pointJson(Point point);
Json colorJson(const std::optional<Color>& color);
Json fontJson(const Font& font);
// {"name", "size"} or null for an empty image.
Json imageJson(const Image& image);
Json attributedJson(const AttributedString& text);
// A text shown quoted in the screen text.
std::string inQuotes(const std::string& text);

} // namespace gui
