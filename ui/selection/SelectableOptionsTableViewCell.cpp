#include "ui/selection/SelectableOptionsTableViewCell.h"

#include "ui/selection/SelectionLayout.h"
#include "ui/selection/SelectionSupport.h"
#include "ui/selection/SelectionTexts.h"

#include "core/Mirrors.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/Font.h"

namespace tessaly {

using namespace selection;

SelectableOptionsTableViewCell::SelectableOptionsTableViewCell(gui::TableViewCellStyle style,
                                                               std::string reuseIdentifier)
    : gui::TableViewCell(style, std::move(reuseIdentifier)) {
    textLabel()->setFont(gui::Font::preferredFont(gui::TextStyle::Body));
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

void SelectableOptionsTableViewCell::prepareForReuse() {
    gui::TableViewCell::prepareForReuse();
    setUserInteractionEnabled(true);
    textLabel()->setText({});
    textLabel()->setTextColor(gui::Color::blackColor());
    if (auto detail = detailTextLabel()) {
        detail->setText({});
        detail->setTextColor(gui::Color::blackColor());
    }
    setAccessoryView(stateButton_);
    // The kind's setupUIWith then shows the row's real state.
    stateButton_->setImage(stateImage(fBackupMode));
}

void SelectableOptionsTableViewCell::setStateButtonActive() { stateButton_->setImage(stateImage(true)); }

void SelectableOptionsTableViewCell::setStateButtonInactive() { stateButton_->setImage(stateImage(false)); }

void SelectableOptionsTableViewCell::setStateButton(bool active) {
    if (active) setStateButtonActive();
    else setStateButtonInactive();
}

void SelectableOptionsTableViewCell::switchState() {
    fnd::NotificationCenter::shared().post(kCellStateSwitchedNotification,
                                           std::weak_ptr<gui::View>(shared_from_this()));
}

} // namespace tessaly
