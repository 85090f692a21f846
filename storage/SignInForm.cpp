#include "storage/SignInForm.h"

#include "gui/Animation.h"
#include "gui/View.h"

#include <algorithm>
#include <cmath>

namespace tessaly::sign_in_form {

namespace {

constexpr double kPanelAnimationSeconds = 1.0;
constexpr double kDimmedListAlpha = 0.3;
constexpr double kKeyboardAnimationSeconds = 0.3;
constexpr double kPortraitKeyboardLift = 216;
constexpr double kLandscapeKeyboardLift = 162;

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

double keyboardLift(const gui::View& field, const gui::View& view) {
    const gui::Rect frame = field.convertRect(field.bounds(), &view);
    const gui::Rect bounds = view.bounds();
    const double middle = frame.y + frame.height / 2;
    const double fraction = std::clamp((middle - bounds.y - 0.2 * bounds.height) / (0.6 * bounds.height), 0.0, 1.0);
    const bool landscape = bounds.width > bounds.height;
    return std::floor(fraction * (landscape ? kLandscapeKeyboardLift : kPortraitKeyboardLift));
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
