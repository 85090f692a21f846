/*
 * Carries a dialog from show() through the application's queue onto the screen and off again.
 * show() only hands the dialog to Application; present() lays it out and puts it into the window's
 * dialog layer. A press or the program then leads to dismissWithClickedButtonIndex(), which takes
 * the view away at once but leaves the did-dismiss calls and the clearing of the flags to a block
 * on the main queue.
 */
#include "gui/Dialog.h"

#include "fnd/threads/MainQueue.h"
#include "gui/Application.h"
#include "gui/DescribeHelpers.h"
#include "gui/Window.h"

namespace gui {

Dialog::Dialog() { setBackgroundColor(Color::white(0.97)); }

int Dialog::addButtonWithTitle(std::string title) {
    // Taken before the button is appended, so it equals the button's place in buttons_: with two
    // buttons there, the new one gets 2.
    int index = numberOfButtons();
    auto button = Button::create(ButtonType::System);
    button->setTitle(std::move(title));
    // The dialog is found at press time: buttons may be added while it is being made.
    button->addTarget(ControlEventTouchUpInside, [index](Control& sender) {
        if (auto dialog = std::dynamic_pointer_cast<Dialog>(sender.superview())) dialog->userPressButton(index);
    });
    buttons_.push_back(button);
    addSubview(button);
    return index;
}

std::string Dialog::buttonTitleAtIndex(int index) const {
    auto button = buttonAtIndex(index);
    return button ? button->title(ControlState::Normal).value_or("") : std::string();
}

std::shared_ptr<Button> Dialog::buttonAtIndex(int index) const {
    return index >= 0 && index < numberOfButtons() ? buttons_[size_t(index)] : nullptr;
}

int Dialog::indexOfButtonTitled(std::string_view title) const {
    for (int i = 0; i < numberOfButtons(); ++i)
        if (buttonTitleAtIndex(i) == title) return i;
    return noButton;
}

void Dialog::show() {
    // queued_ is cleared only after the dismissed handler has run; until then another show() does
    // nothing.
    if (queued_ || presented_) return;
    queued_ = true;
    Application::shared().enqueueDialog(std::static_pointer_cast<Dialog>(shared_from_this()));
}

void Dialog::present(Window& window) {
    presented_ = true;
    willPresent();
    arrange(window.bounds());
    window.dialogLayer()->addSubview(shared_from_this());
    didPresent();
}

void Dialog::dismissWithClickedButtonIndex(int index, bool animated) {
    (void)animated;
    // If a clicked handler has already dismissed the dialog, the dismissal that userPressButton()
    // starts afterwards ends here.
    if (dismissing_ || !queued_) return;
    dismissing_ = true;
    auto self = std::static_pointer_cast<Dialog>(shared_from_this());
    willDismiss(index);
    // Read before the view is removed, while the dialog still knows its window. A dialog dismissed
    // while waiting in the queue has none.
    auto window = this->window();
    removeFromSuperview();
    if (window) window->removeEmptyLayers();
    Application::shared().dialogDismissed(*this);
    // The block holds self, so the dialog lives until its last calls are made.
    fnd::MainQueue::async([self, index] {
        self->didDismiss(index);
        if (self->dismissedHandler_) self->dismissedHandler_(*self, index);
        self->queued_ = false;
        self->presented_ = false;
        self->dismissing_ = false;
        Application::shared().presentNextDialog();
    });
}

void Dialog::userPressButton(int index) {
    if (!isVisible() || index < 0 || index >= numberOfButtons()) return;
    // A handler may drop the last other reference; this one lasts until the dismissal is under
    // way.
    auto keep = shared_from_this();
    clicked(index);
    if (clickedHandler_) clickedHandler_(*this, index);
    dismissWithClickedButtonIndex(index, true);
}

std::string Dialog::summary() const {
    std::string line = heading();
    for (int i = 0; i < numberOfButtons(); ++i) {
        line += " [" + std::to_string(i) + " " + inQuotes(buttonTitleAtIndex(i));
        if (i == cancelIndex_) line += " cancel";
        line += "]";
    }
    return line;
}

void Dialog::describeProperties(Json& properties) const {
    Json buttons = Json::array();
    for (int i = 0; i < numberOfButtons(); ++i)
        buttons.push_back(Json{{"index", i}, {"title", buttonTitleAtIndex(i)}, {"view", buttons_[size_t(i)]->viewId()}});
    properties["buttons"] = std::move(buttons);
    properties["cancelButtonIndex"] = cancelIndex_;
    properties["visible"] = isVisible();
}

} // namespace gui
