/*
 * Builds, lays out and recycles a selection row with its texts, picture and state button. The
 * title is held whole in fullTitle_ and cut in shownTitle_, and a label text that differs from the
 * cut one counts as a new title. Layout has an order: the base class places the labels,
 * placeImageInSlot may move them, and fitTitle comes last, when the width is final. A switch of
 * state leaves the row as a notification.
 */
#include "ui/selection/SelectableOptionsTableViewCell.h"

#include "ui/selection/SelectionLayout.h"
#include "ui/selection/SelectionSupport.h"
#include "ui/selection/SelectionTexts.h"

#include "core/Mirrors.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/Font.h"
#include "gui/TextMetrics.h"

#include <algorithm>

namespace tessaly {

using namespace selection;


SelectableOptionsTableViewCell::SelectableOptionsTableViewCell(gui::TableViewCellStyle style,
                                                               std::string reuseIdentifier)
    : gui::TableViewCell(style, std::move(reuseIdentifier)) {
    textLabel()->setFont(gui::Font::preferredFont(gui::TextStyle::Body));
    // A title set after the last layout shrinks until the next one cuts it (fitTitle).
    textLabel()->setAdjustsFontSizeToFitWidth(true);
    textLabel()->setTextColor(gui::Color::blackColor());
    if (auto detail = detailTextLabel()) {
        detail->setFont(gui::Font::preferredFont(gui::TextStyle::Caption1));
        detail->setAdjustsFontSizeToFitWidth(true);
        detail->setTextColor(gui::Color::blackColor());
    }
    stateButton_ = gui::Button::create(gui::ButtonType::Custom, {0, 0, kStateButtonWidth, kRowWithSubtitleHeight});
    stateButton_->setImage(stateImage(false));
    setAccessoryView(stateButton_);
}

void SelectableOptionsTableViewCell::bindActions() {
    stateButton_->addTarget(this, &SelectableOptionsTableViewCell::switchState, gui::ControlEventTouchUpInside);
}

// Both title strings are cleared with the label: were shownTitle_ kept, a new title equal to the
// old cut text would pass for it, and fitTitle would bring back the former row's whole title.
void SelectableOptionsTableViewCell::prepareForReuse() {
    gui::TableViewCell::prepareForReuse();
    setUserInteractionEnabled(true);
    textLabel()->setText({});
    fullTitle_.clear();
    shownTitle_.clear();
    textLabel()->setTextColor(gui::Color::blackColor());
    if (auto detail = detailTextLabel()) {
        detail->setText({});
        detail->setTextColor(gui::Color::blackColor());
    }
    setAccessoryView(stateButton_);
    // The kind's setupUIWith then shows the row's real state.
    stateButton_->setImage(stateImage(fBackupMode));
}

void SelectableOptionsTableViewCell::layoutSubviews() {
    gui::TableViewCell::layoutSubviews();
    fitTitle();
}

// A row that grows gets its whole title back: "Holiday pictures" cut to "Holiday" still equals
// shownTitle_ at the next layout, so fullTitle_ stays and is measured again.
void SelectableOptionsTableViewCell::fitTitle() {
    // A text the kind set since the last layout is the row's title; the label's own is the cut one.
    if (textLabel()->text() != shownTitle_) fullTitle_ = textLabel()->text();
    const double room = textLabel()->bounds().width * gui::TextMetrics::kDisplayedWidthShare;
    if (room <= 0) return;
    shownTitle_ = gui::TextMetrics::shared().oneLineFitting(fullTitle_, textLabel()->font(), room);
    textLabel()->setText(shownTitle_);
}

void SelectableOptionsTableViewCell::setStateButtonActive() { stateButton_->setImage(stateImage(true)); }

void SelectableOptionsTableViewCell::setStateButtonInactive() { stateButton_->setImage(stateImage(false)); }

void SelectableOptionsTableViewCell::setStateButton(bool active) {
    if (active) setStateButtonActive();
    else setStateButtonInactive();
}

// Needs a fresh base layout before each call, since the shift is measured from the frame found
// here; a hidden picture leaves the row as it was laid.
void SelectableOptionsTableViewCell::placeImageInSlot(gui::Size slot, bool keepAspect) {
    auto picture = imageView();
    if (picture->isHidden()) return;
    const gui::Rect laid = picture->frame();
    const gui::Rect place{laid.x, (bounds().height - slot.height) / 2, slot.width, slot.height};
    gui::Rect shown = place;
    const gui::Size own = picture->image().size();
    // An 80 by 40 picture in a 40 by 40 slot gets the scale min(0.5, 1) = 0.5 and is shown 40 by
    // 20, 10 below the slot's top. An image without size would divide by zero, so it takes the
    // whole slot.
    if (keepAspect && own.width > 0 && own.height > 0) {
        const double scale = std::min(slot.width / own.width, slot.height / own.height);
        shown = {place.x + (slot.width - own.width * scale) / 2, place.y + (slot.height - own.height * scale) / 2,
                 own.width * scale, own.height * scale};
    }
    picture->setContentMode(keepAspect ? gui::ContentMode::ScaleAspectFit : gui::ContentMode::ScaleToFill);
    picture->setFrame(shown);
    // The texts follow the slot.
    const double shift = slot.width - laid.width;
    // A picture laid 60 wide in a slot of 40 gives a shift of -20: the texts start 20 further left
    // and grow by 20, so their right edge stays.
    for (const auto& label : {textLabel(), detailTextLabel()}) {
        if (!label) continue;
        const gui::Rect text = label->frame();
        label->setFrame({text.x + shift, text.y, std::max(0.0, text.width - shift), text.height});
    }
    fitTitle();
}

void SelectableOptionsTableViewCell::switchState() {
    fnd::NotificationCenter::shared().post(kCellStateSwitchedNotification,
                                           std::weak_ptr<gui::View>(shared_from_this()));
}

} // namespace tessaly
