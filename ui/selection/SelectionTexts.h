#pragma once
// The names the selection screens share: notifications, localisation keys, images and settings.
#include "engine/RestoreOperationReport.h"

namespace tessaly::selection {

// Object: the switching cell (std::weak_ptr<gui::View>).
inline constexpr char kCellStateSwitchedNotification[] = "SelectableOptionsCellStateSwitched";
// Object: the package to show (std::shared_ptr<CydiaFile>).
inline constexpr char kShowPackageInfosNotification[] = "N_SHOW_PACKAGE_INFOS";
// Object: the application whose row switched (std::shared_ptr<Application>).
inline constexpr char kApplicationSelectedNotification[] = "kApplicationSelected";

// The search bar of a list, empty.
inline constexpr char kSearchPlaceholder[] = "SEARCH_PLACEHOLDER";

// Options sheets.
inline constexpr char kDismissButton[] = "DISMISS_BUTTON";
inline constexpr char kAllButton[] = "ALL_BUTTON";
inline constexpr char kNoneButton[] = "NONE_BUTTON";
inline constexpr char kInvertButton[] = "INVERT_BUTTON";
inline constexpr char kSetAsDefault[] = "SET_AS_DEFAULT";
inline constexpr char kBackupSharing[] = "BACKUP_SHARING";
inline constexpr char kRestoreSharing[] = "RESTORE_SHARING";
inline constexpr char kFirmwareCompatible[] = "FW_COMPATIBLE";

// Status lines and sizes.
inline constexpr char kSelected[] = "SELECTED";
inline constexpr char kStatusLineFormat[] = "%lu/%lu %@ %@ [%@]";
// The same for items without a size.
inline constexpr char kCountLineFormat[] = "%lu/%lu %@ %@";
inline constexpr char kTotalBytesSelected[] = "TOTAL_BYTES_SELECTED";
inline constexpr char kTotalNoticeFormat[] = "%@: %@";
inline constexpr char kItemSizeFormat[] = "(%@)";
inline constexpr char kNotAvailable[] = "NOT_AVAILABLE";

// Packages and repositories.
inline constexpr char kCydiaTitle[] = "Cydia";
inline constexpr char kCydiaImage[] = "Cydia";
inline constexpr char kPackagesSegment[] = "PACKAGES";
inline constexpr char kSourcesSegment[] = "SOURCES";
inline constexpr char kSelectedPackagesLabel[] = "SELECTED_PACKAGES_LABEL";
inline constexpr char kCydiaUserSources[] = "CYDIA_USER_SOURCES";
inline constexpr char kNoFirmwareSpecified[] = "NO_FW_SPECIFIED";
inline constexpr char kSectionHeaderFormat[] = "%@ - %d/%lu";
inline constexpr char kPackageActionType[] = "PACKAGE_ACTION_TYPE";
inline constexpr char kRemoveNowButton[] = "REMOVE_NOW_BUTTON";
inline constexpr char kInstallNowButton[] = "INSTALL_NOW_BUTTON";
inline constexpr char kPleaseWait[] = "PLEASE_WAIT";
inline constexpr char kPackageCellIdentifier[] = "PackageCell";
inline constexpr char kSourceCellIdentifier[] = "CydiaSourceCell";
// The package manager's own settings file, which every selection keeps.
inline constexpr char kPackageManagerSettingsName[] = "com.velmor.Cydia.plist";

// Package details.
inline constexpr char kPackageDetailTitle[] = "PACKAGE_DETAIL_TITLE";
inline constexpr char kNameText[] = "NAME_TEXT";
inline constexpr char kPackageText[] = "PACKAGE_TEXT";
inline constexpr char kSectionText[] = "SECTION_TEXT";
inline constexpr char kVersionText[] = "VERSION_TEXT";
inline constexpr char kMaintainerText[] = "MAINTAINER_TEXT";
inline constexpr char kDescriptionText[] = "DESCRIPTION_TEXT";
inline constexpr char kDependenciesButton[] = "DEPENDENCIES_BUTTON";
inline constexpr char kDependenciesTitle[] = "DEPENDENCIES";
inline constexpr char kBackupText[] = "BACKUP_TEXT";
inline constexpr char kRestoreText[] = "RESTORE_TEXT";

// Applications and stock-app data.
inline constexpr char kAppleTitle[] = "Apple";
inline constexpr char kAppStoreImage[] = "AppStore";
inline constexpr char kAppleStockAppsLabel[] = "APPLE_STOCK_APPS_LABEL";
inline constexpr char kAppStoreApps[] = "APPSTORE_APPS";
inline constexpr char kStockAppStatusFormat[] = "%lu/%ld %@ %@ [%@]";
inline constexpr char kDataSelectOption[] = "DATA_SELECT_OPTION";
inline constexpr char kIncludeDocsData[] = "INCLUDE_DOCS_DATA";
inline constexpr char kExcludeDocsData[] = "EXCLUDE_DOCS_DATA";
inline constexpr char kIncludeLibsData[] = "INCLUDE_LIBS_DATA";
inline constexpr char kExcludeLibsData[] = "EXCLUDE_LIBS_DATA";
inline constexpr char kIncludeBothData[] = "INCLUDE_BOTH_DATA";
inline constexpr char kExcludeBothData[] = "EXCLUDE_BOTH_DATA";
inline constexpr char kSortByName[] = "SORT_BY_NAME";
inline constexpr char kSortBySize[] = "SORT_BY_SIZE";
inline constexpr char kSortByInstallDate[] = "SORT_BY_INSTALL_DATE";
// After the title of the order shown: up for ascending, down for descending.
inline constexpr char kAscendingMark[] = " \u25B2";
inline constexpr char kDescendingMark[] = " \u25BC";
inline constexpr const char* kPhotosLabel = kPhotosKindNameKey;
inline constexpr const char* kVideosLabel = kVideosKindNameKey;

// Row images.
inline constexpr char kBackupIndicatorOn[] = "BackupIndicatorOn";
inline constexpr char kBackupIndicatorOff[] = "BackupIndicatorOff";
inline constexpr char kRestoreIndicatorOn[] = "RestoreIndicatorOn";
inline constexpr char kRestoreIndicatorOff[] = "RestoreIndicatorOff";

// Page names of the tracking hook.
inline constexpr char kBackupModeWord[] = "BackupMode";
inline constexpr char kRestoreModeWord[] = "RestoreMode";

} // namespace tessaly::selection
