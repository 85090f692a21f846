#pragma once
// AppConstants: the layout metrics and theme colours every screen reads, one shared instance. Making it switches
// the idle timer off: the device does not lock while the program runs.
#include "gui/AttributedString.h"
#include "gui/Color.h"
#include "gui/Font.h"
#include "gui/Geometry.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tessaly {

class AppConstants {
    struct Private {};

public:
    // Creates the shared instance once (main thread), with its colours and portrait metrics.
    static void initialize();
    static AppConstants& sharedAppConstants();

    explicit AppConstants(Private);

    // The metrics of a portrait screen, computed from the screen's bounds.
    void loadForPortrait();
    // A turn to landscape keeps the portrait metrics.
    void loadForLandscape() {}

    gui::Rect screenRect() const { return screenRect_; }
    int32_t statusBarHeight() const { return statusBarHeight_; }
    int32_t rowHeight() const { return rowHeight_; }
    int32_t rowWithSubtitleHeight() const { return rowWithSubtitleHeight_; }
    int32_t screenWidth() const { return screenWidth_; }
    int32_t screenHeight() const { return screenHeight_; }
    int32_t regionHeight() const { return regionHeight_; }
    int32_t yPadding() const { return yPadding_; }
    int32_t firstButtonYPos() const { return firstButtonYPos_; }
    int32_t buttonHeight() const { return buttonHeight_; }
    int32_t hPadding() const { return hPadding_; }
    int32_t buttonPadding() const { return buttonPadding_; }

    gui::Color defaultBackgroundColor() const { return defaultBackgroundColor_; }
    gui::Color defaultTintColor() const { return defaultTintColor_; }
    gui::Color defaultBackupTintColor() const { return defaultBackupTintColor_; }
    gui::Color defaultRestoreTintColor() const { return defaultRestoreTintColor_; }

private:
    gui::Rect screenRect_;
    int32_t statusBarHeight_ = 20;
    int32_t rowHeight_ = 25;
    int32_t rowWithSubtitleHeight_ = 44;
    int32_t screenWidth_ = 0;
    int32_t screenHeight_ = 0;
    int32_t regionHeight_ = 0;
    int32_t yPadding_ = 0;
    int32_t firstButtonYPos_ = 0;
    int32_t buttonHeight_ = 80;
    int32_t hPadding_ = 0;
    int32_t buttonPadding_ = 22;

    gui::Color defaultBackgroundColor_;
    gui::Color defaultTintColor_;
    gui::Color defaultBackupTintColor_;
    gui::Color defaultRestoreTintColor_;
};

// The whole text in the bold preferred font of a text style.
gui::AttributedString boldWithTextStyle(const std::string& text, gui::TextStyle style);

} // namespace tessaly
