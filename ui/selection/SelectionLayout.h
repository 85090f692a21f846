#pragma once
// The metrics and colours the selection screens are laid out with; the theme colours are the program's shared
// AppConstants.
#include "ui/main/AppConstants.h"

#include "gui/Color.h"

namespace tessaly::selection {

inline constexpr double kStatusBarHeight = 20;
inline constexpr double kRowWithSubtitleHeight = 44;
inline constexpr double kStatusLineHeight = 30;
inline constexpr double kSearchBarHeight = 44;
inline constexpr double kStateButtonWidth = 30;
inline constexpr double kGap = 5;

inline gui::Color defaultBackgroundColor() { return AppConstants::sharedAppConstants().defaultBackgroundColor(); }
inline gui::Color defaultTintColor() { return AppConstants::sharedAppConstants().defaultTintColor(); }
inline gui::Color defaultBackupTintColor() { return AppConstants::sharedAppConstants().defaultBackupTintColor(); }
inline gui::Color defaultRestoreTintColor() { return AppConstants::sharedAppConstants().defaultRestoreTintColor(); }
inline gui::Color backupStatusColor() { return {0, 0.5, 0, 1}; }
inline gui::Color restoreStatusColor() { return {0.82, 0.33, 0.11, 1}; }

} // namespace tessaly::selection
