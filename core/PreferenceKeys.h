#pragma once
// The names of the program's settings, each written once. Every layer reads and writes settings under these names.
namespace tessaly {

inline constexpr char kSettingsDomain[] = "com.ondrevo.tessaly";

// Registered at start with their defaults (see TessalyAppDelegate::setupUserDefaults).
inline constexpr char kCurrentStorageType[] = "CurrentStorageType";
inline constexpr char kRepeatSchedule[] = "RepeatSchedule";
inline constexpr char kWeekday[] = "Weekday";
inline constexpr char kMinDeviceBatteryLevel[] = "MinDeviceBatteryLevel";
inline constexpr char kMaximumBackupsInAddressbook[] = "MaximumBackupsInAddressbook";
inline constexpr char kMaximumBackupsInBox[] = "MaximumBackupsInBox";
inline constexpr char kMaximumBackupsInDropbox[] = "MaximumBackupsInDropbox";
inline constexpr char kMaximumBackupsInFTP[] = "MaximumBackupsInFTP";
inline constexpr char kMaximumBackupsInGDrive[] = "MaximumBackupsInGDrive";
inline constexpr char kMaximumBackupsInLocal[] = "MaximumBackupsInLocal";
inline constexpr char kMaximumBackupsInSkyDrive[] = "MaximumBackupsInSkyDrive";
inline constexpr char kMaximumBackupsInSugarSync[] = "MaximumBackupsInSugarSync";
inline constexpr char kBackupMemoEnabled[] = "BackupMemoEnabled";
inline constexpr char kSoundEnabled[] = "SoundEnabled";
inline constexpr char kConfirmBackup[] = "ConfirmBackup";
inline constexpr char kConfirmRestore[] = "ConfirmRestore";
inline constexpr char kVibrateEnabled[] = "VibrateEnabled";
inline constexpr char kFreeSpaceCheckEnabled[] = "FreeSpaceCheckEnabled";
inline constexpr char kPkgFWCompatibilityCheckEnabled[] = "PkgFWCompatibilityCheckEnabled";
inline constexpr char kAutoScanPkgEnabled[] = "AutoScanPkgEnabled";
inline constexpr char kAutoScanAppStoreAppsEnabled[] = "AutoScanAppStoreAppsEnabled";
inline constexpr char kAutoScanStockAppsEnabled[] = "AutoScanStockAppsEnabled";
inline constexpr char kAutoScanOtherOptionsEnabled[] = "AutoScanOtherOptionsEnabled";
inline constexpr char kAutoScanPhotosEnabled[] = "AutoScanPhotosEnabled";
inline constexpr char kAutoScanVideosEnabled[] = "AutoScanVideosEnabled";
inline constexpr char kAutobackupEnabled[] = "AutobackupEnabled";
inline constexpr char kICalIntegrationEnabled[] = "iCalIntegrationEnabled";
inline constexpr char kCloudStorageOnWifiOnly[] = "CloudStorageOnWifiOnly";
inline constexpr char kPluggedInDeviceOnly[] = "PluggedInDeviceOnly";
inline constexpr char kEnableLocalization[] = "EnableLocalization";
inline constexpr char kEncryptBackupEnabled[] = "EncryptBackupEnabled";
inline constexpr char kUseSameEncryptionKeyEnabled[] = "UseSameEncryptionKeyEnabled";
inline constexpr char kBackupDebsEnabled[] = "BackupDebsEnabled";
inline constexpr char kRestoreFromDebsEnabled[] = "RestoreFromDebsEnabled";
inline constexpr char kBackupDescriptionEnabled[] = "BackupDescriptionEnabled";
inline constexpr char kBackupTitleEnabled[] = "BackupTitleEnabled";

// Not registered.
inline constexpr char kMaximumBackupsInOwnCloud[] = "MaximumBackupsInOwnCloud";
inline constexpr char kResetSettings[] = "ResetSettings";
inline constexpr char kResetCloudServices[] = "ResetCloudServices";
inline constexpr char kDropboxStoragePath[] = "DropboxStoragePath";
inline constexpr char kLocalStoragePath[] = "LocalStoragePath";
inline constexpr char kSplitSizeInMegaBytes[] = "SplitSizeInMegaBytes";
inline constexpr char kCurrentVersion[] = "CurrentVersion";
inline constexpr char kLastRestoreDate[] = "LAST_RESTORE_DATE";
inline constexpr char kDefaultEventCalendar[] = "DefaultEventCalendar";
inline constexpr char kFTPPassive[] = "FTPPassive";
inline constexpr char kAppleLanguages[] = "AppleLanguages";
// Off unless set: a package that APT cannot authenticate is neither downloaded nor installed.
inline constexpr char kAllowUnauthenticatedPackages[] = "AllowUnauthenticatedPackages";
// The owner ("user:group") given back to the restored data of the stock apps.
inline constexpr char kMobileOwner[] = "MobileOwner";
// The architecture in the names of saved package files; registered with kDefaultPackageArchitecture.
inline constexpr char kPackageArchitecture[] = "PackageArchitecture";

// Settings of the build: values the program carries, kept as settings so that nothing secret is built into code
// paths that log. Absent means the build's value.
inline constexpr char kDropboxAppKey[] = "DropboxAppKey";
inline constexpr char kDropboxAppSecret[] = "DropboxAppSecret";
// The hosts ("name" or "name:port") of the maker's statistics and update endpoints, and whether the usage
// statistics go out at all.
inline constexpr char kStatisticsServerKey[] = "StatisticsServer";
inline constexpr char kUpdateServerKey[] = "UpdateServer";
inline constexpr char kSendUsageStatistics[] = "SendUsageStatistics";
// Upper bound in bytes for data decompressed from outside input (history texts, imports).
inline constexpr char kMaximumInflatedBytes[] = "MaximumInflatedBytes";

// Values stored under the keys above.
inline constexpr char kDefaultDropboxStoragePath[] = "/Tessaly";
// Filled with the root of the variable data ("/var").
inline constexpr char kLocalStoragePathFormat[] = "%@/mobile/Library/Preferences/Tessaly";
inline constexpr char kOldLocalStoragePathFormat[] = "%@/mobile/Media/Tessaly";
inline constexpr char kVariableDataRoot[] = "/var";
inline constexpr char kDefaultStatisticsServer[] = "www.ondrevo.com";
inline constexpr char kDefaultUpdateServer[] = "www.ondrevo.com";
inline constexpr bool kDefaultSendUsageStatistics = true;
inline constexpr char kDefaultMobileOwner[] = "mobile:mobile";
inline constexpr char kDefaultPackageArchitecture[] = "iphoneos-arm";

} // namespace tessaly
