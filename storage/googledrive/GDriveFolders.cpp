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
// Names no parent, so a folder of this name matches wherever it lies in the part of the Drive the
// app can see, not just at the top level.
constexpr char kRootQueryFormat[] = "trashed=false and mimeType = '%@' and name = '%@'";
constexpr char kHomeQueryFormat[] = "trashed=false and mimeType = '%@' and '%@' in parents";
// The fields of a listing have to include nextPageToken: listFiles() reads it from the body, and
// without it a long listing would end silently after its first page.
constexpr char kRootFields[] = "nextPageToken,kind,files(id,name)";
constexpr char kHomeFields[] = "nextPageToken,kind,files(id,name,mimeType)";
constexpr char kChildrenQueryFormat[] = "trashed=false and '%@' in parents";
// The placeholders stand inside single quotes, so names and identifiers pass through
// driveQueryText() before they are filled in; a quote in a folder's name would otherwise end the
// text early.
constexpr char kChildQueryFormat[] = "trashed=false and name = '%@' and '%@' in parents";
constexpr char kChildFields[] = "nextPageToken,kind,files(id,name,mimeType,webContentLink,size)";
constexpr char kFolderChildrenQueryFormat[] = "trashed=false and mimeType = '%@' and '%@' in parents";
constexpr char kFolderCreationErrorFormat[] = "Error <%@> while creating folder <%@>";
constexpr char kMoveErrorFormat[] = "Error <%@> while moving <%@/%@> to <%@/%@> directory!";
constexpr const char* kFolderMimeType = GDriveRequests::kFolderMimeType;
// Renames and creations of this device's folder before the load gives up.
constexpr int kHomeAttempts = 3;
constexpr char kNotSetUp[] = "The folders on Google Drive are not set up";

bool sameIgnoringCase(std::string_view a, std::string_view b) { return fnd::textEquals(a, b, fnd::CaseInsensitive); }

// "S/a/x" gives "S"; a path without a slash comes back whole, because find() then returns npos and
// substr() takes everything. Callers compare the result with the path to tell a session from
// something inside one.
std::string firstComponent(const std::string& path) { return path.substr(0, path.find('/')); }

} // namespace

GDriveFolders::GDriveFolders(GDriveRequests& requests) : requests_(requests) {}

// Puts the object back to knowing nothing, so the next operation that needs the folders reads them
// again. The folder fields are emptied together under lock_, so no reader sees a device list
// without its order; records_ is cleared after the lock is released.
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
    if (!readFolders().ok()) return;
    // The result of the listing can be dropped because loadCurrentDeviceBackups() sets
    // initialized_ whether it succeeds or fails. Without a device folder there is nothing to list,
    // so the flag is set here. When readFolders() failed above, neither happens, and
    // foldersListed_ stays unset so that listStructure() reads again.
    if (homeDirectory()) {
        (void)loadCurrentDeviceBackups();
    } else {
        initialized_ = true;
    }
}

// Looks up the root before the device folder, since the second listing asks for the root's
// children. Missing folders are not a failure: foldersListed_ then means that the service was
// asked and answered, not that a device folder exists.
GDriveOutcome<void> GDriveFolders::readFolders() {
    FND_TRY(initializeRootDirectory(false));
    FND_TRY(initializeHomeDirectory(kHomeAttempts, false));
    foldersListed_ = true;
    return {};
}

// Costs no request once a read has succeeded; after a failed or forgotten one it tries again and
// hands on the failure.
GDriveOutcome<void> GDriveFolders::listStructure() {
    if (foldersListed_) return {};
    return readFolders();
}

// Unlike listStructure(), this asks the service again even if the folders were read before, as
// long as no device folder is known. An empty optional means the service lists none; a failure
// means that it could not be found out.
GDriveOutcome<std::optional<RemoteItem>> GDriveFolders::lookForHomeDirectory() {
    if (auto home = homeDirectory()) return home;
    FND_TRY(readFolders());
    return homeDirectory();
}

GDriveOutcome<RemoteItem> GDriveFolders::ensureHomeDirectory() {
    if (auto home = homeDirectory()) return *home;
    // Nothing is made on a guess: a load that stopped short is made good first, and what it finds is used.
    FND_TRY(listStructure());
    if (auto home = homeDirectory()) return *home;
    // Only now may folders be made. Both steps list again before creating, so a folder that
    // appeared in the meantime is used rather than doubled.
    FND_TRY(initializeRootDirectory(true));
    FND_TRY(initializeHomeDirectory(kHomeAttempts, true));
    if (auto home = homeDirectory()) return *home;
    return fnd::failure(refusedFailure(kNotSetUp));
}

// Finds the service folder by name and type, or makes it when `create` is set. With `create`
// unset, an empty listing ends in success without setting a root, which initializeHomeDirectory()
// reads as no device having stored anything.
GDriveOutcome<void> GDriveFolders::initializeRootDirectory(bool create) {
    const auto folders = listFiles(fnd::format(kRootQueryFormat, kFolderMimeType, kStorageRootFolderName), kRootFields);
    if (!folders.ok()) {
        FND_LOG(fnd::format(kRootListingErrorFormat, folders.error().logText));
        return fnd::failure(folders.error());
    }
    RemoteItem root;
    if (!folders.value().empty()) {
        // Drive allows several folders of one name; the last one listed is taken.
        root = folders.value().back();
    } else if (!create) {
        return {};
    } else {
        auto made = createFolder(kStorageRootFolderName, std::nullopt);
        if (!made.ok()) {
            FND_LOG(fnd::format(kRootCreationErrorFormat, made.error().logText));
            return fnd::failure(made.error());
        }
        root = std::move(made).value();
    }
    // The listing's fields carry no mimeType, so the flag is set by hand; the query has already
    // limited the matches to folders.
    root.isFolder = true;
    std::lock_guard guard(lock_);
    rootDirectory_ = root;
    return {};
}

// Works in passes, each of which lists the root's folders and then does at most one rename or
// creation before calling itself with one attempt fewer. For a new device with an identifier, pass
// 3 creates the folder under the identifier, pass 2 finds and renames it, and pass 1 finds it
// under the device name and stops. The result is thus taken from a listing and not from the answer
// to a change.
GDriveOutcome<void> GDriveFolders::initializeHomeDirectory(int attempts, bool create) {
    const auto listedRoot = rootDirectory();
    if (!listedRoot) {
        // No service folder: no device has stored anything.
        std::lock_guard guard(lock_);
        devices_.clear();
        deviceOrder_.clear();
        return {};
    }
    const RemoteItem root = *listedRoot;
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string name = deviceFolderName(supervisor.deviceName());
    const std::string uid = supervisor.deviceUID();
    const auto folders = listFiles(fnd::format(kHomeQueryFormat, kFolderMimeType, driveQueryText(root.id)), kHomeFields);
    if (!folders.ok()) {
        FND_LOG(fnd::format(kListingErrorFormat, folders.error().logText, root.name, name));
        return fnd::failure(folders.error());
    }
    std::optional<RemoteItem> home;
    std::optional<RemoteItem> identifierFolder;
    {
        std::lock_guard guard(lock_);
        devices_.clear();
        deviceOrder_.clear();
        for (const RemoteItem& folder : folders.value()) {
            // A name from the service joins our paths only as one plain component.
            if (!dev::isPlainPathComponent(folder.name)) continue;
            // Of folders sharing one name, the order keeps a single entry at the first one's
            // place, while the map keeps the folder listed last.
            if (!devices_.count(folder.name)) deviceOrder_.push_back(folder.name);
            devices_[folder.name] = folder;
            // Letter case is ignored, so a folder "DESK" serves a device called "Desk" instead of
            // a second folder being made beside it.
            if (sameIgnoringCase(folder.name, name)) {
                home = folder;
            } else if (!uid.empty() && sameIgnoringCase(folder.name, uid)) {
                // The identifier's folder is only a fallback: when a folder of the device's name
                // is listed too, the method returns before any rename. An empty identifier matches
                // nothing.
                identifierFolder = folder;
            }
        }
        // Set under the same lock as the device list, so both come from one listing. When nothing
        // matched, homeDirectory_ is left as it was.
        if (home) homeDirectory_ = home;
    }
    if (home) return {};
    // Renames or creations that the service answered, and still no folder of this device's name is listed: the
    // folders are not set up, which says nothing of what this device has stored.
    if (attempts <= 0) return fnd::failure(refusedFailure(kNotSetUp));
    if (identifierFolder) {
        FND_LOG(fnd::format(kMigratingFormat, uid, name));
        // This happens with `create` unset as well: a plain load makes no folder, but it does
        // rename one it finds under the identifier.
        if (const auto renamed = renameFile(identifierFolder->id, name); !renamed.ok()) {
            FND_LOG(fnd::format(kMigrationFailedFormat, uid, name, renamed.error().logText));
            return renamed;
        }
        FND_LOG(fnd::format(kMigratedFormat, uid, name));
        return initializeHomeDirectory(attempts - 1, create);
    }
    if (!create) return {};
    // A new device folder is made under the identifier and renamed to the device name, as a folder of an earlier
    // version is.
    const std::string first = uid.empty() ? name : uid;
    if (const auto made = createFolder(first, root.id); !made.ok()) {
        FND_LOG(fnd::format(kCreationErrorFormat, made.error().logText, root.name, first));
        return fnd::failure(made.error());
    }
    return initializeHomeDirectory(attempts - 1, create);
}

// Precondition: a device folder is known, which the callers check first. Replaces the records and
// the history list with what the service lists now; entries that are neither folders nor history
// files are left out.
GDriveOutcome<void> GDriveFolders::loadCurrentDeviceBackups() {
    const RemoteItem home = *homeDirectory();
    const auto entries = listChildren(home.id, false);
    if (!entries.ok()) {
        FND_LOG(fnd::format(kListingErrorFormat, entries.error().logText, kStorageRootFolderName, home.name));
        initialized_ = true;
        return fnd::failure(entries.error());
    }
    // Cleared only after the listing has succeeded, so a failed request leaves the earlier records
    // in place.
    records_.clear();
    std::vector<std::string> names;
    // Walked from last to first, so of several entries with one name the first listed is recorded
    // last. findChild() also settles on the first match.
    for (auto entry = entries.value().rbegin(); entry != entries.value().rend(); ++entry) {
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
    // Several files of one name on Drive become one entry; unique() drops only neighbours, hence
    // the sort before it.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    {
        std::lock_guard guard(lock_);
        existing_ = std::move(names);
    }
    initialized_ = true;
    return {};
}

// Keeps the device folder already known and fails when there is none, whereas relistDeviceFolder()
// looks for the folder afresh and accepts its absence. Session listings are dropped so that files
// inside sessions are asked for again when next needed.
GDriveOutcome<void> GDriveFolders::listDeviceFolder() {
    if (!homeDirectory()) return fnd::failure(notFoundFailure(fnd::format(kCantFindFormat, kDeviceFolderText)));
    forgetSessionListings();
    return loadCurrentDeviceBackups();
}

GDriveOutcome<void> GDriveFolders::relistDeviceFolder() {
    // What this run found or made counts no more: the folders are read as the service lists them now. A listing
    // that fails leaves them unread, read again by the next operation that needs them.
    forgetHomeDirectory();
    foldersListed_ = false;
    FND_TRY(readFolders());
    // This device has stored nothing yet, or its folder went: no history of it is listed.
    if (!homeDirectory()) return {};
    return loadCurrentDeviceBackups();
}

// Names come in the order of the last listing, turned back from folder names to device names.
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

// Hands out a copy taken under the lock, so a caller can go on using it through slow requests even
// if another call forgets the folder meanwhile.
std::optional<RemoteItem> GDriveFolders::homeDirectory() const {
    std::lock_guard guard(lock_);
    return homeDirectory_;
}

std::optional<RemoteItem> GDriveFolders::rootDirectory() const {
    std::lock_guard guard(lock_);
    return rootDirectory_;
}

// Collects the pages of one query into a single list. With 1000 entries a page at most, 2300
// matches take at least three requests. A page that fails ends the call with its failure, so
// callers never take a partial list for a full one. Entries that itemOf() cannot read are skipped.
GDriveOutcome<std::vector<RemoteItem>> GDriveFolders::listFiles(const std::string& query, const char* fields) {
    std::vector<RemoteItem> files;
    std::optional<std::string> pageToken;
    do {
        std::string url = GDriveRequests::apiUrl(kFilesPath) + "?q=" + net::percentEncoded(query) +
                          "&fields=" + net::percentEncoded(fields) + "&pageSize=1000";
        if (pageToken) url += "&pageToken=" + net::percentEncoded(*pageToken);
        FND_TRY_ASSIGN(const fnd::Value body, requests_.sendForObject(requests_.request("GET", url)));
        for (const fnd::Value& entry : body["files"].asArray()) {
            if (auto item = GDriveRequests::itemOf(entry)) files.push_back(*item);
        }
        pageToken.reset();
        const fnd::Value& next = body["nextPageToken"];
        // A missing or empty token marks the last page and ends the loop.
        if (next.isString() && !next.asString().empty()) pageToken = next.asString();
    } while (pageToken);
    return files;
}

GDriveOutcome<std::vector<RemoteItem>> GDriveFolders::listChildren(const std::string& folderId, bool foldersOnly) {
    const std::string query = foldersOnly
                                  ? fnd::format(kFolderChildrenQueryFormat, kFolderMimeType, driveQueryText(folderId))
                                  : fnd::format(kChildrenQueryFormat, driveQueryText(folderId));
    return listFiles(query, kChildFields);
}

// The query does not separate files from folders, so the kind is checked here, and the name is
// compared exactly once more. The first match is returned; an empty optional is a successful
// answer saying there is none.
GDriveOutcome<std::optional<RemoteItem>> GDriveFolders::findChild(const std::string& parentId, const std::string& name,
                                                                  bool folder) {
    FND_TRY_ASSIGN(const auto files,
                   listFiles(fnd::format(kChildQueryFormat, driveQueryText(name), driveQueryText(parentId)), kChildFields));
    for (const RemoteItem& file : files) {
        if (file.isFolder == folder && file.name == name) return std::optional(file);
    }
    return std::optional<RemoteItem>();
}

// Without `parentId` Drive puts the folder at the top of the user's own Drive, which is how the
// service folder is made. No check for an existing folder happens here: callers list first, since
// Drive would make a second one of the same name.
GDriveOutcome<RemoteItem> GDriveFolders::createFolder(const std::string& name, const std::optional<std::string>& parentId) {
    net::HttpRequest made = requests_.request("POST", GDriveRequests::apiUrl(kFilesPath));
    made.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    fnd::Value metadata = fnd::Value::dictionary({{"name", fnd::Value(name)}, {"mimeType", fnd::Value(kFolderMimeType)}});
    if (parentId) metadata.set("parents", fnd::Value::array({fnd::Value(*parentId)}));
    made.body = fnd::writeJson(metadata);
    FND_TRY_ASSIGN(const fnd::Value body, requests_.sendForObject(made));
    auto item = GDriveRequests::itemOf(body);
    // The folder may exist on the service even though its answer could not be read. A later try
    // looks by name first and can find it.
    if (!item) return fnd::failure(refusedFailure(kGDriveUnreadableAnswer));
    item->isFolder = true;
    return *item;
}

// Addresses the item by its identifier, so others of the same name are untouched. The PATCH
// carries the name alone, which leaves the folder's parent and contents as they are.
GDriveOutcome<void> GDriveFolders::renameFile(const std::string& id, const std::string& name) {
    net::HttpRequest made =
        requests_.request("PATCH", GDriveRequests::apiUrl(kFilesPath) + "/" + net::percentEncoded(id));
    made.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    made.body = fnd::writeJson(fnd::Value::dictionary({{"name", fnd::Value(name)}}));
    FND_TRY(requests_.send(made));
    return {};
}

// Resolves a path relative to the device folder, from the records where possible. A session "S" is
// searched for by name in the device folder; "S/a" is found by listing all of "S" once. That
// listing resolves "S" through this method again, but a path without a slash takes the search
// below, so the recursion ends there.
GDriveOutcome<std::optional<RemoteItem>> GDriveFolders::folderAt(const std::string& folderPath) {
    auto folder = records_.find(folderPath);
    if (folder && folder->isFolder) return folder;
    const std::string session = firstComponent(folderPath);
    if (session != folderPath) {
        // A sub-folder of a session not listed in this run: the session's listing records it.
        FND_TRY(loadDirectoryCacheUsing(session));
        folder = records_.find(folderPath);
        return folder && folder->isFolder ? folder : std::nullopt;
    }
    const auto home = homeDirectory();
    // Without a device folder no session can exist; the answer is "none", and nothing is created
    // by looking.
    if (!home) return std::optional<RemoteItem>();
    FND_TRY_ASSIGN(folder, findChild(home->id, folderPath, true));
    if (folder) records_.put(folderPath, *folder);
    return folder;
}

// No path means the device folder itself, which is made if missing. A given path is only looked
// up, and its absence is a failure.
GDriveOutcome<RemoteItem> GDriveFolders::requiredFolder(const std::optional<std::string>& folderPath) {
    if (!folderPath) return ensureHomeDirectory();
    FND_TRY_ASSIGN(const auto folder, folderAt(*folderPath));
    if (!folder) return fnd::failure(notFoundFailure(fnd::format(kCantFindFormat, *folderPath)));
    return *folder;
}

// A path with a slash triggers the listing of its session when the file is not recorded. If that
// session was already listed, no request is sent and the file counts as missing until the listing
// is forgotten. A file directly in the device folder is known from the records alone.
GDriveOutcome<RemoteItem> GDriveFolders::fileAt(const std::string& path) {
    auto file = records_.find(path);
    if ((!file || file->isFolder) && firstComponent(path) != path) {
        FND_TRY(loadDirectoryCacheUsing(firstComponent(path)));
        file = records_.find(path);
    }
    if (!file || file->isFolder) return fnd::failure(notFoundFailure(fnd::format(kCantFindFormat, path)));
    return *file;
}

// Asks the service whether the folders this run is writing to are still the ones it found. The
// cached identifiers alone cannot show that a folder was removed or replaced elsewhere. On a
// mismatch the device folder is forgotten before the failure is returned, so later work does not
// go on with the old identifiers.
GDriveOutcome<void> GDriveFolders::holdsRunsSession(const std::string& sessionFolder) {
    const auto home = homeDirectory();
    const auto session = records_.find(sessionFolder);
    // `home` and `session` are copies, so their identifiers stay valid after forgetHomeDirectory()
    // has cleared the records.
    const auto changed = [&](const std::string& id) -> GDriveOutcome<void> {
        forgetHomeDirectory();
        return fnd::failure(AbstractStorageHelper::deviceFolderChanged(id));
    };
    // Nothing stored by this run yet: the history file makes this device's folder.
    if (!home) return session ? changed(session->id) : GDriveOutcome<void>();
    const auto root = rootDirectory();
    if (!root) return changed(home->id);
    FND_TRY_ASSIGN(const auto devices, listChildren(root->id, true));
    const std::string name = deviceFolderName(Supervisor::sharedSupervisor().deviceName());
    // Both identifier and name have to match. If this run knows "Desk" as folder A and the service
    // now lists "Desk" as folder B, or A under another name, the device folder has changed.
    if (std::none_of(devices.begin(), devices.end(), [&](const RemoteItem& folder) {
            return folder.id == home->id && sameIgnoringCase(folder.name, name);
        })) {
        return changed(home->id);
    }
    // With no session folder recorded, the device folder is all there is to check.
    if (!session || !session->isFolder) return {};
    FND_TRY_ASSIGN(const auto sessions, listChildren(home->id, true));
    if (std::none_of(sessions.begin(), sessions.end(),
                     [&](const RemoteItem& folder) { return folder.id == session->id; })) {
        return changed(session->id);
    }
    return {};
}

// Without `sessionFolder` the new folder goes into the device folder, which is made if needed.
// Calling it twice with the same name gives the folder already there.
GDriveOutcome<RemoteItem> GDriveFolders::createDirectory(const std::string& name,
                                                         const std::optional<std::string>& sessionFolder) {
    FND_TRY_ASSIGN(const RemoteItem parent, requiredFolder(sessionFolder));
    // Drive keeps any number of items of one name: a folder made before is the one asked for.
    FND_TRY_ASSIGN(auto folder, findChild(parent.id, name, true));
    if (!folder) {
        auto made = createFolder(name, parent.id);
        if (!made.ok()) {
            FND_LOG(fnd::format(kFolderCreationErrorFormat, made.error().logText, name));
            return made;
        }
        folder = std::move(made).value();
    }
    // Recorded under its full path, so the next folderAt() for it needs no request.
    records_.put(joinedRemotePath(sessionFolder, name), *folder);
    return *folder;
}

// Records a session's entries and those of its direct sub-folders: "S/a" and "S/a/x", but nothing
// deeper. Each sub-folder costs a listing of its own, which is why a finished session is
// remembered and not listed again.
GDriveOutcome<void> GDriveFolders::loadDirectoryCacheUsing(const std::string& sessionFolder) {
    {
        std::lock_guard guard(lock_);
        if (listedSessions_.count(sessionFolder)) return {};
    }
    // The lock is released before the requests, as requiredFolder() takes it again and a slow
    // answer would hold up the readers.
    FND_TRY_ASSIGN(const RemoteItem folder, requiredFolder(sessionFolder));
    FND_TRY_ASSIGN(const auto entries, listChildren(folder.id, false));
    for (const RemoteItem& entry : entries) {
        if (!dev::isPlainPathComponent(entry.name)) continue;
        const std::string path = sessionFolder + "/" + entry.name;
        records_.put(path, entry);
        if (!entry.isFolder) continue;
        FND_TRY_ASSIGN(const auto inner, listChildren(entry.id, false));
        for (const RemoteItem& file : inner) {
            if (dev::isPlainPathComponent(file.name)) records_.put(path + "/" + file.name, file);
        }
    }
    std::lock_guard guard(lock_);
    // Marked only after the inner listings have all succeeded; a failure halfway leaves the
    // session unmarked, and the next call lists it from the start.
    listedSessions_.insert(sessionFolder);
    return {};
}

// Answers from the last listing without a request, so the folders have to be read first; otherwise
// a device counts as not found.
GDriveOutcome<RemoteItem> GDriveFolders::deviceFolderNamed(const std::string& deviceName) {
    std::lock_guard guard(lock_);
    if (const auto found = devices_.find(deviceFolderName(deviceName)); found != devices_.end()) return found->second;
    return fnd::failure(notFoundFailure(fnd::format(kCantFindFormat, deviceName)));
}

// Reads another device's folder directly and leaves records_ alone, whose paths belong to this
// device's folder.
GDriveOutcome<std::vector<std::string>> GDriveFolders::getDeviceBackupData(const std::string& deviceName) {
    FND_TRY_ASSIGN(const RemoteItem device, deviceFolderNamed(deviceName));
    FND_TRY_ASSIGN(const auto entries, listChildren(device.id, false));
    std::vector<std::string> names;
    for (const RemoteItem& entry : entries) {
        if (!entry.isFolder && isHistoryFileName(entry.name) && dev::isPlainPathComponent(entry.name)) {
            insertHistoryFileName(names, entry.name);
        }
    }
    return names;
}

GDriveOutcome<void> GDriveFolders::moveDeviceBackup(const std::string& deviceName, const std::string& newName) {
    const std::string deviceFolder = deviceFolderName(deviceName);
    const std::string newFolder = deviceFolderName(newName);
    std::optional<RemoteItem> device;
    {
        std::lock_guard guard(lock_);
        if (const auto found = devices_.find(deviceFolder); found != devices_.end()) device = found->second;
        for (const auto& [name, item] : devices_) {
            // A name differing only in case from another device's is taken, but the device's own
            // entry is passed over, so "Desk" can become "DESK".
            if (fnd::textEquals(name, newFolder, fnd::CaseInsensitive) && name != deviceFolder) {
                return fnd::failure(refusedFailure(fnd::format(kNameTakenFormat, newName)));
            }
        }
    }
    if (!device) return fnd::failure(notFoundFailure(fnd::format(kCantFindFormat, deviceName)));
    // Sent without the lock, on a copy of the entry; the map changes only once the service has
    // accepted the new name.
    if (const auto renamed = renameFile(device->id, newFolder); !renamed.ok()) {
        FND_LOG(fnd::format(kMoveErrorFormat, renamed.error().logText, kStorageRootFolderName, deviceFolder,
                            kStorageRootFolderName, newFolder));
        return renamed;
    }
    device->name = newFolder;
    // This device's folder may go by another name now, or another device's come by this device's.
    forgetHomeDirectory();
    // Taken only after forgetHomeDirectory(), which locks lock_ itself.
    std::lock_guard guard(lock_);
    devices_.erase(deviceFolder);
    devices_[newFolder] = *device;
    std::erase(deviceOrder_, deviceFolder);
    // The renamed device moves to the end of the order until the folders are listed again.
    deviceOrder_.push_back(newFolder);
    return {};
}

// Keeps the root, the device list and foldersListed_. A following ensureHomeDirectory() may
// therefore skip the read, but its creating steps list first and take up a folder that is still
// there.
void GDriveFolders::forgetHomeDirectory() {
    records_.clear();
    std::lock_guard guard(lock_);
    homeDirectory_.reset();
    existing_.clear();
    listedSessions_.clear();
}

// The records stay; only the mark that spares a session its next listing goes.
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

// Dropping the mark matters when a session of the same name is made later: its contents are then
// listed instead of being taken as known.
void GDriveFolders::sessionRemoved(const std::string& sessionFolder) {
    records_.remove(sessionFolder);
    std::lock_guard guard(lock_);
    listedSessions_.erase(sessionFolder);
}

// Forgets this device's folder whichever device was removed, so it is looked up again before its
// next use. That call comes before the guard because it takes lock_ itself.
void GDriveFolders::deviceRemoved(const std::string& deviceFolder) {
    forgetHomeDirectory();
    std::lock_guard guard(lock_);
    devices_.erase(deviceFolder);
    std::erase(deviceOrder_, deviceFolder);
}

} // namespace tessaly
