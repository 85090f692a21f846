// The backups' folders on Google Drive: the structure load, the device folders, this device's folder and its
// sessions, found by name.
#include "storage/googledrive/GDriveFolders.h"

#include "storage/DeviceFolderName.h"

#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "storage/Repeats.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/values/Json.h"
#include "net/JsonAnswer.h"
#include "net/UrlEncoding.h"
#include "storage/AbstractStorageHelper.h"
#include "storage/StorageLayout.h"
#include "storage/web/WebTexts.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr const char* kFilesPath = GDriveRequests::kFilesPath;
constexpr char kRootListingErrorFormat[] = "Error <%@> while listing ROOT directory!";
constexpr char kRootCreationErrorFormat[] = "Error <%@> while creating ROOT directory!";
constexpr char kListingErrorFormat[] = "Error <%@> while listing <%@/%@> directory!";
constexpr char kCreationErrorFormat[] = "Error <%@> while creating <%@/%@> directory!";
constexpr char kRootQueryFormat[] = "trashed=false and mimeType = '%@' and name = '%@'";
constexpr char kHomeQueryFormat[] = "trashed=false and mimeType = '%@' and '%@' in parents";
constexpr char kRootFields[] = "nextPageToken,kind,files(id,name)";
constexpr char kHomeFields[] = "nextPageToken,kind,files(id,name,mimeType)";
constexpr char kChildrenQueryFormat[] = "trashed=false and '%@' in parents";
constexpr char kChildQueryFormat[] = "trashed=false and name = '%@' and '%@' in parents";
constexpr char kChildFields[] = "nextPageToken,kind,files(id,name,mimeType,webContentLink,size)";
constexpr char kFolderChildrenQueryFormat[] = "trashed=false and mimeType = '%@' and '%@' in parents";
constexpr char kFolderCreationErrorFormat[] = "Error <%@> while creating folder <%@>";
constexpr char kMoveErrorFormat[] = "Error <%@> while moving <%@/%@> to <%@/%@> directory!";
constexpr const char* kFolderMimeType = GDriveRequests::kFolderMimeType;
// Renames and creations of this device's folder before the load gives up.
constexpr int kHomeAttempts = 3;

bool sameIgnoringCase(std::string_view a, std::string_view b) { return fnd::textEquals(a, b, fnd::CaseInsensitive); }

std::string firstComponent(const std::string& path) { return path.substr(0, path.find('/')); }

} // namespace

GDriveFolders::GDriveFolders(GDriveRequests& requests) : requests_(requests) {}

void GDriveFolders::reset() {
    {
        std::lock_guard guard(lock_);
        rootDirectory_.reset();
        homeDirectory_.reset();
        devices_.clear();
        deviceOrder_.clear();
        existing_.clear();
        listedSessions_.clear();
    }
    foldersListed_ = false;
    records_.clear();
}

void GDriveFolders::load() {
    // Nothing is made here: the folders come with the first thing stored.
    if (!initializeRootDirectory(false) || !initializeHomeDirectory(kHomeAttempts, false)) return;
    foldersListed_ = true;
    if (homeDirectory()) {
        loadCurrentDeviceBackups();
    } else {
        initialized_ = true;
    }
}

bool GDriveFolders::readFolders() {
    if (!initializeRootDirectory(false) || !initializeHomeDirectory(kHomeAttempts, false)) return false;
    foldersListed_ = true;
    return true;
}

bool GDriveFolders::listStructure() { return foldersListed_ || readFolders(); }

std::optional<RemoteItem> GDriveFolders::lookForHomeDirectory() {
    if (auto home = homeDirectory()) return home;
    if (!readFolders()) return std::nullopt;
    return homeDirectory();
}

std::optional<RemoteItem> GDriveFolders::ensureHomeDirectory() {
    if (auto home = homeDirectory()) return home;
    // Nothing is made on a guess: a load that stopped short is made good first, and what it finds is used.
    if (!listStructure()) return std::nullopt;
    if (auto home = homeDirectory()) return home;
    if (!initializeRootDirectory(true) || !initializeHomeDirectory(kHomeAttempts, true)) return std::nullopt;
    return homeDirectory();
}

bool GDriveFolders::initializeRootDirectory(bool create) {
    const auto folders = listFiles(fnd::format(kRootQueryFormat, kFolderMimeType, kStorageRootFolderName), kRootFields);
    if (!folders) {
        FND_LOG(fnd::format(kRootListingErrorFormat, requests_.currentError().value_or("")));
        return false;
    }
    std::optional<RemoteItem> root;
    if (!folders->empty()) {
        root = folders->back();
    } else if (!create) {
        return true;
    } else {
        root = createFolder(kStorageRootFolderName, std::nullopt);
        if (!root) {
            FND_LOG(fnd::format(kRootCreationErrorFormat, requests_.currentError().value_or("")));
            return false;
        }
    }
    root->isFolder = true;
    std::lock_guard guard(lock_);
    rootDirectory_ = root;
    return true;
}

bool GDriveFolders::initializeHomeDirectory(int attempts, bool create) {
    const auto listedRoot = rootDirectory();
    if (!listedRoot) {
        // No service folder: no device has stored anything.
        std::lock_guard guard(lock_);
        devices_.clear();
        deviceOrder_.clear();
        return true;
    }
    const RemoteItem root = *listedRoot;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string name = deviceFolderName(supervisor.deviceName());
    const std::string uid = supervisor.deviceUID();
    const auto folders = listFiles(fnd::format(kHomeQueryFormat, kFolderMimeType, driveQueryText(root.id)), kHomeFields);
    if (!folders) {
        FND_LOG(fnd::format(kListingErrorFormat, requests_.currentError().value_or(""), root.name, name));
        return false;
    }
    std::optional<RemoteItem> home;
    std::optional<RemoteItem> identifierFolder;
    {
        std::lock_guard guard(lock_);
        devices_.clear();
        deviceOrder_.clear();
        for (const RemoteItem& folder : *folders) {
            // A name from the service joins our paths only as one plain component.
            if (!dev::isPlainPathComponent(folder.name)) continue;
            if (!devices_.count(folder.name)) deviceOrder_.push_back(folder.name);
            devices_[folder.name] = folder;
            if (sameIgnoringCase(folder.name, name)) {
                home = folder;
            } else if (!uid.empty() && sameIgnoringCase(folder.name, uid)) {
                identifierFolder = folder;
            }
        }
        if (home) homeDirectory_ = home;
    }
    if (home) return true;
    if (attempts <= 0) return false;
    if (identifierFolder) {
        FND_LOG(fnd::format(kMigratingFormat, uid, name));
        if (!renameFile(identifierFolder->id, name)) {
            FND_LOG(fnd::format(kMigrationFailedFormat, uid, name, requests_.currentError().value_or("")));
            return false;
        }
        FND_LOG(fnd::format(kMigratedFormat, uid, name));
        return initializeHomeDirectory(attempts - 1, create);
    }
    if (!create) return true;
    // A new device folder is made under the identifier and renamed to the device name, as a folder of an earlier
    // version is.
    const std::string first = uid.empty() ? name : uid;
    if (!createFolder(first, root.id)) {
        FND_LOG(fnd::format(kCreationErrorFormat, requests_.currentError().value_or(""), root.name, first));
        return false;
    }
    return initializeHomeDirectory(attempts - 1, create);
}

bool GDriveFolders::loadCurrentDeviceBackups() {
    const RemoteItem home = *homeDirectory();
    const auto entries = listChildren(home.id, false);
    if (!entries) {
        FND_LOG(fnd::format(kListingErrorFormat, requests_.currentError().value_or(""), kStorageRootFolderName,
                            home.name));
        initialized_ = true;
        return false;
    }
    records_.clear();
    std::vector<std::string> names;
    for (auto entry = entries->rbegin(); entry != entries->rend(); ++entry) {
        const RemoteItem& item = *entry;
        if (!dev::isPlainPathComponent(item.name)) continue;
        if (item.isFolder) {
            records_.put(item.name, item);
        } else if (isHistoryFileName(item.name)) {
            records_.put(item.name, item);
            names.push_back(item.name);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    {
        std::lock_guard guard(lock_);
        existing_ = std::move(names);
    }
    initialized_ = true;
    return true;
}

bool GDriveFolders::listDeviceFolder() {
    requests_.clearError();
    if (!homeDirectory()) return false;
    {
        std::lock_guard guard(lock_);
        listedSessions_.clear();
    }
    return loadCurrentDeviceBackups();
}

std::vector<std::string> GDriveFolders::availableDeviceBackups() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> names;
    names.reserve(deviceOrder_.size());
    for (const std::string& folder : deviceOrder_) names.push_back(deviceNameOfFolder(folder));
    return names;
}

std::vector<std::string> GDriveFolders::existingFiles() const {
    std::lock_guard guard(lock_);
    return existing_;
}

std::optional<RemoteItem> GDriveFolders::homeDirectory() const {
    std::lock_guard guard(lock_);
    return homeDirectory_;
}

std::optional<RemoteItem> GDriveFolders::rootDirectory() const {
    std::lock_guard guard(lock_);
    return rootDirectory_;
}

std::optional<std::vector<RemoteItem>> GDriveFolders::listFiles(const std::string& query, const char* fields) {
    std::vector<RemoteItem> files;
    std::optional<std::string> pageToken;
    do {
        std::string url = GDriveRequests::apiUrl(kFilesPath) + "?q=" + net::percentEncoded(query) +
                          "&fields=" + net::percentEncoded(fields) + "&pageSize=1000";
        if (pageToken) url += "&pageToken=" + net::percentEncoded(*pageToken);
        const auto answer = requests_.send(requests_.request("GET", url));
        if (!answer || !requests_.succeeded(*answer)) return std::nullopt;
        const auto body = net::jsonObject(answer->body);
        if (!body) {
            requests_.fail(kGDriveUnreadableAnswer);
            return std::nullopt;
        }
        for (const fnd::Value& entry : (*body)["files"].asArray()) {
            if (auto item = GDriveRequests::itemOf(entry)) files.push_back(*item);
        }
        pageToken.reset();
        const fnd::Value& next = (*body)["nextPageToken"];
        if (next.isString() && !next.asString().empty()) pageToken = next.asString();
    } while (pageToken);
    return files;
}

std::optional<std::vector<RemoteItem>> GDriveFolders::listChildren(const std::string& folderId, bool foldersOnly) {
    const std::string query = foldersOnly
                                  ? fnd::format(kFolderChildrenQueryFormat, kFolderMimeType, driveQueryText(folderId))
                                  : fnd::format(kChildrenQueryFormat, driveQueryText(folderId));
    return listFiles(query, kChildFields);
}

std::optional<RemoteItem> GDriveFolders::findChild(const std::string& parentId, const std::string& name, bool folder,
                                                   bool& failed) {
    const auto files =
        listFiles(fnd::format(kChildQueryFormat, driveQueryText(name), driveQueryText(parentId)), kChildFields);
    failed = !files;
    if (!files) return std::nullopt;
    for (const RemoteItem& file : *files) {
        if (file.isFolder == folder && file.name == name) return file;
    }
    return std::nullopt;
}

std::optional<RemoteItem> GDriveFolders::createFolder(const std::string& name,
                                                      const std::optional<std::string>& parentId) {
    net::HttpRequest made = requests_.request("POST", GDriveRequests::apiUrl(kFilesPath));
    made.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    fnd::Value metadata = fnd::Value::dictionary({{"name", fnd::Value(name)}, {"mimeType", fnd::Value(kFolderMimeType)}});
    if (parentId) metadata.set("parents", fnd::Value::array({fnd::Value(*parentId)}));
    made.body = fnd::writeJson(metadata);
    const auto answer = requests_.send(made);
    if (!answer || !requests_.succeeded(*answer)) return std::nullopt;
    const auto body = net::jsonObject(answer->body);
    auto item = body ? GDriveRequests::itemOf(*body) : std::nullopt;
    if (!item) {
        requests_.fail(kGDriveUnreadableAnswer);
        return std::nullopt;
    }
    item->isFolder = true;
    return item;
}

bool GDriveFolders::renameFile(const std::string& id, const std::string& name) {
    net::HttpRequest made =
        requests_.request("PATCH", GDriveRequests::apiUrl(kFilesPath) + "/" + net::percentEncoded(id));
    made.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    made.body = fnd::writeJson(fnd::Value::dictionary({{"name", fnd::Value(name)}}));
    const auto answer = requests_.send(made);
    return answer && requests_.succeeded(*answer);
}

std::optional<RemoteItem> GDriveFolders::folderAt(const std::string& folderPath) {
    auto folder = records_.find(folderPath);
    if (folder && folder->isFolder) return folder;
    const std::string session = firstComponent(folderPath);
    if (session != folderPath) {
        // A sub-folder of a session not listed in this run: the session's listing records it.
        if (!loadDirectoryCacheUsing(session)) return std::nullopt;
        folder = records_.find(folderPath);
        return folder && folder->isFolder ? folder : std::nullopt;
    }
    const auto home = homeDirectory();
    if (!home) return std::nullopt;
    bool failed = false;
    folder = findChild(home->id, folderPath, true, failed);
    if (folder) records_.put(folderPath, *folder);
    return folder;
}

std::optional<RemoteItem> GDriveFolders::fileAt(const std::string& path) {
    auto file = records_.find(path);
    if ((!file || file->isFolder) && firstComponent(path) != path) {
        if (!loadDirectoryCacheUsing(firstComponent(path))) return std::nullopt;
        file = records_.find(path);
    }
    if (!file || file->isFolder) {
        requests_.fail(notFoundFailure(fnd::format(kCantFindFormat, path)));
        return std::nullopt;
    }
    return file;
}

bool GDriveFolders::holdsRunsSession(const std::string& sessionFolder) {
    const auto home = homeDirectory();
    const auto session = records_.find(sessionFolder);
    const auto changed = [&](const std::string& id) {
        forgetHomeDirectory();
        requests_.fail(AbstractStorageHelper::deviceFolderChanged(id));
        return false;
    };
    // Nothing stored by this run yet: the history file makes this device's folder.
    if (!home) return session ? changed(session->id) : true;
    const auto root = rootDirectory();
    if (!root) return changed(home->id);
    const auto devices = listChildren(root->id, true);
    if (!devices) return false;
    const std::string name = deviceFolderName(Supervisor::sharedSupervisor().deviceName());
    if (std::none_of(devices->begin(), devices->end(), [&](const RemoteItem& folder) {
            return folder.id == home->id && sameIgnoringCase(folder.name, name);
        })) {
        return changed(home->id);
    }
    if (!session || !session->isFolder) return true;
    const auto sessions = listChildren(home->id, true);
    if (!sessions) return false;
    if (std::none_of(sessions->begin(), sessions->end(),
                     [&](const RemoteItem& folder) { return folder.id == session->id; })) {
        return changed(session->id);
    }
    return true;
}

std::optional<RemoteItem> GDriveFolders::createDirectory(const std::string& name,
                                                         const std::optional<std::string>& sessionFolder) {
    requests_.clearError();
    const auto parent = sessionFolder ? folderAt(*sessionFolder) : ensureHomeDirectory();
    if (!parent) {
        if (!requests_.currentError()) requests_.fail(notFoundFailure(fnd::format(kCantFindFormat, sessionFolder.value_or(kDeviceFolderText))));
        return std::nullopt;
    }
    // Drive keeps any number of items of one name: a folder made before is the one asked for.
    bool failed = false;
    auto folder = findChild(parent->id, name, true, failed);
    if (failed) return std::nullopt;
    if (!folder) folder = createFolder(name, parent->id);
    if (!folder) {
        FND_LOG(fnd::format(kFolderCreationErrorFormat, requests_.currentError().value_or(""), name));
        return std::nullopt;
    }
    records_.put(joinedRemotePath(sessionFolder, name), *folder);
    return folder;
}

bool GDriveFolders::loadDirectoryCacheUsing(const std::string& sessionFolder) {
    {
        std::lock_guard guard(lock_);
        if (listedSessions_.count(sessionFolder)) return true;
    }
    const auto folder = folderAt(sessionFolder);
    if (!folder) {
        if (!requests_.currentError()) requests_.fail(notFoundFailure(fnd::format(kCantFindFormat, sessionFolder)));
        return false;
    }
    const auto entries = listChildren(folder->id, false);
    if (!entries) return false;
    for (const RemoteItem& entry : *entries) {
        if (!dev::isPlainPathComponent(entry.name)) continue;
        const std::string path = sessionFolder + "/" + entry.name;
        records_.put(path, entry);
        if (!entry.isFolder) continue;
        const auto inner = listChildren(entry.id, false);
        if (!inner) return false;
        for (const RemoteItem& file : *inner) {
            if (dev::isPlainPathComponent(file.name)) records_.put(path + "/" + file.name, file);
        }
    }
    std::lock_guard guard(lock_);
    listedSessions_.insert(sessionFolder);
    return true;
}

std::optional<RemoteItem> GDriveFolders::deviceFolderNamed(const std::string& deviceName) {
    {
        std::lock_guard guard(lock_);
        if (const auto found = devices_.find(deviceFolderName(deviceName)); found != devices_.end()) {
            return found->second;
        }
    }
    requests_.fail(notFoundFailure(fnd::format(kCantFindFormat, deviceName)));
    return std::nullopt;
}

std::optional<std::vector<std::string>> GDriveFolders::getDeviceBackupData(const std::string& deviceName) {
    requests_.clearError();
    const auto device = deviceFolderNamed(deviceName);
    if (!device) return std::nullopt;
    const auto entries = listChildren(device->id, false);
    if (!entries) return std::nullopt;
    std::vector<std::string> names;
    for (const RemoteItem& entry : *entries) {
        if (!entry.isFolder && isHistoryFileName(entry.name) && dev::isPlainPathComponent(entry.name)) {
            insertHistoryFileName(names, entry.name);
        }
    }
    return names;
}

bool GDriveFolders::moveDeviceBackup(const std::string& deviceName, const std::string& newName) {
    requests_.clearError();
    const std::string deviceFolder = deviceFolderName(deviceName);
    const std::string newFolder = deviceFolderName(newName);
    std::optional<RemoteItem> device;
    {
        std::lock_guard guard(lock_);
        if (const auto found = devices_.find(deviceFolder); found != devices_.end()) device = found->second;
        for (const auto& [name, item] : devices_) {
            if (fnd::textEquals(name, newFolder, fnd::CaseInsensitive) && name != deviceFolder) {
                requests_.fail(fnd::format(kNameTakenFormat, newName));
                return false;
            }
        }
    }
    if (!device) {
        requests_.fail(notFoundFailure(fnd::format(kCantFindFormat, deviceName)));
        return false;
    }
    if (!renameFile(device->id, newFolder)) {
        FND_LOG(fnd::format(kMoveErrorFormat, requests_.currentError().value_or(""), kStorageRootFolderName,
                            deviceFolder, kStorageRootFolderName, newFolder));
        return false;
    }
    device->name = newFolder;
    // This device's folder may go by another name now, or another device's come by this device's.
    forgetHomeDirectory();
    std::lock_guard guard(lock_);
    devices_.erase(deviceFolder);
    devices_[newFolder] = *device;
    std::erase(deviceOrder_, deviceFolder);
    deviceOrder_.push_back(newFolder);
    return true;
}

void GDriveFolders::forgetHomeDirectory() {
    records_.clear();
    std::lock_guard guard(lock_);
    homeDirectory_.reset();
    existing_.clear();
    listedSessions_.clear();
}

void GDriveFolders::forgetSessionListings() {
    std::lock_guard guard(lock_);
    listedSessions_.clear();
}

void GDriveFolders::historyStored(const std::string& name) {
    std::lock_guard guard(lock_);
    insertHistoryFileName(existing_, name);
}

void GDriveFolders::historyRemoved(const std::string& name) {
    records_.remove(name);
    std::lock_guard guard(lock_);
    std::erase(existing_, name);
}

void GDriveFolders::sessionRemoved(const std::string& sessionFolder) {
    records_.remove(sessionFolder);
    std::lock_guard guard(lock_);
    listedSessions_.erase(sessionFolder);
}

void GDriveFolders::deviceRemoved(const std::string& deviceFolder) {
    forgetHomeDirectory();
    std::lock_guard guard(lock_);
    devices_.erase(deviceFolder);
    std::erase(deviceOrder_, deviceFolder);
}

} // namespace tessaly
