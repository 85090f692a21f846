// libFuzzer target: the display's input requests, read as the display reads them and applied to a window with a
// text field, a scroll view and a picker, as the page's touches and keys are.
#include "FuzzInput.h"

#include "display/ScreenBridge.h"
#include "gui/PickerView.h"
#include "gui/ScrollView.h"
#include "gui/TextField.h"
#include "gui/Window.h"

namespace {

std::shared_ptr<gui::Window> window() {
    static const std::shared_ptr<gui::Window> shown = [] {
        auto made = gui::Window::create();
        made->addSubview(std::make_shared<gui::TextField>(gui::Rect{10, 40, 200, 30}));
        auto scroll = std::make_shared<gui::ScrollView>(gui::Rect{0, 80, 320, 200});
        scroll->setContentSize({320, 2000});
        made->addSubview(scroll);
        made->addSubview(std::make_shared<gui::PickerView>(gui::Rect{0, 300, 320, 160}));
        made->makeKeyAndVisible();
        return made;
    }();
    return shown;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    window();
    display::ScreenBridge bridge;
    try {
        const display::Json input = display::readInput(fuzzing::text(data, size));
        bridge.apply(input);
    } catch (const display::InputError& error) {
        if (error.status() < 400 || error.status() > 599) fuzzing::broken("an input error without an error status");
    }
    return 0;
}
