// Supervisor: the low-level settings accessors and the reset of all settings.
#include "core/Supervisor.h"

#include "core/Alerts.h"
#include "core/PreferenceKeys.h"
#include "contracts/StorageBackendClass.h"
#include "dev/Process.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"

#include "fnd/files/File.h"
#include "fnd/files/Path.h"

#include <vector>

namespace tessaly {

namespace {

// The first placeholder takes kVariableDataRoot and the second a name from kUsersWithSettings, so
// "mobile" gives <root>/mobile/Library/Preferences/ followed by the file name.
constexpr char kUserPreferencesFileFormat[] = "%@/%@/Library/Preferences/com.ondrevo.tessaly.plist";
constexpr const char* kUsersWithSettings[] = {"root", "mobile"};

// These are keys for the localization lookup, not shown text. kSettingsNotAllResetMessage takes
// one argument, the list of the paths left behind.
constexpr char kResetDoneTitle[] = "RESET_SETTINGS_TITLE";
constexpr char kResetNotFinishedTitle[] = "RESET_NOT_FINISHED_TITLE";
constexpr char kAllSettingsResetMessage[] = "RESET_SETTINGS_MESSAGE";
constexpr char kCloudServicesResetMessage[] = "RESET_CLOUD_SERVICES_MESSAGE";
constexpr char kSettingsNotAllResetMessage[] = "RESET_SETTINGS_NOT_ALL_MESSAGE";

fnd::Settings& settings() {
    return fnd::Settings::shared();
}

bool samePath(const std::string& a, const std::string& b) {
    return fnd::normalizedPath(a) == fnd::normalizedPath(b);
}

} // namespace

// A value of another type is not converted: a stored number reads as nullopt here, just like a
// missing key.
std::optional<std::string> Supervisor::lowLevelGetStringPreferencesDataForKey(const std::string& key) const {
    const fnd::Value value = settings().objectForKey(key);
    if (!value.isString()) return std::nullopt;
    return value.asString();
}

fnd::Value Supervisor::lowLevelGetNumberPreferencesDataForKey(const std::string& key) const {
    // A number written as text by another writer ("6") reads as that number, as the platform's settings do.
    return settings().numberForKey(key);
}

bool Supervisor::lowLevelGetBooleanPreferencesDataForKey(const std::string& key) const {
    return settings().boolForKey(key);
}

// Hands back the stored object as it is, with no check that it is a date, so the caller has to
// test its type.
fnd::Value Supervisor::lowLevelGetDatePreferencesDataForKey(const std::string& key) const {
    return settings().objectForKey(key);
}

std::optional<fnd::Array> Supervisor::lowLevelGetArrayPreferencesDataForKey(const std::string& key) const {
    return settings().arrayForKey(key);
}

std::optional<std::string> Supervisor::lowLevelGetDataPreferencesDataForKey(const std::string& key) const {
    return settings().dataForKey(key);
}

std::optional<fnd::Dictionary> Supervisor::lowLevelGetDictionaryPreferencesDataForKey(const std::string& key) const {
    return settings().dictionaryForKey(key);
}

bool Supervisor::lowLevelKeyExists(const std::string& key) const {
    return settings().keyExists(key);
}

// Stores and synchronizes in one call. An empty key, or a value for which the settings layer
// throws invalid_argument, ends in a log line without a synchronize, and the caller is not told.
void Supervisor::lowLevelStorePreferencesData(const fnd::Value& value, const std::string& key) {
    if (key.empty()) {
        FND_LOG("Can't persist a NULL key!");
        return;
    }
    try {
        settings().setObject(value, key);
    } catch (const std::invalid_argument& error) {
        FND_LOG(fnd::format("Can't persist <%@>: %@", key, error.what()));
        return;
    }
    settings().synchronize();
}

// The full reset wins when both reset flags are set, and without either flag the cloud services
// message is shown. Whatever the flags say, the backends below are unlinked and the storage is
// switched to local.
void Supervisor::resetAllSettings() {
    FND_LOG("Resetting all settings...");
    for (StorageType type : {kStorageBox, kStorageDropbox, kStorageGDrive, kStorageOwnCloud, kStorageSkyDrive,
                             kStorageSugarSync}) {
        if (auto backend = storageBackendClass(type)) backend->unlink();
    }

    // The alert says what this reset did: a full one that left a settings file behind did not reset everything.
    const char* message = kCloudServicesResetMessage;
    std::vector<std::string> leftBehind;
    if (lowLevelGetBooleanPreferencesDataForKey(kResetSettings)) {
        message = kAllSettingsResetMessage;
        settings().removeObject(kAppleLanguages);
        settings().synchronize();
        // The running user's domain goes through the settings layer, so that no value it holds is written back.
        const std::string ownPath = settings().path();
        settings().removePersistentDomain();
        // Whether the domain's removal worked is judged by the file itself. This test has to come
        // before kResetSettings is stored below, because that store writes to the same domain
        // again.
        if (fnd::fileExists(ownPath)) leftBehind.push_back(ownPath);
        for (const char* user : kUsersWithSettings) {
            const std::string path = fnd::format(kUserPreferencesFileFormat, kVariableDataRoot, user);
            // The running user's file has already been dealt with through the settings layer. Both
            // paths are normalized first, so a different spelling of the same path is not taken
            // for another user's file.
            if (!samePath(path, ownPath)) {
                auto removed = fnd::removeFile(path);
                // A user without a settings file is as good as reset, so NotFound is no failure.
                // With another error the path is kept for the alert and the loop goes on to the
                // next user.
                if (!removed && removed.error().failure != fnd::FileFailure::NotFound) {
                    FND_LOG(fnd::format("Couldn't <%@> removed! Error: %@", path, removed.error().text));
                    leftBehind.push_back(path);
                    continue;
                }
            }
            FND_LOG(fnd::format("<%@> removed!", path));
        }
        // Stored after the removal, since a flag written earlier would go away together with the
        // domain.
        lowLevelStorePreferencesData(fnd::Value(false), kResetSettings);
    } else if (lowLevelGetBooleanPreferencesDataForKey(kResetCloudServices)) {
        lowLevelStorePreferencesData(fnd::Value(false), kResetCloudServices);
    }

    // persistStorageType() writes the type that is current at that moment, so the switch comes
    // first. While a run holds another storage the switch is refused, and the held type is what
    // gets stored.
    setStorageToLocal();
    persistStorageType();
    std::string text = fnd::localizedString(message);
    if (!leftBehind.empty()) text = fnd::localizedFormat(kSettingsNotAllResetMessage, fnd::joined(leftBehind, "\n"));
    // Exiting is left to the alert's callback, and the status is 0 for a complete and an
    // incomplete reset alike.
    showAlert(fnd::localizedString(leftBehind.empty() ? kResetDoneTitle : kResetNotFinishedTitle), text,
              [] { dev::exitProcess(0); });
}

} // namespace tessaly
