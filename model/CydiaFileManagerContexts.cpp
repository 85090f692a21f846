// The data manager: what the records are handed instead of asking the control centre themselves.
#include "model/CydiaFileManager.h"

#include "model/Application.h"
#include "model/PreferenceFile.h"
#include "model/RepositorySource.h"

#include "core/Supervisor.h"

namespace tessaly {

// Reads the storage choice at the time of the call, so each encoding should ask for a new context.
SessionEncodeContext CydiaFileManager::sessionEncodeContext() {
    return SessionEncodeContext{Supervisor::sharedSupervisor().isCloudStorage()};
}

// Gathers what the supervisor reports about this device and its storage into one value, so a
// session record needs no supervisor of its own.
SessionOrigin CydiaFileManager::sessionOrigin() {
    const Supervisor& supervisor = Supervisor::sharedSupervisor();
    SessionOrigin origin;
    origin.version = supervisor.version();
    origin.deviceName = supervisor.deviceName();
    origin.devicePlatform = supervisor.devicePlatform();
    origin.storageIsDropbox = supervisor.isStorageDropbox();
    origin.forAddressBook = supervisor.isStorageAddressbook();
    return origin;
}

// The three functions capture nothing and look up the shared supervisor on each call, so the shell
// does not depend on this manager staying alive. Deleting the temporary file is left to whoever
// uses the shell.
PackageQueryShell CydiaFileManager::packageQueryShell() {
    PackageQueryShell shell;
    shell.temporaryFileName = [] { return Supervisor::sharedSupervisor().getTemporaryFileName(false); };
    shell.execute = [](const std::string& command) { Supervisor::sharedSupervisor().systemExecute(command); };
    shell.deleteFile = [](const std::string& path) { Supervisor::sharedSupervisor().deleteFileAtPath(path); };
    return shell;
}

FolderCatalogueContext CydiaFileManager::folderCatalogueContext() {
    const Supervisor& supervisor = Supervisor::sharedSupervisor();
    FolderCatalogueContext context;
    context.notifyProgress = [](const std::string& message) {
        Supervisor::sharedSupervisor().notifyProgress(std::nullopt, message);
    };
    context.packageQuery = packageQueryShell();
    context.addressBook = supervisor.isStorageAddressbook();
    context.devicePlatform = supervisor.devicePlatform();
    return context;
}

// No stored array gives nullopt, while a stored empty array gives an empty list;
// hasRestoreDefaultList relies on that difference. Entries that are not strings are dropped: ["a",
// 5] becomes {"a"}.
std::optional<std::vector<std::string>> CydiaFileManager::savedDefaultList(const std::string& key) {
    auto stored = Supervisor::sharedSupervisor().lowLevelGetArrayPreferencesDataForKey(key);
    if (!stored) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(stored->size());
    for (const fnd::Value& entry : *stored) {
        if (entry.isString()) texts.push_back(entry.asString());
    }
    return texts;
}

// Each class receives the lookup function rather than a list, so it can ask for its own keys.
void CydiaFileManager::loadDefaultLists() {
    PreferenceFile::resetDefaultLists(&savedDefaultList);
    RepositorySource::resetDefaultLists(&savedDefaultList);
    Application::initializeDefaults(&savedDefaultList);
}

} // namespace tessaly
