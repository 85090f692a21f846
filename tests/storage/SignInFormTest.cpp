// How far the server forms lift for the keyboard: only as far as keeps the edited field clear of it, never so far
// that the field goes under the status bar, and the same wherever the last field left the screen.
#include "storage/SignInForm.h"

#include "gui/Application.h"
#include "gui/View.h"
#include "gui/Window.h"

#include <gtest/gtest.h>

namespace tessaly::testing {
namespace {

TEST(SignInFormTest, KeyboardLiftKeepsTheFieldBetweenTheStatusBarAndTheKeyboard) {
    gui::Application::shared().resetForTesting();
    auto window = gui::Window::create();
    window->setFrame({0, 0, 320, 568});
    // The keyboard's top stands at 568 - 216 = 352, the status bar's bottom at 20; 8 points are kept free above
    // the keyboard.
    struct Case {
        const char* what;
        gui::Rect field;
        double current;
        double expected;
    };
    const Case cases[] = {
        {"a field well above the keyboard stays", {10, 170, 300, 30}, 0, 0},
        {"a field just clear of it stays", {10, 314, 300, 30}, 0, 0},
        {"a field the keyboard would cover rises just clear of it", {10, 340, 300, 30}, 0, 26},
        {"the lift of the last field changes nothing of the next one's", {10, 340, 300, 30}, 120, 26},
        {"a field at the bottom rises clear of it", {10, 530, 300, 30}, 0, 216},
        {"a field taller than the room stops at the status bar", {10, 100, 300, 400}, 0, 80},
    };
    for (const Case& c : cases) {
        auto form = std::make_shared<gui::View>(gui::Rect{0, -c.current, 320, 568});
        auto field = std::make_shared<gui::View>(c.field);
        form->addSubview(field);
        window->addSubview(form);
        EXPECT_EQ(sign_in_form::keyboardLift(*field, *form, c.current), c.expected) << c.what;
        form->removeFromSuperview();
    }
}

} // namespace
} // namespace tessaly::testing
