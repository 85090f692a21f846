#pragma once
// The device-backups screen's localisation keys and its own names.
namespace tessaly::device_backups {

inline constexpr char kStorageQueueLabel[] = "DeviceBackups";

inline constexpr char kScreenTitleKey[] = "DEVICE_BACKUP";
inline constexpr char kDeviceIdTitleKey[] = "DEVICE_ID_LABEL";
inline constexpr char kRenameButtonKey[] = "RENAME_BUTTON";
inline constexpr char kDeleteButtonKey[] = "DELETE_BUTTON";
inline constexpr char kSelectButtonKey[] = "SELECT_BUTTON";
inline constexpr char kCloseButtonKey[] = "CLOSE_BUTTON";
inline constexpr char kDatesNotSelectableKey[] = "DEVICE_DATES_NOT_SELECTABLE";
inline constexpr char kOkButtonKey[] = "OK_BUTTON";
inline constexpr char kNoButtonKey[] = "NO_BUTTON";
inline constexpr char kYesButtonKey[] = "YES_BUTTON";
inline constexpr char kCancelButtonKey[] = "CANCEL_BUTTON";
inline constexpr char kBackupDatesKey[] = "BACKUP_DATES";
inline constexpr char kBackupDateKey[] = "BACKUP_DATE";
inline constexpr char kNoBackupDatesKey[] = "NO_BACKUP_DATES";

inline constexpr char kSearchingKey[] = "SEARCH_FOR_ALL_DEVICES_BACKUP";
inline constexpr char kLoadingDetailsKey[] = "LOADING_DEVICE_BACKUP_DETAILS";
inline constexpr char kNoDeviceTitleKey[] = "NO_DEVICE_BACKUP_TITLE";
inline constexpr char kNoDeviceMessageKey[] = "NO_DEVICE_BACKUP_MESSAGE";

inline constexpr char kDeleteTitleKey[] = "DELETE_CONFIRMATION_TITLE";
inline constexpr char kDeleteMessageKey[] = "DELETE_DEVICE_BACKUP_CONFIRMATION_MESSAGE";
inline constexpr char kDeletingKey[] = "DELETING_DEVICE_BACKUP";
inline constexpr char kRenameTitleKey[] = "RENAME_CONFIRMATION_TITLE";
inline constexpr char kRenameMessageKey[] = "RENAME_DEVICE_BACKUP_CONFIRMATION_MESSAGE";
inline constexpr char kRenamingKey[] = "RENAMING_DEVICE_BACKUP";
// A format: the old name, the new name, the old name again.
inline constexpr char kRenameConfirmTitleKey[] = "RENAME_TAKE_AWAY_TITLE";
inline constexpr char kRenameConfirmMessageKey[] = "RENAME_TAKE_AWAY_MESSAGE";
inline constexpr char kDuplicateTitleKey[] = "DUPLICATE_NAME_TITLE";
inline constexpr char kDuplicateMessageKey[] = "DUPLICATE_NAME_MESSAGE";
// A format: the entry whose backups could not be read, the entry being renamed.
inline constexpr char kRenameStoppedTitleKey[] = "RENAME_STOPPED_TITLE";
inline constexpr char kRenameStoppedMessageKey[] = "RENAME_STOPPED_MESSAGE";
inline constexpr char kInvalidEntryKey[] = "INVALID_ENTRY";
inline constexpr char kInvalidDeviceNameKey[] = "INVALID_DEVICE_NAME_MESSAGE";

inline constexpr char kUnavailableTitleKey[] = "TAKE_OVER_UNAVAILABLE_TITLE";
// A format: the chosen device, this device's name twice, the chosen device again.
inline constexpr char kUnavailableMessageKey[] = "OPERATION_UNAVAILABLE_MESSAGE";
inline constexpr char kRenameForThisDeviceKey[] = "RENAME_FOR_THIS_DEVICE_BUTTON";
inline constexpr char kWarningKey[] = "WARNING";
inline constexpr char kAlreadyExistsKey[] = "DEVICE_BACKUP_ALREADY_EXISTS";
// A format: the device whose backups were to be taken over.
inline constexpr char kTakeOverFailedTitleKey[] = "TAKE_OVER_FAILED_TITLE";
inline constexpr char kTakeOverFailedMessageKey[] = "TAKE_OVER_FAILED_MESSAGE";
inline constexpr char kCopyingKey[] = "COPYING_DEVICE_BACKUP";

} // namespace tessaly::device_backups
