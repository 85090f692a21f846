/*
 * Builds and animates the pieces that screens place around a table: a tinted button, a light red
 * footer on dark grey, and a picker that fades in while the list slides below it. A footer starts
 * one row high; its caller sets the font and then has it fitted, since the height depends on the
 * font. The picker's views come from the caller and are only moved, faded and recoloured here.
 */
#include "ui/selection/HistoryScreenPanels.h"

#include "ui/selection/HistoryScreenLayout.h"

#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "gui/Animation.h"

#include <algorithm>
#include <cmath>

namespace tessaly::history_layout {

std::shared_ptr<gui::Button> makeTintedButton(const std::string& key, double x, double y,
                                              std::optional<std::string> identity) {
    auto button = gui::Button::create(gui::ButtonType::System, {x, y, kButtonWidth, kButtonHeight});
    button->setTitle(fnd::localizedString(key));
    button->setTintColor(defaultRestoreTintColor());
    button->setTitleColor(defaultRestoreTintColor());
    if (identity) button->setAccessibilityIdentifier(std::move(identity));
    return button;
}

std::shared_ptr<gui::Label> makeNotSelectableFooter(std::optional<std::string> explanation) {
    auto footer = std::make_shared<gui::Label>(gui::Rect{0, 0, screenWidth(), rowHeight()});
    // An explanation says in plain words what the heading would only state.
    footer->setText(explanation ? *explanation : std::string(kNotSelectableFooter));
    if (explanation) footer->setNumberOfLines(0);
    // A light red: pure red on the dark grey reads at 1.9:1, this at 4.7:1.
    footer->setTextColor(gui::Color::rgb255(255, 190, 190));
    footer->setBackgroundColor(gui::Color::darkGrayColor());
    footer->setTextAlignment(gui::TextAlignment::Center);
    return footer;
}

void fitNotSelectableFooter(gui::Label& footer) {
    // Only a footer with an explanation has its line count set to 0, so the one-line heading keeps
    // its row height.
    if (footer.numberOfLines() == 1) return;
    // Inset from the screen's edges, so that no line touches them.
    const gui::Size needed = footer.sizeThatFits({screenWidth() - 2 * kFooterInset, 0});
    // At least one row high. Text that needs 50.3 points gives 51 + 2 * 8 = 67.
    footer.setFrame({0, 0, screenWidth(), std::max(rowHeight(), std::ceil(needed.height) + 2 * kFooterInset)});
}

void animatePickerPanel(bool show, const PickerPanel& panel, std::function<void()> done) {
    gui::Animation::animate(
        kAnimationSeconds,
        [show, panel] {
            panel.fading->setAlpha(show ? 1 : 0);
            panel.list->setAlpha(show ? 0.5 : 1);
            const double top = show ? panel.fading->frame().maxY() : panel.restingTop;
            // The height shrinks by as much as the top moves down, so the lower edge stays where
            // it was.
            panel.sliding->setFrame({0, top, screenWidth(), screenHeight() + statusBarHeight() - top});
        },
        [show, panel, done = std::move(done)](bool) {
            // Touches change only when the animation ends, cut short or not: the flag it passes is
            // ignored.
            panel.heading->setTextColor(show ? gui::Color::blackColor() : defaultRestoreTintColor());
            panel.heading->setUserInteractionEnabled(!show);
            panel.list->setUserInteractionEnabled(!show);
            if (done) done();
        });
}

} // namespace tessaly::history_layout
