#pragma once
// gui::NoticeBar: a discreet bar across the top or bottom of a view with a short text and, optionally, an activity
// indicator; shown and hidden with or without animation, or shown and dismissed by itself after a delay.
#include <memory>
#include <string>

#include "gui/ActivityIndicatorView.h"
#include "gui/Label.h"
#include "gui/View.h"

namespace gui {

enum class NoticeBarPosition { Top, Bottom };

class NoticeBar : public View {
public:
    static constexpr double height = 32;
    static constexpr double defaultDismissDelay = 2.0;

    // A hidden bar in the view (not yet shown).
    static std::shared_ptr<NoticeBar> create(const std::shared_ptr<View>& host, std::string text, bool showsActivity,
                                             NoticeBarPosition position);
    NoticeBar();
    const char* kind() const override { return "NoticeBar"; }

    const std::string& text() const { return label_->text(); }
    void setText(std::string text, bool animated = false);
    bool showsActivity() const { return showsActivity_; }
    void setShowsActivity(bool shows);
    NoticeBarPosition position() const { return position_; }

    void show(bool animated = true);
    void hide(bool animated = true);
    // Shows now and hides after the delay (through the clock); a later show or hide cancels the pending hide.
    void showAndDismissAfter(double delay = defaultDismissDelay, bool animated = true);
    bool isShowing() const { return showing_; }
    // Takes the bar out of its view for good.
    void detach();

    void layoutSubviews() override;
    std::string displayText() const override { return text(); }
    std::string summary() const override;
    bool summarizesSubviews() const override { return true; }
    void describeProperties(Json& properties) const override;

private:
    void place();

    std::shared_ptr<Label> label_;
    std::shared_ptr<ActivityIndicatorView> activity_;
    bool showsActivity_ = false;
    NoticeBarPosition position_ = NoticeBarPosition::Top;
    bool showing_ = false;
    unsigned generation_ = 0;
};

} // namespace gui
