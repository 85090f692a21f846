#include "storage/SignInForm.h"

#include "gui/Animation.h"
#include "gui/Application.h"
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

void takeTouches(const std::weak_ptr<gui::View>& taking, const std::weak_ptr<gui::View>& leaving) {
    if (auto view = taking.lock()) view->setUserInteractionEnabled(true);
    if (auto view = leaving.lock()) view->setUserInteractionEnabled(false);
}

} // namespace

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
    frame.y += current;
    const auto window = view.window();
    const gui::Rect screen = window ? window->bounds() : gui::Screen::bounds();
    const bool landscape = screen.width > screen.height;
    const double keyboardTop = screen.height - (landscape ? kLandscapeKeyboardLift : kPortraitKeyboardLift);
    const double needed = frame.maxY() + kKeyboardMargin - keyboardTop;
    const double room = frame.y - gui::Application::shared().statusBarHeight();
    return std::ceil(std::clamp(needed, 0.0, std::max(room, 0.0)));
}

void liftView(const std::shared_ptr<gui::View>& view, double distance) {
    if (distance == 0) return;
    gui::Animation::animate(kKeyboardAnimationSeconds, 0, gui::AnimationOptionBeginFromCurrentState,
                            [view, distance] {
                                gui::Rect frame = view->frame();
                                frame.y -= distance;
                                view->setFrame(frame);
                            });
}

} // namespace tessaly::sign_in_form
