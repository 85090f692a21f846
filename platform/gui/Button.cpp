/*
 * Keeps one table per property (title, colour, image, background) keyed by control state, and
 * resolves each through pick() for the state that Control derives from its flags. Setters only
 * write to the tables; the label catches up when titleLabel() is called, because a change of state
 * pushes nothing into it. Sizing, the summary and the description read through the same
 * current-value getters, so they agree on what the button shows.
 */
#include "gui/Button.h"

#include "gui/DescribeHelpers.h"
#include "gui/TextMetrics.h"

namespace gui {

std::shared_ptr<Button> Button::create(ButtonType type, const Rect& frame) {
    return std::make_shared<Button>(type, frame);
}

Button::Button(ButtonType type, const Rect& frame) : Control(frame), type_(type) {
    // One label lives as long as the button, so a font set on it through titleLabel() stays in
    // force for sizing and description.
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setTextAlignment(TextAlignment::Center);
    // Only System gets the smaller font; DetailDisclosure and ContactAdd take 18, as Custom does.
    titleLabel_->setFont(type == ButtonType::System ? Font::systemFont(15) : Font::systemFont(18));
}

// Returns a copy, or nothing when neither the state nor Normal has an entry. With Normal "Play"
// and Selected "Pause", Highlighted gives "Play".
template <class T> std::optional<T> Button::pick(const std::map<ControlState, T>& table, ControlState state) {
    if (auto it = table.find(state); it != table.end()) return it->second;
    if (auto it = table.find(ControlState::Normal); it != table.end()) return it->second;
    return std::nullopt;
}

// No title removes the state's entry, so it falls back to Normal again. An empty string is stored
// as an entry and hides the Normal title.
void Button::setTitle(std::optional<std::string> title, ControlState state) {
    if (title) titles_[state] = std::move(*title);
    else titles_.erase(state);
}

std::optional<std::string> Button::title(ControlState state) const { return pick(titles_, state); }

void Button::setTitleColor(std::optional<Color> color, ControlState state) {
    if (color) titleColors_[state] = *color;
    else titleColors_.erase(state);
}

// For Disabled, a Normal colour of alpha 1 comes back with alpha 0.5, while a colour set for
// Disabled itself is returned unchanged.
Color Button::titleColor(ControlState state) const {
    if (auto color = pick(titleColors_, state)) {
        // A disabled state without its own colour is dimmed, as the platform draws it.
        if (state == ControlState::Disabled && !titleColors_.contains(ControlState::Disabled))
            return color->withAlpha(color->alpha * 0.5);
        return *color;
    }
    // Reached only when neither the state nor Normal has a colour.
    if (type_ == ButtonType::Custom) return Color::whiteColor();
    return state == ControlState::Disabled ? Color::white(0.5, 0.5) : tintColor();
}

// An empty image is stored like any other, so it hides the Normal image for that state instead of
// restoring the fallback.
void Button::setImage(Image image, ControlState state) { images_[state] = std::move(image); }

Image Button::image(ControlState state) const { return pick(images_, state).value_or(Image()); }

void Button::setBackgroundImage(Image image, ControlState state) { backgroundImages_[state] = std::move(image); }

Image Button::backgroundImage(ControlState state) const {
    return pick(backgroundImages_, state).value_or(Image());
}

std::string Button::currentTitle() const { return title(state()).value_or(""); }

std::shared_ptr<Label> Button::titleLabel() const {
    // Text, colour and frame are rewritten on each call, so a caller's own changes to them last
    // only until the next one.
    titleLabel_->setText(currentTitle());
    titleLabel_->setTextColor(currentTitleColor());
    titleLabel_->setFrame(bounds());
    return titleLabel_;
}

// The proposed size is ignored. Title and image widths add up, while the background only sets a
// minimum: text 60x18, image 20x24 and background 70x30 give 80x30.
Size Button::sizeThatFits(Size size) const {
    (void)size;
    Size text = TextMetrics::shared().sizeOfText(currentTitle(), titleLabel_->font());
    Size image = currentImage().size();
    Size background = currentBackgroundImage().size();
    return {std::max(text.width + image.width, background.width),
            std::max({text.height, image.height, background.height})};
}

std::string Button::summary() const {
    std::string line = "[";
    std::string title = currentTitle();
    if (!title.empty()) line += inQuotes(title);
    else if (!currentImage().isEmpty()) line += "image " + inQuotes(currentImage().name());
    else if (!currentBackgroundImage().isEmpty()) line += "image " + inQuotes(currentBackgroundImage().name());
    else line += "button";
    line += "]";
    // A disabled button shows only " (disabled)", even when it is also selected.
    if (isEnabled() && isSelected()) line += " (selected)";
    return withEnabledState(line);
}

void Button::describeProperties(Json& properties) const {
    Control::describeProperties(properties);
    // Indexed by the enum's value, so the names must keep the order of ButtonType.
    static constexpr const char* types[] = {"custom", "system", "detailDisclosure", "contactAdd"};
    properties["buttonType"] = types[static_cast<int>(type_)];
    properties["title"] = currentTitle();
    properties["titleColor"] = currentTitleColor().hex();
    properties["image"] = imageJson(currentImage());
    properties["backgroundImage"] = imageJson(currentBackgroundImage());
    // Going through titleLabel() puts the present text and bounds in the label before its
    // displayed font size is read.
    auto label = titleLabel();
    properties["font"] = fontJson(label->font());
    properties["displayedFontSize"] = label->displayedFontSize();
    properties["adjustsImageWhenHighlighted"] = adjustsImageWhenHighlighted_;
    properties["contentAlignment"] = contentAlignment_ == ContentAlignment::Leading ? "leading" : "center";
    Json states = Json::object();
    // These are resolved values, fallbacks included: a button with only a Normal title lists that
    // title under all four states.
    for (ControlState s : {ControlState::Normal, ControlState::Highlighted, ControlState::Disabled,
                           ControlState::Selected}) {
        Json entry{{"title", title(s) ? Json(*title(s)) : Json(nullptr)},
                   {"titleColor", titleColor(s).hex()},
                   {"image", imageJson(image(s))},
                   {"backgroundImage", imageJson(backgroundImage(s))}};
        states[controlStateName(s)] = std::move(entry);
    }
    properties["states"] = std::move(states);
}

} // namespace gui
