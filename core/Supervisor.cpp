// Supervisor: creation, and what it does to the device as it starts.
#include "core/Supervisor.h"

#include "core/Commands.h"
#include "core/NotificationNames.h"
#include "core/PreferenceKeys.h"
#include "dev/DeviceIdentity.h"
#include "fnd/Bundle.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/text/TextPieces.h"
#include "fnd/text/Format.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/values/PropertyList.h"
#include "gui/Application.h"
#include "net/UrlEncoding.h"

#include <array>
#include <utility>


namespace tessaly {

namespace {

constexpr char kBundleVersionKey[] = "CFBundleVersion";
constexpr char kBundleIdentifierKey[] = "CFBundleIdentifier";
constexpr char kBundleDisplayNameKey[] = "CFBundleDisplayName";
constexpr char kInfoPlistName[] = "Info";
constexpr char kInfoPlistExtension[] = "plist";
constexpr char kDefaultDisplayName[] = "Tessaly";

constexpr char kRootAccessibilitySettings[] = "/var/root/Library/Preferences/com.apple.Accessibility.plist";
// The placeholder takes the root of the variable data. With -f the link also replaces a dead one
// already at that path, which isMissingFile reports as missing.
constexpr char kLinkAccessibilityCommand[] =
    "ln -sf %@/mobile/Library/Preferences/com.apple.Accessibility.plist "
    "/var/root/Library/Preferences/com.apple.Accessibility.plist";
constexpr char kInstallPackageCommand[] = "apt-get install %@";
// Placeholders are filled by position, so a change of order here needs the same change in the
// constructor's argument list.
constexpr char kDeviceDataFormat[] = "systemVersion=%@&uid=%@&platform=%@&version=%@&language=%@";
constexpr char kDeviceInfosFormat[] = "\n\n\n-- %@-%@: %@";

// Each command-line tool the program relies on, and the file that shows it is installed.
constexpr std::array<std::pair<const char*, const char*>, 5> kRequiredTools = {{
    {"network-cmds", "/sbin/ifconfig"},
    {"gawk", "/usr/bin/gawk"},
    {"coreutils-bin", "/bin/mv"},
    {"openssl", "/usr/bin/openssl"},
    {"findutils", "/usr/bin/find"},
}};

// A tool counts as installed when its path leads to something other than a folder (links are followed: the
// phone's tools are often links into another package's folder).
bool isMissingFile(const std::string& path) {
    // Failure to read the file's information, whatever its cause, counts as missing.
    auto info = fnd::fileInfoFollowingLinks(path);
    return !info || info.value().isDirectory();
}

// A missing or unreadable property list gives an empty dictionary instead of an exception, so
// creation goes on and infoText supplies the fallbacks.
fnd::Value bundleInfo() {
    auto path = fnd::Bundle::main().pathForResource(kInfoPlistName, kInfoPlistExtension);
    if (!path) return fnd::Value::dictionary();
    try {
        return fnd::readPropertyListFile(*path);
    } catch (const std::exception& error) {
        FND_LOG(error.what());
        return fnd::Value::dictionary();
    }
}

// Only a non-empty string is taken from the list; a version stored as the number 12, for example,
// yields the fallback.
std::string infoText(const fnd::Value& info, const char* key, const std::string& fallback) {
    const fnd::Value& value = info[key];
    return value.isString() && !value.asString().empty() ? value.asString() : fallback;
}

} // namespace

std::string urlEncoded(std::string_view text) {
    return net::percentEncoded(text);
}

const fnd::DateFormatter& sessionDateFormatter() {
    // Built once, even when several threads make the first call together. The constructor ends
    // with a call to this function, so the formatter exists once a Supervisor is ready.
    static const fnd::DateFormatter formatter = fnd::DateFormatter::withFormat(fnd::sessionDateFormat);
    return formatter;
}

Supervisor& Supervisor::sharedSupervisor() {
    // Never destroyed: threads still at work when the process ends keep a valid control centre.
    static Supervisor* const shared = [] {
        // Runs inside the initialisation of a static: other threads that ask for the instance wait
        // until the constructor and its shell commands have ended. No creation step may call
        // sharedSupervisor() on this thread, as it would re-enter that initialisation.
        auto* created = new Supervisor();
        FND_LOG("Supervisor initialized!");
        return created;
    }();
    return *shared;
}

// The temporary folder is made before the body runs because refreshFreeSpace() measures the file
// system that holds it. The identity fields are filled before the two device texts composed from
// them.
Supervisor::Supervisor() : temporaryDirectory_(makeTemporaryDirectory()) {
    auto& center = fnd::NotificationCenter::shared();

    const fnd::Value info = bundleInfo();
    version_ = infoText(info, kBundleVersionKey, TESSALY_VERSION);
    FND_LOG(fnd::format("%@[%@]: %@", infoText(info, kBundleIdentifierKey, kSettingsDomain),
                        infoText(info, kBundleDisplayNameKey, kDefaultDisplayName), version_));
    FND_LOG(memoryUsageString());
    observerTokens_.push_back(
        center.addObserver(gui::Application::willEnterForegroundNotification, [this](const fnd::Notification&) { refreshFreeSpace(); }));

    const dev::DeviceIdentity device = dev::deviceIdentity();
    devicePlatform_ = device.productType;
    // Without an identifier the text is empty, and the query still carries its "uid=" field with
    // nothing after it.
    deviceUID_ = device.uniqueDeviceID.value_or("");
    FND_LOG(fnd::format("UDID: %@", deviceUID_));
    deviceSystemVersion_ = device.systemVersion;
    deviceName_ = fnd::trimmed(device.deviceName);

    std::string language;
    // The first entry is the one sent; with no list, or an empty one, the language stays empty.
    if (auto languages = lowLevelGetArrayPreferencesDataForKey(kAppleLanguages); languages && !languages->empty()) {
        language = languages->front().asString();
    }
    // Every value is one query component: a version or language with "&" or "=" cannot add a field.
    deviceData_ = fnd::format(kDeviceDataFormat, urlEncoded(deviceSystemVersion_), urlEncoded(deviceUID_),
                              urlEncoded(devicePlatform_), urlEncoded(version_), urlEncoded(language));
    deviceInfos_ = fnd::format(kDeviceInfosFormat, devicePlatform_, deviceSystemVersion_, deviceUID_);
    FND_LOG(fnd::format("%@-%@: %@", devicePlatform_, deviceSystemVersion_, deviceUID_));

    observerTokens_.push_back(
        center.addObserver(kProgressCanceledNotification, [this](const fnd::Notification&) { handleProgressCanceled(); }));

    settingsSoundEnabled_ = lowLevelGetBooleanPreferencesDataForKey(kSoundEnabled);
    settingsVibrateEnabled_ = lowLevelGetBooleanPreferencesDataForKey(kVibrateEnabled);
    refreshFreeSpace();
    linkAccessibilitySettings();
    installMissingTools();
    systemExecute(kMtuCommand);
    removeTemporaryFiles();
    // Until here the member holds its initial value, the local folder, so a step that depends on
    // the stored choice belongs after this line.
    currentStorageType_ = storedStorageType();
    readKeepCounts();
    (void)sessionDateFormatter();
}

// The observers capture this object, so they must be removed before it goes. The shared instance
// is never destroyed; this serves instances made separately, as in tests.
Supervisor::~Supervisor() {
    for (auto token : observerTokens_) fnd::NotificationCenter::shared().removeObserver(token);
}

// Acts only when root has no such settings file; one that exists, linked or not, is left as it is.
void Supervisor::linkAccessibilitySettings() {
    if (isMissingFile(kRootAccessibilitySettings)) systemExecute(fnd::format(kLinkAccessibilityCommand, kVariableDataRoot));
}

// Each tool is handled on its own, and a failed install is logged without stopping the rest. If
// /usr/bin/gawk is missing, "apt-get install gawk" runs and the same path is checked again.
void Supervisor::installMissingTools() {
    for (const auto& [package, proof] : kRequiredTools) {
        if (!isMissingFile(proof)) continue;
        systemExecute(fnd::format(kInstallPackageCommand, package));
        // The command's status is not seen: the file it should have brought tells.
        if (isMissingFile(proof)) {
            FND_LOG(fnd::format("Couldn't install missing <%@>!", package));
        } else {
            FND_LOG(fnd::format("Installed missing <%@>!", package));
        }
    }
}

} // namespace tessaly
