#pragma once
// The metrics and colours the selection screens are laid out with (the program's shared theme values).
#include "gui/Color.h"

namespace tessaly::selection {

inline constexpr double kStatusBarHeight = 20;
inline constexpr double kRowWithSubtitleHeight = 44;
inline constexpr double kStatusLineHeight = 30;
inline constexpr double kSearchBarHeight = 44;
inline constexpr double kStateButtonWidth = 30;
inline constexpr double kGap = 5;

inline gui::Color defaultBackgroundColor() { return gui::Color::rgb255(239, 239, 244); }
inline gui::Color defaultTintColor() { return gui::Color::rgb255(65, 73, 89); }
inline gui::Color defaultBackupTintColor() { return gui::Color::rgb255(83, 175, 71); }
inline gui::Color defaultRestoreTintColor() { return gui::Color::rgb255(210, 136, 30); }
inline gui::Color backupStatusColor() { return {0, 0.5, 0, 1}; }
inline gui::Color restoreStatusColor() { return {0.82, 0.33, 0.11, 1}; }

} // namespace tessaly::selection
