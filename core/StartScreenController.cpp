/*
 * Builds a white screen in code, with one label that carries the program's localized name.
 */
#include "core/StartScreenController.h"

#include "fnd/Localization.h"
#include "gui/Device.h"
#include "gui/Label.h"

namespace tessaly {

void StartScreenController::loadView() {
    auto view = std::make_shared<gui::View>(gui::Screen::bounds());
    view->setBackgroundColor(gui::Color::whiteColor());
    view->setAutoresizingMask(gui::FlexibleWidth | gui::FlexibleHeight);
    nameLabel_ = std::make_shared<gui::Label>(view->bounds());
    nameLabel_->setText(fnd::localizedString("APP_NAME"));
    nameLabel_->setTextAlignment(gui::TextAlignment::Center);
    // The label starts at the view's full bounds and resizes with it, so the centred name stays
    // centred after a turn.
    nameLabel_->setAutoresizingMask(gui::FlexibleWidth | gui::FlexibleHeight);
    view->addSubview(nameLabel_);
    setView(view);
}

} // namespace tessaly
