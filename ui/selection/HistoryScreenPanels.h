#pragma once
// The pieces the history and device-backups screens share: their tinted buttons, the footer of their lists, and
// the picker panel that fades in over the list while the list panel slides below it.
#include "gui/Button.h"
#include "gui/Label.h"
#include "gui/View.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaly::history_layout {

// A button of the standard size with the localised text of `key`, in the restore tint.
std::shared_ptr<gui::Button> makeTintedButton(const std::string& key, double x, double y,
                                              std::optional<std::string> identity = std::nullopt);
// "*** NOT selectable ***" in red on dark grey, centred, one row high; with an `explanation` (why, and what to do
// instead) that in its place, on as many lines as it needs at the label's font (see fitNotSelectableFooter).
std::shared_ptr<gui::Label> makeNotSelectableFooter(std::optional<std::string> explanation = std::nullopt);
// Makes the footer as high as its text needs, once its font is set.
void fitNotSelectableFooter(gui::Label& footer);

struct PickerPanel {
    std::shared_ptr<gui::View> fading;   // the picker and its buttons
    std::shared_ptr<gui::View> sliding;  // the list and the Close button
    std::shared_ptr<gui::View> list;
    std::shared_ptr<gui::Label> heading; // tapped to show the picker
    double restingTop = 0;               // the top of the list panel while the picker is hidden
};

// Shows or hides the picker panel (0.5 s). Once shown, the heading turns black and it and the list take no
// touches; once hidden they take touches again and the heading is in the restore tint; then `done` runs.
void animatePickerPanel(bool show, const PickerPanel& panel, std::function<void()> done = {});

} // namespace tessaly::history_layout
