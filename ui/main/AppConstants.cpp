/*
 * Builds the one shared set of metrics and colours on first use and hands out references to it.
 * Access goes through initialize(), so the instance exists whichever screen asks first.
 */
#include "ui/main/AppConstants.h"

#include "fnd/threads/Once.h"
#include "gui/Application.h"
#include "gui/Device.h"

namespace tessaly {

namespace {

std::unique_ptr<AppConstants>& instance() {
    static std::unique_ptr<AppConstants> shared;
    return shared;
}

} // namespace

AppConstants::AppConstants(Private)
    : defaultBackgroundColor_(gui::Color::rgb255(239, 239, 244)), defaultTintColor_(gui::Color::rgb255(65, 73, 89)),
      defaultBackupTintColor_(gui::Color::rgb255(83, 175, 71)),
      defaultRestoreTintColor_(gui::Color::rgb255(210, 136, 30)) {}

void AppConstants::initialize() {
    // Later calls skip the body, so metrics and idle timer are set a single time.
    static fnd::Once once;
    once([] {
        gui::Application::shared().setIdleTimerDisabled(true);
        instance() = std::make_unique<AppConstants>(Private{});
        instance()->loadForPortrait();
    });
}

AppConstants& AppConstants::sharedAppConstants() {
    initialize();
    return *instance();
}

// The order matters, as later values derive from earlier ones, each cut to a whole number. A 320
// by 568 screen gives a height of 548 below the status bar, regions of 109, a vertical padding of
// 10, a first button at 363 and a horizontal padding of 16.
void AppConstants::loadForPortrait() {
    screenRect_ = gui::Screen::bounds();
    statusBarHeight_ = 20;
    rowHeight_ = 25;
    rowWithSubtitleHeight_ = 44;
    screenWidth_ = static_cast<int32_t>(screenRect_.width);
    screenHeight_ = static_cast<int32_t>(screenRect_.height - statusBarHeight_);
    regionHeight_ = screenHeight_ / 5;
    yPadding_ = static_cast<int32_t>(regionHeight_ * 0.1);
    firstButtonYPos_ = static_cast<int32_t>(2.0 * screenHeight_ / 3 - 2);
    buttonHeight_ = 80;
    hPadding_ = static_cast<int32_t>(screenWidth_ * 0.05);
    buttonPadding_ = 22;
}

gui::AttributedString boldWithTextStyle(const std::string& text, gui::TextStyle style) {
    return gui::AttributedString(text, gui::Font::boldPreferredFont(style));
}

} // namespace tessaly
