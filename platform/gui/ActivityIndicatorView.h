/*
 * Holds the indicator's style, optional colour and two flags; starting, stopping and changing
 * hidesWhenStopped also update the hidden state inherited from View. The style and colour setters
 * just store their values.
 */
#pragma once
// gui::ActivityIndicatorView: the spinning "busy" sign; hidden while stopped unless told otherwise.
#include <optional>

#include "gui/View.h"

namespace gui {

// The order matters: describeProperties uses the value as an index into its table of names.
enum class ActivityIndicatorStyle { WhiteLarge, White, Gray };

class ActivityIndicatorView : public View {
public:
    explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::White);
    const char* kind() const override { return "ActivityIndicatorView"; }

    ActivityIndicatorStyle style() const { return style_; }
    void setStyle(ActivityIndicatorStyle style) { style_ = style; }
    // nullopt until a colour is set, which keeps "none chosen" distinct from any real colour.
    std::optional<Color> color() const { return color_; }
    void setColor(std::optional<Color> color) { color_ = color; }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);

    std::string summary() const override { return animating_ ? "(busy)" : ""; }
    void describeProperties(Json& properties) const override;

private:
    ActivityIndicatorStyle style_;
    std::optional<Color> color_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
};

} // namespace gui
