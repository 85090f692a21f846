/*
 * Moves a sign-in form and the list below it in and out of view, works out how far a view must
 * rise to keep a field above the keyboard, and handles cancelling a connection. The Cancel button
 * only runs the callback it is given. Whether a cancel or a finished connection wins is settled by
 * ConnectAttempt, under one lock.
 */
#include "storage/SignInForm.h"

#include "core/ProgressOverlay.h"
#include "fnd/Localization.h"
#include "fnd/threads/MainQueue.h"
#include "gui/Animation.h"
#include "gui/Application.h"
#include "gui/Button.h"
#include "gui/Color.h"
#include "gui/Device.h"
#include "gui/View.h"
#include "gui/Window.h"

#include <algorithm>
#include <cmath>

namespace tessaly::sign_in_form {

namespace {

constexpr double kPanelAnimationSeconds = 1.0;
constexpr double kDimmedListAlpha = 0.3;
constexpr double kKeyboardAnimationSeconds = 0.3;
constexpr double kPortraitKeyboardLift = 216;
constexpr double kLandscapeKeyboardLift = 162;
// The room left between a lifted field and the keyboard.
constexpr double kKeyboardMargin = 8;
constexpr char kCancelKey[] = "CANCEL_BUTTON";
// The Cancel button of a connection's overlay: under the overlay's box (at least 120 high, in the middle), in its
// colours.
constexpr double kCancelWidth = 120;
constexpr double kCancelHeight = 44;
// Half of a 120 high box is 60, so the button starts 16 below its edge.
constexpr double kCancelBelowMiddle = 76;

// Holds the views weakly, so a view that is gone by the end of the animation is skipped.
void takeTouches(const std::weak_ptr<gui::View>& taking, const std::weak_ptr<gui::View>& leaving) {
    if (auto view = taking.lock()) view->setUserInteractionEnabled(true);
    if (auto view = leaving.lock()) view->setUserInteractionEnabled(false);
}

} // namespace

// The list's top moves to the form's bottom while its own bottom stays put: with the form ending
// at 220, a list at y 100 and 380 high becomes y 220 and 260 high. The height has to change first,
// as it is worked out from the old y. Touches change over only when the animation ends.
void showForm(const std::shared_ptr<gui::View>& form, const std::shared_ptr<gui::View>& list) {
    const double formBottom = form->frame().maxY();
    std::weak_ptr<gui::View> weakForm = form, weakList = list;
    gui::Animation::animate(
        kPanelAnimationSeconds,
        [form, list, formBottom] {
            form->setAlpha(1);
            list->setAlpha(kDimmedListAlpha);
            gui::Rect frame = list->frame();
            frame.height -= formBottom - frame.y;
            frame.y = formBottom;
            list->setFrame(frame);
        },
        [weakForm, weakList](bool) { takeTouches(weakForm, weakList); });
}

// Undoes showForm() when `top` is the y the list had before: with the form ending at 220 and `top`
// 100, a list at y 220 and 260 high returns to y 100 and 380 high. The shift is relative, so
// calling this without a showForm() before it would move the list too far up.
void showList(const std::shared_ptr<gui::View>& form, const std::shared_ptr<gui::View>& list, double top) {
    const double formBottom = form->frame().maxY();
    std::weak_ptr<gui::View> weakForm = form, weakList = list;
    gui::Animation::animate(
        kPanelAnimationSeconds,
        [form, list, formBottom, top] {
            form->setAlpha(0);
            list->setAlpha(1);
            gui::Rect frame = list->frame();
            frame.y -= formBottom - top;
            frame.height += formBottom - top;
            list->setFrame(frame);
        },
        [weakForm, weakList](bool) { takeTouches(weakList, weakForm); });
}

double keyboardLift(const gui::View& field, const gui::View& view, double current) {
    // Where the field stands on the screen with the view at rest.
    gui::Rect frame = field.frameInWindow();
    // Adding the present lift back makes the result the total lift from rest, not a further step.
    frame.y += current;
    const auto window = view.window();
    const gui::Rect screen = window ? window->bounds() : gui::Screen::bounds();
    const bool landscape = screen.width > screen.height;
    const double keyboardTop = screen.height - (landscape ? kLandscapeKeyboardLift : kPortraitKeyboardLift);
    const double needed = frame.maxY() + kKeyboardMargin - keyboardTop;
    const double room = frame.y - gui::Application::shared().statusBarHeight();
    // On a portrait screen 480 high the keyboard starts at 264; a field from 250 to 281 needs 281
    // + 8 - 264 = 25. The lift is capped so that the field's top does not go above the status bar,
    // and is 0 for a field already clear.
    return std::ceil(std::clamp(needed, 0.0, std::max(room, 0.0)));
}

// A positive distance raises the view, a negative one lowers it.
void liftView(const std::shared_ptr<gui::View>& view, double distance) {
    if (distance == 0) return;
    gui::Animation::animate(kKeyboardAnimationSeconds, 0, gui::AnimationOptionBeginFromCurrentState,
                            [view, distance] {
                                gui::Rect frame = view->frame();
                                frame.y -= distance;
                                view->setFrame(frame);
                            });
}

bool ConnectAttempt::cancel() {
    std::lock_guard guard(lock_);
    if (finished_) return false;
    canceled_ = true;
    return true;
}

bool ConnectAttempt::canceled() const {
    std::lock_guard guard(lock_);
    return canceled_;
}

// `store` runs with the lock held, so a cancel() from another thread meanwhile waits and then
// returns false. After an earlier cancel, nothing is stored.
bool ConnectAttempt::finish(const std::function<void()>& store) {
    std::lock_guard guard(lock_);
    if (canceled_) return false;
    finished_ = true;
    store();
    return true;
}

// Returns before the button is on show; if no overlay is up when the queued block runs, the button
// is never added.
std::shared_ptr<gui::Button> addCancelToOverlay(std::function<void()> cancel) {
    auto button = gui::Button::create(gui::ButtonType::System, {0, 0, kCancelWidth, kCancelHeight});
    button->setTitle(fnd::localizedString(kCancelKey));
    button->setTitleColor(gui::Color::whiteColor());
    button->setBackgroundColor(gui::Color::white(0, 0.8));
    button->setCornerRadius(10);
    button->setAutoresizingMask(gui::FlexibleLeftMargin | gui::FlexibleRightMargin | gui::FlexibleTopMargin |
                                gui::FlexibleBottomMargin);
    button->addTarget(gui::ControlEventTouchUpInside, [cancel = std::move(cancel)](gui::Control&) { cancel(); });
    // The overlay comes on the main queue: the button joins it there, after it.
    fnd::MainQueue::async([button] {
        auto overlay = ProgressOverlay::currentHUD();
        if (!overlay) return;
        const gui::Rect bounds = overlay->bounds();
        button->setFrame({std::floor((bounds.width - kCancelWidth) / 2),
                          std::floor(bounds.height / 2 + kCancelBelowMiddle), kCancelWidth, kCancelHeight});
        overlay->addSubview(button);
    });
    return button;
}

} // namespace tessaly::sign_in_form
