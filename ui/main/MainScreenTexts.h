/*
 * Supplies the main screen's code with compile-time strings and one delay; nothing here runs or
 * holds state. Values in capitals with underscores are keys to look up, while the mixed-case ones
 * are formats, image names, a setting's name or finished text. A key or image name must match its
 * entry elsewhere letter for letter, and the compiler cannot notice a mismatch.
 * MainScreenSharing.cpp opens this namespace with a using directive, so a new constant here that
 * shares a name with one of its own makes that name ambiguous there.
 */
#pragma once
// The names the main screen uses: localisation keys, images, settings, formats. Each is written once here.
namespace tessaly::main_screen {

// Titles and buttons.
inline constexpr char kScreenTitle[] = "Tessaly";
inline constexpr char kHelpButton[] = "HELP_BTN_LBL";
inline constexpr char kSupportButton[] = "SUPPORT_BTN_LBL";
inline constexpr char kOkButton[] = "OK_BUTTON";
// InAppSettingsViewController.cpp passes the same two keys, "YES_BUTTON" and "NO_BUTTON", to
// fnd::localizedString as its own literals, so renaming a key here leaves that use behind.
inline constexpr char kYesButton[] = "YES_BUTTON";
inline constexpr char kNoButton[] = "NO_BUTTON";
inline constexpr char kCancelButton[] = "CANCEL_BUTTON";
inline constexpr char kDismissButton[] = "DISMISS_BUTTON";
inline constexpr char kRebootButton[] = "REBOOT_BUTTON";
inline constexpr char kViewLogButton[] = "VIEW_LOG_BUTTON";
inline constexpr char kUpdateButton[] = "UPDATE_BUTTON";
inline constexpr char kNextTimeButton[] = "NEXT_TIME_BUTTON";
inline constexpr char kQuickBackup[] = "QUICK_BACKUP";
inline constexpr char kQuickRestore[] = "QUICK_RESTORE";
inline constexpr char kDetailsLabel[] = "DETAILS_LBL";
inline constexpr char kBackupText[] = "BACKUP_TEXT";
inline constexpr char kRestoreText[] = "RESTORE_TEXT";
inline constexpr char kSettingsLabel[] = "SETTINGS_LBL";
inline constexpr char kBackupHistory[] = "BACKUP_HISTORY";
inline constexpr char kOtherDeviceBackup[] = "OTHER_DEVICE_BACKUP";

// Messages.
inline constexpr char kWarning[] = "WARNING";
inline constexpr char kNothingToBackup[] = "NOTHING_TO_BACKUP";
inline constexpr char kNothingToRestore[] = "NOTHING_TO_RESTORE";
// The constant's name is not a reliable guide to its key: this one ends in _ALERT, others in
// _MESSAGE or _LABEL. Search the string tables by the value.
inline constexpr char kDefaultingToLocalStorage[] = "DEFAULTING_TO_LOCALSTORAGE_ALERT";
inline constexpr char kNoScansEnabled[] = "NO_SCANS_ENABLED_MESSAGE";
inline constexpr char kScanningAllPackages[] = "SCANNING_ALL_PACKAGES";
inline constexpr char kLoadingPreviousBackup[] = "LOADING_PREVIOUS_BACKUP";
inline constexpr char kUseOtherDeviceBackup[] = "USE_OTHER_DEVICE_BACKUP_MESSAGE";
inline constexpr char kUseImportedDataTitle[] = "USE_IMPORTED_DATA_TITLE";
inline constexpr char kUseImportedDataMessage[] = "USE_IMPORTED_DATA_MESSAGE";
inline constexpr char kBackupOfDate[] = "BACKUP_OF_DATE";
// Finished English with a count, not a key. %ld stands for a long: 12 gives "Successfully imported
// 12 packages".
inline constexpr char kImportedPackagesFormat[] = "Successfully imported %ld packages";
inline constexpr char kNoBackupCreated[] = "NO_BACKUP_CREATED";
inline constexpr char kStarted[] = "STARTED";

// Labels.
inline constexpr char kEllipsis[] = "...";
inline constexpr char kNoText[] = "-";
inline constexpr char kLastBackupLabel[] = "LAST_BACKUP_LABEL";
inline constexpr char kLastRestoreLabel[] = "LAST_RESTORE_LABEL";
inline constexpr char kNeverBackupLabel[] = "NEVER_BACKUP_LABEL";
inline constexpr char kNeverRestoreLabel[] = "NEVER_RESTORE_LABEL";
inline constexpr char kNoDescriptionLabel[] = "NO_DESCRIPTION_LABEL";
// Only adds the parentheses; the text inside comes from the argument.
inline constexpr char kNoDescriptionFormat[] = "(%@)";
inline constexpr char kDateLineFormat[] = "%@ %@";
inline constexpr char kEstimatedSize[] = "ESTIMATED_SIZE";
inline constexpr char kRestorableBackup[] = "RESTORABLE_BACKUP";
inline constexpr char kUntitledBackup[] = "UNTITLED_BACKUP";
// Has no space between its two parts, unlike kDateLineFormat, so any gap has to come with the
// arguments.
inline constexpr char kEstimatedSizeFormat[] = "%@%@";
// "Weekly" and "12 MB" give "Weekly [12 MB]".
inline constexpr char kTitledSizeFormat[] = "%@ [%@]";
inline constexpr char kDatedBackupTitleFormat[] = "Backup %@";
inline constexpr char kDeviceInfoFormat[] = "%@ | %@";
// Plain text of three lines with bare percent signs. It must not be used as a format, where "% I"
// would be read as the start of a conversion.
inline constexpr char kProgressTextSample[] =
    "82% Initializing backup files...\n82% Initializing backup files...\nTest";
// Case matters in this pattern: MM is the month and mm the minutes, and HH counts hours from 00 to
// 23, so five past three in the afternoon reads 15:05:00. The @ is not a pattern letter and is
// copied as it is.
inline constexpr char kDisplayDateFormat[] = "yyyy-MM-dd @ HH:mm:ss";
inline constexpr char kLastRestoreTitleKey[] = "LAST_RESTORE_TITLE";
inline constexpr char kLastRestoreDescriptionKey[] = "LAST_RESTORE_DESCRIPTION";

// The flow.
inline constexpr char kDefaultBackupTitle[] = "Backup";
// A readable title like the one above it, not a key. kBackupTitle further down differs from
// kDefaultBackupTitle in just this way: its value is the key "BACKUP_TITLE".
inline constexpr char kAutobackupTitle[] = "Autobackup";
inline constexpr char kOperationUnavailableTitle[] = "OPERATION_UNAVAILABLE_TITLE";
inline constexpr char kDevicePluggedInMessage[] = "DEVICE_PLUGGED_IN_MESSAGE";
inline constexpr char kMinBatteryLevelMessage[] = "MIN_BATTERY_LEVEL_MESSAGE";
// The name speaks of Wifi and the key of 3G; both belong to the same message, so look for the key
// when changing its text.
inline constexpr char kCloudStorageWifiOnlyMessage[] = "CLOUD_STORAGE_ON_3G_ONLY_MESSAGE";
inline constexpr char kIgnoreAlbumsTitle[] = "IGNORE_ALBUMS_TITLE";
inline constexpr char kIgnoreAlbumsMessage[] = "IGNORE_ALBUMS_MESSAGE";
inline constexpr char kBackupConfirmationTitle[] = "BACKUP_CONFIRMATION_TITLE";
inline constexpr char kBackupConfirmationMessage[] = "BACKUP_CONFIRMATION_MESSAGE";
inline constexpr char kRestoreConfirmationTitle[] = "RESTORE_CONFIRMATION_TITLE";
inline constexpr char kRestoreConfirmationMessage[] = "RESTORE_CONFIRMATION_MESSAGE";
inline constexpr char kBackupTitle[] = "BACKUP_TITLE";
inline constexpr char kBackupTitleMessage[] = "BACKUP_TITLE_MESSAGE";
inline constexpr char kBackupDescription[] = "BACKUP_DESCRIPTION";
inline constexpr char kBackupDescriptionMessage[] = "BACKUP_DESCRIPTION_MESSAGE";
inline constexpr char kEncryptionKeyTitle[] = "ENCRYPTION_KEY_TITLE";
inline constexpr char kEncryptionKeyMessage[] = "ENCRYPTION_KEY_MESSAGE";
inline constexpr char kEncryptionKeyConfirmMessage[] = "ENCRYPTION_KEY_CONFIRM_MESSAGE";
inline constexpr char kMismatchEncryptionKey[] = "MISMATCH_ENCRYPTION_KEY_MESSAGE";
inline constexpr char kInvalidEncryptionKey[] = "INVALID_ENCRYPTION_KEY_MESSAGE";
inline constexpr char kWrongPasswordTitle[] = "WRONG_PASSWORD_TITLE";
inline constexpr char kTryAgainButton[] = "TRY_AGAIN_BUTTON";
// The title's key has no _TITLE ending, and the message's key is the same text with _MESSAGE
// added.
inline constexpr char kFirmwareCompatibleTitle[] = "RESTORE_PKG_FW_COMPATIBLE";
inline constexpr char kFirmwareCompatibleMessage[] = "RESTORE_PKG_FW_COMPATIBLE_MESSAGE";
inline constexpr char kProgressCancelTitle[] = "PROGRESS_CANCEL_TITLE";
inline constexpr char kProgressCancelMessage[] = "PROGRESS_CANCEL_MESSAGE";
inline constexpr char kAutobackupSkippedNoPassword[] = "AUTOBACKUP_SKIPPED_NO_PASSWORD";
// In seconds, so 0.3 is 300 milliseconds; the one constant here that is not a string.
inline constexpr double kAutobackupDelaySeconds = 0.3;

// The end of an operation.
inline constexpr char kBackupDoneTitle[] = "BACKUP_DONE_TITLE";
inline constexpr char kRememberToSync[] = "REMEMBER_TO_SYNC";
inline constexpr char kBackupOnCloud[] = "BACKUP_ON_CLOUD";
inline constexpr char kBackupWholeBeforeCancel[] = "BACKUP_WHOLE_BEFORE_CANCEL";
inline constexpr char kBackupFailed[] = "BACKUP_FAILED";
inline constexpr char kAddressbookBackupFailed[] = "ADDRESSBOOK_BACKUP_FAILED";
inline constexpr char kCloudBackupFailed[] = "CLOUD_BACKUP_FAILED";
// The key starts with BACKUP_, which the constant's name leaves out.
inline constexpr char kNothingStoredOn[] = "BACKUP_NOTHING_STORED_ON";
inline constexpr char kNoScansTitle[] = "NO_SCANS_TITLE";
inline constexpr char kNoScansHint[] = "NO_SCANS_HINT";
// With the package scan off the start's load does not read the storage's sessions: the lines and Restore say so.
inline constexpr char kBackupsNotReadLabel[] = "BACKUPS_NOT_READ_LABEL";
inline constexpr char kBackupsNotReadMessage[] = "BACKUPS_NOT_READ_MESSAGE";
inline constexpr char kLoadingLinesTitle[] = "LOADING_LINES_TITLE";
// The format brings the space and the exclamation mark, so the second argument should not end in
// punctuation: "Saved on" and "Dropbox" give "Saved on Dropbox!".
inline constexpr char kStorageSentenceFormat[] = "%@ %@!";
inline constexpr char kOperationCanceledTitle[] = "OPERATION_CANCELED_TITLE";
inline constexpr char kOperationCanceledMessage[] = "OPERATION_CANCELED_MESSAGE";
inline constexpr char kRestoreDoneTitle[] = "RESTORE_DONE_TITLE";
inline constexpr char kRestoreDoneMessage[] = "RESTORE_DONE_MESSAGE";
inline constexpr char kRestoreIncompleteTitle[] = "RESTORE_INCOMPLETE_TITLE";
inline constexpr char kRestoreIncompleteMessage[] = "RESTORE_INCOMPLETE_MESSAGE";
inline constexpr char kRestoreCanceledMessage[] = "RESTORE_CANCELED_MESSAGE";
inline constexpr char kUpdateAvailableTitle[] = "UPDATE_AVAILABLE_TITLE";
inline constexpr char kUpdateAvailableMessage[] = "UPDATE_AVAILABLE_MESSAGE";
// A link in Cydia's own URL scheme, which opens a package's page in Cydia. Its last part is the
// package identifier and has to equal the one the package is published under.
inline constexpr char kPackagePageURL[] = "cydia://package/com.ondrevo.tessaly";

// Images.
inline constexpr char kStorageIconSizeImage[] = "Dropbox";
// Image names carry no file extension. The buttons come in pairs, a plain image and its Pressed
// form, and a new one needs both.
inline constexpr char kBackupButtonImage[] = "BackupButton";
inline constexpr char kBackupButtonPressedImage[] = "BackupButtonPressed";
inline constexpr char kRestoreButtonImage[] = "RestoreButton";
inline constexpr char kRestoreButtonPressedImage[] = "RestoreButtonPressed";
inline constexpr char kButtonImage[] = "Button";
inline constexpr char kButtonPressedImage[] = "ButtonPressed";
// These names shorten Button to Btn, unlike the group above; the spelling is part of the image's
// name.
inline constexpr char kBackupActiveImage[] = "BackupBtnActive";
inline constexpr char kBackupInactiveImage[] = "BackupBtnInactive";
inline constexpr char kRestoreActiveImage[] = "RestoreBtnActive";
inline constexpr char kRestoreInactiveImage[] = "RestoreBtnInactive";
inline constexpr char kSettingsActiveImage[] = "SettingsBtnActive";
inline constexpr char kSettingsInactiveImage[] = "SettingsBtnInactive";

// The help page: a setting, with the program's guide as its default.
inline constexpr char kHelpLinkKey[] = "HelpLink";
// helpLink() returns this when the setting is absent or empty, and the share sheet then carries it
// as its "url".
inline constexpr char kDefaultHelpLink[] = "http://www.ondrevo.com/tessaly/help.html";

// What the status box says from the start of a run until the run's first report.
inline constexpr char kPreparingData[] = "PREPPING_DATA";

} // namespace tessaly::main_screen
