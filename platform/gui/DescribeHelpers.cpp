/*
 * Turns value types into the JSON of the description, writing null for absent values, and quotes
 * text for the screen text.
 */
#include "gui/DescribeHelpers.h"

namespace gui {

Json rectJson(const Rect& r) { return Json{{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

Json sizeJson(Size s) { return Json{{"width", s.width}, {"height", s.height}}; }

Json pointJson(Point p) { return Json{{"x", p.x}, {"y", p.y}}; }

Json colorJson(const std::optional<Color>& c) { return c ? Json(c->hex()) : Json(nullptr); }

Json fontJson(const Font& font) {
    // The array follows the order of the font's weight values, which index it.
    static constexpr const char* weights[] = {"regular", "semibold", "bold"};
    Json json{{"name", font.name}, {"size", font.size}, {"weight", weights[static_cast<int>(font.weight)]}};
    json["textStyle"] = font.textStyle ? Json(textStyleName(*font.textStyle)) : Json(nullptr);
    return json;
}

Json imageJson(const Image& image) {
    if (image.isEmpty()) return nullptr;
    return Json{{"name", image.displayName()}, {"size", sizeJson(image.size())}};
}

Json attributedJson(const AttributedString& text) {
    Json runs = Json::array();
    for (const auto& run : text.runs()) {
        Json item{{"text", run.text}};
        // A run without its own font or colour gets null for it, whereas the underline key is left
        // out unless the underline is single.
        item["font"] = run.font ? fontJson(*run.font) : Json(nullptr);
        item["color"] = colorJson(run.color);
        if (run.underline == UnderlineStyle::Single) item["underline"] = "single";
        runs.push_back(std::move(item));
    }
    return runs;
}

// Newlines are escaped so that a quoted text stays on one line of the screen text, and inner
// quotes so that its end stays clear.
std::string inQuotes(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out + "\"";
}

} // namespace gui
