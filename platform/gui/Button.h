#pragma once
// gui::Button: a control with a title, title colour, image and background image per state (normal, highlighted,
// disabled, selected); a state without its own falls back to normal. Custom and system kinds.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "gui/Control.h"
#include "gui/Image.h"
#include "gui/Label.h"

namespace gui {

enum class ButtonType { Custom, System, DetailDisclosure, ContactAdd };

class Button : public Control {
public:
    static std::shared_ptr<Button> create(ButtonType type, const Rect& frame = {});
    explicit Button(ButtonType type = ButtonType::Custom, const Rect& frame = {});
    const char* kind() const override { return "Button"; }

    ButtonType buttonType() const { return type_; }

    void setTitle(std::optional<std::string> title, ControlState state = ControlState::Normal);
    std::optional<std::string> title(ControlState state) const;
    void setTitleColor(std::optional<Color> color, ControlState state = ControlState::Normal);
    Color titleColor(ControlState state) const;
    void setImage(Image image, ControlState state = ControlState::Normal);
    Image image(ControlState state) const;
    void setBackgroundImage(Image image, ControlState state = ControlState::Normal);
    Image backgroundImage(ControlState state) const;

    // What the button shows in its present state.
    std::string currentTitle() const;
    Color currentTitleColor() const { return titleColor(state()); }
    Image currentImage() const { return image(state()); }
    Image currentBackgroundImage() const { return backgroundImage(state()); }

    // The label that draws the title: its font and shrinking are the button's (its text follows the state).
    std::shared_ptr<Label> titleLabel() const;
    bool adjustsImageWhenHighlighted() const { return adjustsImageWhenHighlighted_; }
    void setAdjustsImageWhenHighlighted(bool adjusts) { adjustsImageWhenHighlighted_ = adjusts; }
    // Where the image and title sit across the button: centred (the default), or from its leading edge, so that
    // the images of buttons stacked in a column line up whatever their titles.
    enum class ContentAlignment { Center, Leading };
    ContentAlignment contentAlignment() const { return contentAlignment_; }
    void setContentAlignment(ContentAlignment alignment) { contentAlignment_ = alignment; }
    bool adjustsImageWhenDisabled() const { return adjustsImageWhenDisabled_; }
    void setAdjustsImageWhenDisabled(bool adjusts) { adjustsImageWhenDisabled_ = adjusts; }

    Size sizeThatFits(Size size) const override;
    std::string displayText() const override { return currentTitle(); }
    std::string summary() const override;
    void describeProperties(Json& properties) const override;

private:
    template <class T> static std::optional<T> pick(const std::map<ControlState, T>& table, ControlState state);

    ButtonType type_;
    std::map<ControlState, std::string> titles_;
    std::map<ControlState, Color> titleColors_;
    std::map<ControlState, Image> images_;
    std::map<ControlState, Image> backgroundImages_;
    std::shared_ptr<Label> titleLabel_;
    ContentAlignment contentAlignment_ = ContentAlignment::Center;
    bool adjustsImageWhenHighlighted_ = true;
    bool adjustsImageWhenDisabled_ = true;
};

} // namespace gui
