// TessalyAppDelegate: the settings registry and the refresh of the mirrors.
#include "app/TessalyAppDelegate.h"


#include "core/Commands.h"
#include "core/Mirrors.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "gui/Device.h"
#include "model/CydiaFileManager.h"
#include "storage/box/BoxOAuth2Session.h"
#include "storage/dropbox/DropboxSession.h"
#include "storage/googledrive/GDriveAuthorization.h"
#include "storage/onedrive/SkyDriveWrapper.h"
#include "storage/sugarsync/SugarSyncConfiguration.h"

#include "fnd/files/File.h"
#include "fnd/files/Path.h"

#include <optional>

namespace tessaly {

namespace {


// The folder constants are formats with a slot for the data root, so the default and the old path
// that migrateLocalStoragePath compares are built on the same root.
std::string withVariableDataRoot(const char* format) {
    return fnd::format(format, kVariableDataRoot);
}

// Reads a boolean setting into its mirror.
void mirror(Mirror<bool>& flag, const char* key) {
    // The stored reading replaces whatever the mirror held, so a value changed only in memory does
    // not survive a refresh.
    flag = Supervisor::sharedSupervisor().lowLevelGetBooleanPreferencesDataForKey(key);
}

// A switch that is on unless the user turned it off: stored as on when it was never stored.
void mirrorDefaultingOn(Mirror<bool>& flag, const char* key) {
    // A reading of false cannot tell "switched off" from "never stored", so the key's existence
    // decides. With no key, true is written and mirrored; with a stored false, the key exists and
    // the flag stays false. Once the default is written, later refreshes find the key and write
    // nothing.
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    flag = supervisor.lowLevelGetBooleanPreferencesDataForKey(key);
    if (!flag && !supervisor.lowLevelKeyExists(key)) {
        supervisor.lowLevelStorePreferencesData(fnd::Value(true), key);
        flag = true;
    }
}

// Moves the old storage folder to `target`: by a rename where one can be done, otherwise (another file system, or a
// target that holds something already) entry by entry, copying where a rename cannot be done, and removing the old
// folder only once all of it has arrived. The text of the failure, none on success; nothing is lost either way.
std::optional<std::string> moveStorageFolder(const std::string& source, const std::string& target) {
    // A rename that succeeds carries the whole folder over in one step, and nothing below is
    // needed.
    auto renamed = fnd::renameItem(source, target);
    if (renamed) return std::nullopt;
    // The rename may have failed with no target in place, and the entries need a folder to arrive
    // in. A target that exists is kept with its contents.
    if (!fnd::fileExists(target)) {
        if (auto created = fnd::createFolders(target); !created) return created.error().text;
    }
    // The names are listed once, so the clash check and the moving loop go through the same
    // entries.
    auto entries = fnd::listFolder(source);
    if (!entries) return entries.error().text;
    // A clash is found before anything moves, so that the setting and the sessions never point at different places.
    for (const std::string& name : entries.value()) {
        // With "a" and "b" in the source and "b" already in the target, this returns while "a" is
        // still in its old place.
        if (fnd::fileExists(fnd::joinPath(target, name))) return fnd::format("<%@> exists in both folders", name);
    }
    for (const std::string& name : entries.value()) {
        const std::string from = fnd::joinPath(source, name);
        const std::string to = fnd::joinPath(target, name);
        // An entry that can be renamed is finished here; the others go on to be copied.
        if (fnd::renameExclusively(from, to)) continue;
        // The original is removed only after its copy has succeeded, so a failed copy leaves the
        // source entry where it was.
        if (auto copied = fnd::copyTree(from, to); !copied) return copied.error().text;
        if (auto removed = fnd::removeTree(from); !removed) return removed.error().text;
    }
    if (auto removed = fnd::removeTree(source); !removed) return removed.error().text;
    return std::nullopt;
}

// Three cases meet here. A stored path equal to the old default has its folder moved and is then
// replaced by the new default, another stored path is kept as it is, and a missing one gets the
// new default.
void migrateLocalStoragePath() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string defaultPath = withVariableDataRoot(kLocalStoragePathFormat);
    const std::string oldPath = withVariableDataRoot(kOldLocalStoragePathFormat);
    const std::optional<std::string> stored = supervisor.lowLevelGetStringPreferencesDataForKey(kLocalStoragePath);
    bool hasPath = stored.has_value();
    // Set before any move, so that the early return below leaves the path in memory equal to the
    // stored one. When nothing is stored it is empty only until the default is written at the end.
    setLocalStoragePath(stored.value_or(""));

    // The whole string must match, so a folder chosen elsewhere is never moved. The test of
    // hasPath comes first because an empty optional must not be dereferenced.
    if (hasPath && *stored == oldPath) {
        if (auto error = moveStorageFolder(oldPath, defaultPath)) {
            // The sessions stay where the setting points; the move is tried again at the next start.
            FND_LOG(fnd::format("Couldn't move data from <%@> to <%@>. Error: %@!", oldPath, defaultPath, *error));
            return;
        }
        FND_LOG(fnd::format("Data moved from <%@> to <%@>!", oldPath, defaultPath));
        FND_LOG(fnd::fileExists(oldPath) ? fnd::format("Couldn't remove <%@>!", oldPath)
                                         : fnd::format("<%@> removed!", oldPath));
        // From here a moved folder is treated like a path that was never stored, so both cases
        // share the branch that writes the default. The setting changes only after the move has
        // reported success.
        hasPath = false;
    }
    if (!hasPath) {
        supervisor.lowLevelStorePreferencesData(fnd::Value(defaultPath), kLocalStoragePath);
        // The path is read back, so that memory follows what the store now reports; defaultPath
        // stands in if the reading comes back empty.
        setLocalStoragePath(supervisor.lowLevelGetStringPreferencesDataForKey(kLocalStoragePath).value_or(defaultPath));
    }
}

} // namespace

void TessalyAppDelegate::setupUserDefaults() {
    loadAppIconImage();
    // The web services' keys and hosts of the build, each overridable by its setting.
    GDriveAuthorization::registerDefaults();
    SkyDriveWrapper::registerDefaults();
    SugarSyncConfiguration::registerDefaults();
    DropboxSession::registerAddressDefaults();
    BoxOAuth2Session::registerAddressDefaults();
    // kBackupDescriptionEnabled and kBackupTitleEnabled have a second default in
    // refreshPreferences, where mirrorDefaultingOn stores true for a missing key, so a change to
    // either belongs in both places. The Dropbox and local storage paths are not in this table, as
    // refreshPreferences stores them when they are missing. The battery minimum of 0 lies inside
    // the range accepted there and so leaves battery monitoring on.
    fnd::Settings::shared().registerDefaults(fnd::Value::dictionary({
        {kCurrentStorageType, fnd::Value(5)},
        // The service keys of the build, unless the settings name others (never logged).
        {kDropboxAppKey, fnd::Value(TESSALY_DROPBOX_APP_KEY)},
        {kDropboxAppSecret, fnd::Value(TESSALY_DROPBOX_APP_SECRET)},
        {kBoxClientIdKey, fnd::Value(TESSALY_BOX_CLIENT_ID)},
        {kBoxClientSecretKey, fnd::Value(TESSALY_BOX_CLIENT_SECRET)},
        {kUserGuideLinkKey, fnd::Value(kDefaultUserGuideLink)},
        {kStatisticsServerKey, fnd::Value(kDefaultStatisticsServer)},
        {kUpdateServerKey, fnd::Value(kDefaultUpdateServer)},
        {kSendUsageStatistics, fnd::Value(kDefaultSendUsageStatistics)},
        {kRepeatSchedule, fnd::Value(-1)},
        {kWeekday, fnd::Value(-1)},
        {kMinDeviceBatteryLevel, fnd::Value(0)},
        {kMaximumBackupsInAddressbook, fnd::Value(0)},
        {kMaximumBackupsInBox, fnd::Value(0)},
        {kMaximumBackupsInDropbox, fnd::Value(0)},
        {kMaximumBackupsInFTP, fnd::Value(0)},
        {kMaximumBackupsInGDrive, fnd::Value(0)},
        {kMaximumBackupsInLocal, fnd::Value(0)},
        {kMaximumBackupsInSkyDrive, fnd::Value(0)},
        {kMaximumBackupsInSugarSync, fnd::Value(0)},
        {kBackupMemoEnabled, fnd::Value(true)},
        {kSoundEnabled, fnd::Value(true)},
        {kConfirmBackup, fnd::Value(true)},
        {kConfirmRestore, fnd::Value(true)},
        {kVibrateEnabled, fnd::Value(true)},
        {kFreeSpaceCheckEnabled, fnd::Value(true)},
        {kPkgFWCompatibilityCheckEnabled, fnd::Value(true)},
        {kAutoScanPkgEnabled, fnd::Value(false)},
        {kAutoScanAppStoreAppsEnabled, fnd::Value(false)},
        {kAutoScanStockAppsEnabled, fnd::Value(false)},
        {kAutoScanOtherOptionsEnabled, fnd::Value(false)},
        {kAutoScanPhotosEnabled, fnd::Value(false)},
        {kAutoScanVideosEnabled, fnd::Value(false)},
        {kAutobackupEnabled, fnd::Value(false)},
        {kICalIntegrationEnabled, fnd::Value(false)},
        {kCloudStorageOnWifiOnly, fnd::Value(false)},
        {kPluggedInDeviceOnly, fnd::Value(false)},
        {kEnableLocalization, fnd::Value(false)},
        {kEncryptBackupEnabled, fnd::Value(false)},
        {kUseSameEncryptionKeyEnabled, fnd::Value(false)},
        {kBackupDebsEnabled, fnd::Value(false)},
        {kRestoreFromDebsEnabled, fnd::Value(false)},
        {kPackageArchitecture, fnd::Value(kDefaultPackageArchitecture)},
        {kMobileOwner, fnd::Value(kDefaultMobileOwner)},
        {kBackupDescriptionEnabled, fnd::Value(true)},
        {kBackupTitleEnabled, fnd::Value(true)},
    }));
}

// Besides filling the mirrors, a refresh can write to the store: the description and title
// switches, the Dropbox path and the local storage path each get a default if they have none. A
// second refresh finds those keys and leaves them alone, except that a local storage move that
// failed is tried again.
void TessalyAppDelegate::refreshPreferences() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    gui::Device& device = gui::Device::current();
    // Monitoring starts on and stays on when the stored minimum is usable; the range check below
    // turns it off otherwise.
    device.setBatteryMonitoringEnabled(true);
    supervisor.systemExecute(kMtuCommand);

    // Each call pairs one mirror with its key. A new switch needs its own line here, or its mirror
    // keeps its earlier value through a refresh.
    mirror(fAutoScanPkgEnabled, kAutoScanPkgEnabled);
    mirror(fPkgFWCompatibilityCheckEnabled, kPkgFWCompatibilityCheckEnabled);
    mirror(fAutoScanStockAppsEnabled, kAutoScanStockAppsEnabled);
    mirror(fAutoScanAppStoreAppsEnabled, kAutoScanAppStoreAppsEnabled);
    mirror(fAutoScanOtherOptionsEnabled, kAutoScanOtherOptionsEnabled);
    mirror(fAutoScanPhotosEnabled, kAutoScanPhotosEnabled);
    mirror(fAutoScanVideosEnabled, kAutoScanVideosEnabled);
    // A refresh withdraws an automatic-backup request that the setting does not make.
    mirror(fAutobackupRequested, kAutobackupEnabled);
    mirror(fICalIntegrationEnabled, kICalIntegrationEnabled);
    mirror(fBackupDebsEnabled, kBackupDebsEnabled);
    mirror(fRestoreFromDebsEnabled, kRestoreFromDebsEnabled);
    mirror(fSoundEnabled, kSoundEnabled);
    mirror(fVibrateEnabled, kVibrateEnabled);
    mirror(fConfirmBackup, kConfirmBackup);
    mirror(fConfirmRestore, kConfirmRestore);
    mirror(fFreeSpaceCheckEnabled, kFreeSpaceCheckEnabled);
    mirror(fEncryptBackupEnabled, kEncryptBackupEnabled);
    mirror(fUseSameEncryptionKeyEnabled, kUseSameEncryptionKeyEnabled);
    mirror(fCloudStorageOnWifiOnly, kCloudStorageOnWifiOnly);
    mirror(fPluggedInDeviceOnly, kPluggedInDeviceOnly);

    // The minimum is a fraction, not a percentage: 0.2 is kept, as are the ends 0 and 1, while 20
    // fails the test, becomes 0 and switches monitoring off.
    const float minimum = static_cast<float>(supervisor.lowLevelGetNumberPreferencesDataForKey(kMinDeviceBatteryLevel).asReal());
    // Written as a negation so that a stored NaN counts as out of range too.
    if (!(minimum >= 0 && minimum <= 1)) {
        fMinDeviceBatteryLevel = 0.0f;
        device.setBatteryMonitoringEnabled(false);
    } else {
        fMinDeviceBatteryLevel = minimum;
    }
    // The casts pass plain values to the format instead of Mirror objects, to match %d and %.2f.
    FND_LOG(fnd::format("Backup/restore when wifi: %d", static_cast<bool>(fCloudStorageOnWifiOnly)));
    FND_LOG(fnd::format("Backup/restore when powered: %d - MIN.power:%.2f | battery state:%ld - level:%.2f",
                        static_cast<bool>(fPluggedInDeviceOnly), static_cast<double>(fMinDeviceBatteryLevel),
                        static_cast<long>(device.batteryState()), device.batteryLevel()));

    // These two use the storing variant, so a missing key ends as a stored true and not as a
    // switch that reads off.
    mirrorDefaultingOn(fBackupDescriptionEnabled, kBackupDescriptionEnabled);
    mirrorDefaultingOn(fBackupTitleEnabled, kBackupTitleEnabled);

    // This logs the value as it was found, so a first start shows "(null)" here, while the summary
    // at the end reads the key again and shows the default.
    const std::optional<std::string> dropboxPath = supervisor.lowLevelGetStringPreferencesDataForKey(kDropboxStoragePath);
    FND_LOG(fnd::format("DropboxStoragePath: %@", dropboxPath.value_or("(null)")));
    // The key's existence is tested, not the text, so a path that is stored but empty is not
    // replaced.
    if (!supervisor.lowLevelKeyExists(kDropboxStoragePath)) {
        supervisor.lowLevelStorePreferencesData(fnd::Value(kDefaultDropboxStoragePath), kDropboxStoragePath);
    }

    // This comes before the summary, so the local path logged there is the one in force after the
    // migration.
    migrateLocalStoragePath();

    FND_LOG(fnd::format(
        "AUTOSCAN_PKG_ENABLED:%d | AUTOSCAN_STOCKAPPS_ENABLED: %d | AUTOSCAN_APPSTORE_APPS_ENABLED:%d | "
        "AUTOSCAN_OTHER_OPTIONS_ENABLED:%d | AUTOSCAN_PHOTOS_ENABLED:%d | AUTOSCAN_VIDEOS_ENABLED:%d | "
        "BACKUP_CONFIRM:%d | RESTORE_CONFIRM:%d | ENCRYPT_BACKUP_ENABLED:%d | USE_SAME_ENCRYPTION_KEY_ENABLED:%d | "
        "VIBRATE_ENABLED:%d | LOCAL_STORAGE_PATH:%@ | DropboxStoragePath:%@",
        static_cast<bool>(fAutoScanPkgEnabled), static_cast<bool>(fAutoScanStockAppsEnabled),
        static_cast<bool>(fAutoScanAppStoreAppsEnabled), static_cast<bool>(fAutoScanOtherOptionsEnabled),
        static_cast<bool>(fAutoScanPhotosEnabled), static_cast<bool>(fAutoScanVideosEnabled),
        static_cast<bool>(fConfirmBackup), static_cast<bool>(fConfirmRestore), static_cast<bool>(fEncryptBackupEnabled),
        static_cast<bool>(fUseSameEncryptionKeyEnabled), static_cast<bool>(fVibrateEnabled), localStoragePath(),
        supervisor.lowLevelGetStringPreferencesDataForKey(kDropboxStoragePath).value_or("(null)")));
}

} // namespace tessaly
