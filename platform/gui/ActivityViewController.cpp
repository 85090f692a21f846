/*
 * Runs an activity sheet from its rows to the chosen activity's end. loadView makes a button for
 * each offered activity plus Cancel; a tap leads to userChoose or userCancel, and both go through
 * closeSheet, which removes the sheet before the follow-up runs. The activity then shows its own
 * screen or performs directly, and activityDidFinish reports back through finished to the
 * completion handler.
 */
#include "gui/ActivityViewController.h"

#include <algorithm>

#include "gui/Button.h"
#include "gui/Device.h"
#include "gui/PopoverController.h"
#include "gui/View.h"
#include "gui/Window.h"

namespace gui {

namespace {
constexpr double kRowHeight = 50;
}

void Activity::activityDidFinish(bool completed) {
    // Dismissing the screen or running the completion could drop the last other reference to this
    // activity.
    auto keep = shared_from_this();
    // Emptied before dismissing, so a nested call finds no screen to dismiss twice.
    auto shown = std::move(shownController_);
    shownController_.reset();
    if (shown) shown->dismissViewController(true);
    // sheet_ is weak, so the completion is reached only while something else still holds the
    // sheet.
    if (auto sheet = sheet_.lock()) sheet->finished(*this, completed);
}

fnd::Value Activity::userInfo() const {
    // A null value counts as "none of its own"; without a living sheet the result is null too.
    if (!ownUserInfo_.isNull()) return ownUserInfo_;
    auto sheet = sheet_.lock();
    return sheet ? sheet->userInfo() : fnd::Value();
}

ActivityViewController::ActivityViewController(fnd::Value activityItems,
                                               std::vector<std::shared_ptr<Activity>> activities)
    : items_(std::move(activityItems)), activities_(std::move(activities)) {
    // Later loops dereference each entry unchecked, so null ones are dropped here.
    activities_.erase(std::remove(activities_.begin(), activities_.end(), nullptr), activities_.end());
    // The sheet dims the screen it was opened on, which stays in sight behind it.
    setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
}

std::vector<std::shared_ptr<Activity>> ActivityViewController::availableActivities() const {
    std::vector<std::shared_ptr<Activity>> offered;
    for (const auto& a : activities_) {
        bool excluded = std::find(excluded_.begin(), excluded_.end(), a->activityType()) != excluded_.end();
        if (!excluded && a->canPerformWithActivityItems(items_)) offered.push_back(a);
    }
    return offered;
}

void ActivityViewController::loadView() {
    Rect screen = Screen::bounds();
    auto root = std::make_shared<View>(screen);
    root->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    root->setBackgroundColor(Color::white(0, 0.4));
    auto offered = availableActivities();
    const double rowsHeight = kRowHeight * double(offered.size() + 1) + 8;
    // Rows end 8 points above the bottom: on a 480-point screen with two activities, rowsHeight is
    // 50 * 3 + 8 = 158 and rows start at 322, 372 and 422. With more rows than fit, they start at
    // 0 and run off the bottom.
    double y = std::max(0.0, screen.height - rowsHeight);
    // In a popover the box is as high as the rows, which keep to its bottom edge when the view is resized.
    setPreferredContentSize({320, rowsHeight});
    // The controller owns the view, which owns the buttons; a strong capture in their handlers
    // would form a cycle.
    std::weak_ptr<ActivityViewController> weak = std::static_pointer_cast<ActivityViewController>(shared_from_this());
    // One pass more than there are activities: the last is the Cancel row.
    for (size_t i = 0; i <= offered.size(); ++i) {
        auto button = Button::create(ButtonType::System, {8, y, screen.width - 16, kRowHeight});
        button->setBackgroundColor(Color::whiteColor());
        button->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
        bool cancel = i == offered.size();
        button->setTitle(cancel ? std::string(cancelTitle) : offered[i]->activityTitle());
        if (!cancel) {
            button->setImage(offered[i]->activityImage());
            // The choices' images in one column, their titles beside them.
            button->setContentAlignment(Button::ContentAlignment::Leading);
        }
        // The captured index is looked up again in userChoose, so the offered list has to stay the
        // same while these rows are in use.
        button->addTarget(ControlEventTouchUpInside, [weak, i, cancel](Control&) {
            auto sheet = weak.lock();
            if (!sheet) return;
            if (cancel) sheet->userCancel();
            else sheet->userChoose(i);
        });
        root->addSubview(button);
        y += kRowHeight;
    }
    setView(root);
}

// Closes the sheet by whichever way it was shown and hands `then` the controller to present from.
// A modal sheet passes its presenter once dismissal completes; in a popover the root controller of
// the anchor's window takes that part, and `then` runs right after the dismissal is requested. The
// argument may be null.
void ActivityViewController::closeSheet(std::function<void(std::shared_ptr<ViewController>)> then) {
    auto self = shared_from_this();
    if (auto presenter = presentingViewController()) {
        dismissViewController(true, [presenter, then] { then(presenter); });
        return;
    }
    auto popover = isViewLoaded() ? PopoverController::containing(*viewIfLoaded()) : nullptr;
    std::shared_ptr<ViewController> presenter;
    if (popover) {
        auto anchorWindow = popover->popoverView() ? popover->popoverView()->window() : nullptr;
        presenter = anchorWindow ? anchorWindow->rootViewController() : nullptr;
        popover->dismissPopover(true);
    }
    then(presenter);
}

void ActivityViewController::userChoose(size_t index) {
    auto offered = availableActivities();
    if (index >= offered.size()) return;
    auto activity = offered[index];
    // Set before preparing, so that userInfo() can already fall back to the sheet's dictionary.
    activity->sheet_ = std::static_pointer_cast<ActivityViewController>(shared_from_this());
    activity->prepareWithActivityItems(items_);
    closeSheet([activity](std::shared_ptr<ViewController> presenter) {
        // Set before the activity is asked for its screen, so presenter() is usable there; with a
        // screen but no presenter, performActivity runs instead.
        activity->presenter_ = presenter;
        auto screen = activity->activityViewController();
        if (screen && presenter) {
            activity->shownController_ = screen;
            presenter->presentViewController(screen, true);
        } else {
            activity->performActivity();
        }
    });
}

void ActivityViewController::userCancel() {
    auto self = std::static_pointer_cast<ActivityViewController>(shared_from_this());
    // The strong capture keeps the sheet, and so its completion, alive until dismissal is over;
    // cancelling reports an empty type and false.
    closeSheet([self](std::shared_ptr<ViewController>) {
        if (self->completion_) self->completion_({}, false);
    });
}

void ActivityViewController::finished(Activity& activity, bool completed) {
    if (completion_) completion_(activity.activityType(), completed);
}

} // namespace gui
