#pragma once
// What the history, device-backups, restore-log and settings screens lay themselves out with: the shared
// AppConstants, and the few sizes these screens alone use.
#include "ui/main/AppConstants.h"

#include "gui/Font.h"
#include "gui/TextMetrics.h"

#include <string>

namespace tessaly::history_layout {

inline constexpr double kButtonWidth = 80;
inline constexpr double kButtonHeight = 30;
inline constexpr double kAnimationSeconds = 0.5;
// The footer of the tables whose rows cannot be chosen.
inline constexpr char kNotSelectableFooter[] = "*** NOT selectable ***";
inline constexpr double kFooterInset = 8;

inline const AppConstants& constants() { return AppConstants::sharedAppConstants(); }
inline double statusBarHeight() { return constants().statusBarHeight(); }
inline double rowHeight() { return constants().rowHeight(); }
inline double screenWidth() { return constants().screenWidth(); }
inline double screenHeight() { return constants().screenHeight(); }
inline double hPadding() { return constants().hPadding(); }
inline gui::Color defaultBackgroundColor() { return constants().defaultBackgroundColor(); }
inline gui::Color defaultTintColor() { return constants().defaultTintColor(); }
inline gui::Color defaultRestoreTintColor() { return constants().defaultRestoreTintColor(); }

// The height `text` takes in one line of a text style.
inline double lineHeight(const std::string& text, gui::TextStyle style) {
    return gui::TextMetrics::shared().heightOfText(text, style, 0, 1);
}

} // namespace tessaly::history_layout
