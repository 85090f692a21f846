#include "storage/local/LocalStorageHelper.h"

#include "contracts/BackupHistoryReceiver.h"
#include "core/Mirrors.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "dev/FileSystemSpace.h"
#include "fnd/Log.h"
#include "fnd/files/Accounts.h"
#include "fnd/files/File.h"
#include "fnd/files/HeldFolder.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/CloudBackendSupport.h"
#include "storage/local/LocalFiles.h"
#include "storage/StorageLayout.h"

#include <algorithm>
#include <chrono>

namespace tessaly {

namespace {

constexpr char kFoundFolderFormat[] = "Found <%@>!";
constexpr char kFolderCreatedFormat[] = "<%@> created!";
constexpr char kCouldNotCreateFormat[] = "Couldn't create <%@>!";
constexpr char kRemovedFormat[] = "Removed <%@>!";
constexpr char kCouldNotRemoveFormat[] = "Couldn't remove <%@>!";
constexpr char kNotOwnFolderFormat[] = "<%@> is not a folder of Tessaly: not removed";
constexpr char kNoFileFoundFormat[] = "No file found in <%@>!";
constexpr char kCopyErrorFormat[] = "Error <%@> while copying file from <%@> to <%@>!";
constexpr char kBackupDataSizeFormat[] = "Backup data size: %.2fKb";
constexpr char kCreateErrorFormat[] = "Error <%@> while creating file!";
constexpr char kMovingFormat[] = "Moving %@ -> %@...";
constexpr char kCouldNotMoveFormat[] = "Couldn't move file from <%@> to <%@>!";
constexpr char kDeleteFileErrorFormat[] = "Error <%@> while deleting file @ <%@>!";
constexpr char kDeleteFolderErrorFormat[] = "Error <%@> while deleting FOLDER @ <%@>!";
constexpr char kShouldNotBeCalled[] = "####### SHOULDN'T BE CALLED #########";
constexpr char kLinkOnTheWayFormat[] = "<%@> is a link, not followed";
constexpr char kMovedAsideFormat[] = "<%@> was not the program's own folder (%@): moved aside to <%@>";
constexpr char kNotMovedAsideFormat[] = "<%@> is not the program's own folder (%@) and could not be moved aside: %@";
constexpr char kNotOpenedFormat[] = "<%@> could not be opened: %@";
constexpr char kNoFolder[] = "it is not a folder";
constexpr char kStoreChanged[] = "it was replaced while it was opened";
constexpr char kMovedAsideInfix[] = ".moved-";
constexpr char kForeignEntryFormat[] = "<%@> is not the program's own (%@): not used";
constexpr char kNotSyncedFormat[] = "Couldn't put <%@> on the disk: %@";
// History files, like the parts and archives beside them, are the program's alone: the history holds the token
// that gives the backup password back.
constexpr uint32_t kStoredFileMode = fnd::kPrivateFileMode;
// Permission bits that let a user other than the owner change an entry.
constexpr uint32_t kWritableByOthers = 0022;
constexpr double kBytesPerMiB = 1048576.0;

// A link inside a folder that is handed out whole is copied as a link, never followed: there links are kept (a
// link's own mode bits mean nothing, its owner does).
enum class Links { Refused, KeptAsLinks };

// Why an entry of the storage folder is not the program's own, or none when it is: the running user's, no link, and
// writable by no one else. Root reads what the folder holds: what another user could have made or changed is not
// used.
std::optional<std::string> foreignness(const fnd::FileInfo& info, Links links = Links::Refused) {
    if (info.isSymlink() && links == Links::Refused) return std::string("a link");
    if (info.owner != fnd::effectiveUserId()) return "owned by user " + std::to_string(info.owner);
    if (!info.isSymlink() && (info.permissions & kWritableByOthers) != 0) return std::string("writable by other users");
    return std::nullopt;
}

// Every history file in the folder's tree that is the program's own, by its path relative to the folder. Links are
// neither listed nor entered, nor is anything another user owns (logged). A folder that cannot be read is a failure,
// never an empty history.
fnd::FileResult<std::vector<std::string>> findHistoryFiles(const std::string& root, const std::string& shownFolder) {
    std::vector<std::string> found;
    auto walked = fnd::walkTree(
        root,
        [&](const fnd::TreeEntry& entry) {
            if (entry.info.isSymlink()) return fnd::WalkStep::Continue;
            if (auto why = foreignness(entry.info)) {
                FND_LOG(fnd::format(kForeignEntryFormat, fnd::joinPath(shownFolder, entry.relativePath), *why));
                return fnd::WalkStep::SkipChildren;
            }
            if (entry.info.isRegularFile() && isHistoryFileName(fnd::lastPathComponent(entry.relativePath))) {
                found.push_back(entry.relativePath);
            }
            return fnd::WalkStep::Continue;
        },
        fnd::UnreadableFolders::Skip);
    if (!walked.ok()) return fnd::failure(walked.error());
    return found;
}

// Whether erasing `folder` removes only the program's own backups: an absolute path whose last component is the
// program's folder name. The setting can name any folder, and the erase runs as root.
bool isOwnStorageFolder(const std::string& folder) {
    const std::string normalized = fnd::normalizedPath(folder);
    return !normalized.empty() && normalized.front() == '/' &&
           fnd::lastPathComponent(normalized) == kStorageRootFolderName;
}

std::string temporaryFolder() { return Supervisor::sharedSupervisor().temporaryDirectory(); }

StorageFailure fileFailure(const fnd::FileError& error, std::string text) {
    return localStorageFailure(error, std::move(text));
}

StorageFailure failureOf(StorageFailureCause cause, std::string text) { return StorageFailure::of(cause, std::move(text)); }

// Why what stands at the storage folder's name was put there by someone else, or none when it is the running
// user's own (a folder, or whatever else the program or the person made there).
std::optional<std::string> folderForeignness(const fnd::FileInfo& info) {
    if (info.isSymlink()) return std::string("a link");
    if (info.owner != fnd::effectiveUserId()) return "owned by user " + std::to_string(info.owner);
    return std::nullopt;
}

// A free name beside the folder for what stood in its place: its name, ".moved-" and the date.
std::string asideName(const fnd::HeldFolder& parent, const std::string& name) {
    const std::string base =
        name + kMovedAsideInfix + sessionFolderName(fnd::Date::fromSystemClock(std::chrono::system_clock::now()));
    std::string aside = base;
    for (int count = 2; parent.infoBeneath(aside).ok(); ++count) aside = base + "-" + std::to_string(count);
    return aside;
}

// A path that names the held folder itself for the file operations: the descriptor's name, with a last component
// that a lookup refusing links accepts.
std::string rootOf(const fnd::HeldFolder& folder) { return folder.path() + "/."; }

} // namespace

struct LocalStorageHelper::HeldStore {
    fnd::HeldFolder folder;
    std::string root;
    // The folder was made by this call.
    bool created = false;

    std::string at(const std::string& relative) const { return fnd::joinPath(root, relative); }
};

std::shared_ptr<LocalStorageHelper> sharedLocalStorageHelper() { return SharedBackend<LocalStorageHelper>::get(); }

std::shared_ptr<LocalStorageHelper> LocalStorageHelper::createLocalStorageHelper() {
    return createSharedBackend(std::make_shared<LocalStorageHelper>(), "LocalStorageHelper");
}

LocalStorageHelper::LocalStorageHelper() {
    createStorageFolder();
    measureFreeSpace();
}

LocalStorageHelper::~LocalStorageHelper() = default;

std::string LocalStorageHelper::storageFolder() {
    std::string folder = localStoragePath();
    if (folder.empty()) folder = fnd::format(kLocalStoragePathFormat, kVariableDataRoot);
    return folder;
}

void LocalStorageHelper::noteError(const std::string& text) {
    FND_LOG(text);
    setErrorMessage(text);
}

void LocalStorageHelper::failOperation(const StorageFailure& failure) {
    noteError(failure.text);
    performFailureSelector(failure);
}

fnd::Result<LocalStorageHelper::HeldStore, StorageFailure> LocalStorageHelper::openStore() {
    const std::string folder = fnd::normalizedPath(storageFolder());
    const std::string name = fnd::lastPathComponent(folder);
    // The folders above are the mobile user's on the phone: each is looked up in the one before, a link of theirs
    // is not followed (the phone's /var, root's own link, is).
    auto parent = fnd::openFolderByWalk(fnd::deletingLastPathComponent(folder), true);
    if (!parent.ok()) {
        return fnd::failure(fileFailure(parent.error(), fnd::format(kNotOpenedFormat, folder, parent.error().text)));
    }
    const std::string entry = fnd::joinPath(rootOf(parent.value()), name);
    // Whoever may write to the folder above may swap the name meanwhile: a few rounds, then a plain refusal.
    for (int round = 0; round < 3; ++round) {
        bool created = false;
        auto found = parent.value().infoBeneath(name);
        if (found.ok()) {
            if (auto why = folderForeignness(found.value())) {
                const std::string aside = asideName(parent.value(), name);
                if (auto moved = fnd::renameExclusively(entry, fnd::joinPath(rootOf(parent.value()), aside));
                    !moved.ok()) {
                    return fnd::failure(fileFailure(
                        moved.error(), fnd::format(kNotMovedAsideFormat, folder, *why, moved.error().text)));
                }
                FND_LOG(fnd::format(kMovedAsideFormat, folder, *why,
                                    fnd::joinPath(fnd::deletingLastPathComponent(folder), aside)));
                continue;
            }
            if (!found.value().isDirectory()) {
                return fnd::failure(failureOf(StorageFailureCause::Other, fnd::format(kNotOpenedFormat, folder, kNoFolder)));
            }
        } else if (found.error().failure == fnd::FileFailure::NotFound) {
            auto made = fnd::createFolder(entry, fnd::kPrivateFolderMode);
            if (!made.ok() && made.error().failure != fnd::FileFailure::Exists) {
                return fnd::failure(fileFailure(made.error(), fnd::format(kNotOpenedFormat, folder, made.error().text)));
            }
            created = made.ok();
        } else {
            return fnd::failure(fileFailure(found.error(), fnd::format(kNotOpenedFormat, folder, found.error().text)));
        }
        auto held = fnd::HeldFolder::open(entry);
        if (!held.ok()) continue;
        auto own = held.value().infoBeneath("");
        if (!own.ok() || folderForeignness(own.value())) continue;
        if (own.value().permissions != fnd::kPrivateFolderMode) {
            if (auto closed = held.value().setPermissionsBeneath("", fnd::kPrivateFolderMode); !closed.ok()) {
                return fnd::failure(
                    fileFailure(closed.error(), fnd::format(kNotOpenedFormat, folder, closed.error().text)));
            }
        }
        HeldStore store{std::move(held).value(), {}, created};
        store.root = rootOf(store.folder);
        return store;
    }
    return fnd::failure(failureOf(StorageFailureCause::Refused, fnd::format(kNotOpenedFormat, folder, kStoreChanged)));
}

void LocalStorageHelper::createStorageFolder() {
    const std::string folder = storageFolder();
    auto store = openStore();
    if (store.ok()) {
        FND_LOG(fnd::format(store.value().created ? kFolderCreatedFormat : kFoundFolderFormat, folder));
        return;
    }
    FND_LOG(store.error().text);
    noteError(fnd::format(kCouldNotCreateFormat, folder));
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    if (supervisor.isStorageLocal()) supervisor.setStorageToAddressbook();
}

void LocalStorageHelper::eraseAllData() {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        const std::string folder = storageFolder();
        if (!isOwnStorageFolder(folder)) {
            FND_LOG(fnd::format(kNotOwnFolderFormat, folder));
            noteError(fnd::format(kCouldNotRemoveFormat, folder));
            return;
        }
        // Emptied through the held folder, which stays (the program's own, private): nothing that another user put
        // at its name is removed in its place.
        const auto emptied = [&]() -> std::optional<std::string> {
            auto store = openStore();
            if (!store.ok()) return store.error().text;
            auto entries = fnd::listFolder(store.value().root);
            if (!entries.ok()) return entries.error().text;
            for (const std::string& entry : entries.value()) {
                if (auto removed = fnd::removeTree(store.value().at(entry)); !removed.ok()) return removed.error().text;
            }
            return std::nullopt;
        };
        if (const std::optional<std::string> failed = emptied()) {
            FND_LOG(*failed);
            noteError(fnd::format(kCouldNotRemoveFormat, folder));
            return;
        }
        FND_LOG(fnd::format(kRemovedFormat, folder));
        setExistingFiles(std::nullopt);
        createStorageFolder();
    });
}

void LocalStorageHelper::measureFreeSpace() {
    // The storage folder's own file system: in the device, as on many systems, it is not the temporary folder's.
    if (auto space = dev::fileSystemSpace(storageFolder())) {
        freeSpace_ = static_cast<double>(space->freeBytes) / kBytesPerMiB;
    }
}

double LocalStorageHelper::freeSpace() const { return freeSpace_; }

void LocalStorageHelper::refreshFreeSpace() {
    Supervisor::sharedSupervisor().refreshFreeSpace();
    measureFreeSpace();
}

void LocalStorageHelper::flushCache() { setExistingFiles(std::nullopt); }

fnd::Result<std::string, StorageFailure> LocalStorageHelper::fetchToTemporaryFolder(const HeldStore& store,
                                                                                     const std::string& relative,
                                                                                     const std::string& name,
                                                                                     Handing handing) {
    const std::string folder = storageFolder();
    const std::string source = fnd::joinPath(folder, relative);
    const std::string copy = fnd::joinPath(temporaryFolder(), name);
    const auto copyError = [&](const std::string& description) {
        return fnd::format(kCopyErrorFormat, description, source, copy);
    };
    const auto refused = [&](const std::string& path, const std::string& why) {
        return fnd::failure(
            failureOf(StorageFailureCause::Refused, copyError(fnd::format(kForeignEntryFormat, path, why))));
    };
    // Each entry on the way is looked up in the held folder, never following a link: a link planted on the way (a
    // session folder, a sub-folder, the file) would hand out what it points to.
    std::string way;
    fnd::FileInfo info;
    for (const std::string& component : fnd::split(relative, '/', fnd::EmptyPieces::Skip)) {
        way = fnd::joinPath(way, component);
        auto found = store.folder.infoBeneath(way);
        if (!found.ok()) {
            if (found.error().failure == fnd::FileFailure::NotFound) {
                return fnd::failure(failureOf(StorageFailureCause::NotFound, fnd::format(kDoesNotExistFormat, source)));
            }
            if (found.error().failure == fnd::FileFailure::IsLink) {
                return fnd::failure(failureOf(StorageFailureCause::Refused,
                                              copyError(fnd::format(kLinkOnTheWayFormat, fnd::joinPath(folder, way)))));
            }
            return fnd::failure(fileFailure(found.error(), copyError(found.error().text)));
        }
        info = found.value();
        if (info.isSymlink()) {
            return fnd::failure(failureOf(StorageFailureCause::Refused,
                                          copyError(fnd::format(kLinkOnTheWayFormat, fnd::joinPath(folder, way)))));
        }
        if (auto why = foreignness(info)) return refused(fnd::joinPath(folder, way), *why);
    }
    // A folder is handed out with all it holds: all of that must be the program's own too.
    if (info.isDirectory()) {
        std::optional<std::pair<std::string, std::string>> foreign;
        auto walked = fnd::walkTree(store.at(relative), [&](const fnd::TreeEntry& entry) {
            if (auto why = foreignness(entry.info, Links::KeptAsLinks)) {
                foreign.emplace(fnd::joinPath(source, entry.relativePath), *why);
                return fnd::WalkStep::Stop;
            }
            return fnd::WalkStep::Continue;
        });
        if (!walked.ok()) return fnd::failure(fileFailure(walked.error(), copyError(walked.error().text)));
        if (foreign) return refused(foreign->first, foreign->second);
    }
    if (auto made = fnd::createFolders(fnd::deletingLastPathComponent(copy)); !made.ok()) {
        return fnd::failure(fileFailure(made.error(), copyError(made.error().text)));
    }
    // Linked or copied only once checked, and from the held folder itself.
    const std::string held = store.at(relative);
    auto placed = handing == Handing::Linked ? linkItemReplacing(held, copy) : copyItemReplacing(held, copy);
    if (!placed.ok()) return fnd::failure(fileFailure(placed.error(), copyError(placed.error().text)));
    return copy;
}

fnd::Result<void, StorageFailure> LocalStorageHelper::listHistoryFiles(const HeldStore& store) {
    auto found = findHistoryFiles(store.root, storageFolder());
    if (!found.ok()) return fnd::failure(fileFailure(found.error(), found.error().text));
    setExistingFiles(std::move(found).value());
    return {};
}

void LocalStorageHelper::loadDefaultBackupDetails() {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        // Dropped first: a folder that cannot be listed leaves no list held, and the next load searches it again.
        setExistingFiles(std::nullopt);
        auto store = openStore();
        if (!store.ok()) {
            failOperation(store.error());
            return;
        }
        if (auto listed = listHistoryFiles(store.value()); !listed.ok()) {
            failOperation(listed.error());
            return;
        }
        performSuccessSelector();
    });
}

void LocalStorageHelper::loadMostRecentBackupSession() {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        auto store = openStore();
        if (!store.ok()) {
            failOperation(store.error());
            return;
        }
        if (!existingFiles()) {
            if (auto listed = listHistoryFiles(store.value()); !listed.ok()) {
                failOperation(listed.error());
                return;
            }
        }
        const std::vector<std::string> files = existingFiles().value_or(std::vector<std::string>{});
        if (files.empty()) {
            failOperation(failureOf(StorageFailureCause::NotFound, fnd::format(kNoFileFoundFormat, storageFolder())));
            return;
        }
        auto fetched = fetchToTemporaryFolder(store.value(), files.back(), files.back());
        if (!fetched.ok()) {
            failOperation(fetched.error());
            return;
        }
        performSuccessSelector();
    });
}

void LocalStorageHelper::retrieveRestOfBackupHistory() {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        auto store = openStore();
        if (!store.ok()) {
            noteError(store.error().text);
            return;
        }
        const auto receiver = Supervisor::sharedSupervisor().historyReceiver();
        for (const std::string& name : existingFiles().value_or(std::vector<std::string>{})) {
            auto fetched = fetchToTemporaryFolder(store.value(), name, name);
            if (!fetched.ok()) {
                noteError(fetched.error().text);
                break;
            }
            if (receiver) receiver->processBackupData(receiver->retrieveBackupDataFromPath(fetched.value()), false);
        }
    });
    // Posted with the backend free again: observers may go on with the next operation.
    fnd::NotificationCenter::shared().post(kBackupHistoryLoadedNotification);
}

fnd::Result<void, StorageFailure> LocalStorageHelper::syncSession(const HeldStore& store, fnd::Date sessionDate) {
    const std::string name = sessionFolderName(sessionDate);
    std::vector<std::string> entries;
    if (store.folder.infoBeneath(name).ok()) {
        // Deepest first: each folder after what it holds.
        auto walked = fnd::walkTree(store.at(name), [&](const fnd::TreeEntry& entry) {
            if (entry.info.isRegularFile() || entry.info.isDirectory()) entries.push_back(entry.relativePath);
            return fnd::WalkStep::Continue;
        });
        if (!walked.ok()) {
            return fnd::failure(fileFailure(walked.error(), fnd::format(kNotSyncedFormat, name, walked.error().text)));
        }
        std::reverse(entries.begin(), entries.end());
        for (std::string& entry : entries) entry = fnd::joinPath(name, entry);
        entries.push_back(name);
    }
    entries.push_back({});
    for (const std::string& entry : entries) {
        if (auto synced = fnd::syncToDisk(entry.empty() ? store.root : store.at(entry)); !synced.ok()) {
            return fnd::failure(fileFailure(
                synced.error(), fnd::format(kNotSyncedFormat, fnd::joinPath(storageFolder(), entry), synced.error().text)));
        }
    }
    return {};
}

void LocalStorageHelper::uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        FND_LOG(fnd::format(kBackupDataSizeFormat, static_cast<double>(historyText.size()) / 1024.0));
        auto store = openStore();
        if (!store.ok()) {
            failOperation(store.error());
            return;
        }
        // The history lists the session: every part of it, and the folders that hold them, are on the disk first,
        // so that a power loss never leaves a listed session with empty or short parts.
        if (auto synced = syncSession(store.value(), sessionDate); !synced.ok()) {
            failOperation(synced.error());
            return;
        }
        const std::string name = historyFileName(sessionDate);
        auto written = fnd::writeFileAtomically(store.value().at(name), historyText, kStoredFileMode);
        if (!written.ok()) {
            failOperation(fileFailure(written.error(), fnd::format(kCreateErrorFormat, written.error().text)));
            return;
        }
        addExistingFile(name);
        performSuccessSelector();
    });
}

std::optional<std::string> LocalStorageHelper::linkInSession(const HeldStore& store, fnd::Date sessionDate,
                                                             const std::optional<std::string>& name) {
    std::string relative = sessionFolderName(sessionDate);
    if (name) relative = fnd::joinPath(relative, *name);
    auto link = firstLinkBelow(store.root, relative);
    if (!link) return std::nullopt;
    return fnd::format(kLinkOnTheWayFormat, fnd::joinPath(storageFolder(), link->substr(store.root.size())));
}

void LocalStorageHelper::createSessionFolder(fnd::Date sessionDate, const std::optional<std::string>& name) {
    runOperation([&] {
        if (!startWithPlainPaths({name})) return;
        auto store = openStore();
        if (!store.ok()) {
            failOperation(store.error());
            return;
        }
        // Making folders accepts a link to a folder on the way, which would lead the session's files elsewhere.
        if (auto link = linkInSession(store.value(), sessionDate, name)) {
            failOperation(failureOf(StorageFailureCause::Refused, fnd::format(kCreateErrorFormat, *link)));
            return;
        }
        std::string folder = store.value().at(sessionFolderName(sessionDate));
        if (name) folder = fnd::joinPath(folder, *name);
        if (auto made = fnd::createFolders(folder); !made.ok()) {
            failOperation(fileFailure(made.error(), fnd::format(kCreateErrorFormat, made.error().text)));
            return;
        }
        performSuccessSelector();
    });
}

void LocalStorageHelper::createDirectoryDated(fnd::Date sessionDate) { createSessionFolder(sessionDate, std::nullopt); }

void LocalStorageHelper::createDirectoryForDate(const std::string& name, fnd::Date sessionDate) {
    createSessionFolder(sessionDate, name);
}

void LocalStorageHelper::uploadFile(const std::string& localPath, fnd::Date sessionDate,
                                    const std::optional<std::string>& directory) {
    runOperation([&] {
        if (!startWithPlainPaths({directory})) return;
        if (!fnd::fileExists(localPath)) {
            failOperation(failureOf(StorageFailureCause::NotFound, fnd::format(kDoesNotExistFormat, localPath)));
            return;
        }
        std::string shown = fnd::joinPath(storageFolder(), sessionFolderName(sessionDate));
        if (directory) shown = fnd::joinPath(shown, *directory);
        FND_LOG(fnd::format(kMovingFormat, localPath, shown));
        auto store = openStore();
        if (!store.ok()) {
            failOperation(store.error());
            return;
        }
        if (auto link = linkInSession(store.value(), sessionDate, directory)) {
            failOperation(failureOf(StorageFailureCause::Refused, *link));
            return;
        }
        std::string folder = store.value().at(sessionFolderName(sessionDate));
        if (directory) folder = fnd::joinPath(folder, *directory);
        const std::string target = fnd::joinPath(folder, fnd::lastPathComponent(localPath));
        // Stored files are the program's alone, as the parts are made.
        const bool file = fnd::isRegularFile(localPath);
        if (file) (void)fnd::setPermissions(localPath, kStoredFileMode);
        auto moved = moveItemReplacing(localPath, target);
        if (!moved.ok() || !fnd::fileExists(target)) {
            const std::string text = fnd::format(kCouldNotMoveFormat, localPath, shown);
            if (!moved.ok()) FND_LOG(moved.error().text);
            failOperation(moved.ok() ? failureOf(StorageFailureCause::Other, text) : fileFailure(moved.error(), text));
            return;
        }
        // Its way to the disk starts now, beside the next part's packing; the history waits for it to end.
        if (file) (void)fnd::startWriteOut(target);
        performSuccessSelector();
    });
}

void LocalStorageHelper::deleteBackupSession(std::optional<fnd::Date> sessionDate) {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        if (!haveSession(sessionDate)) return;
        auto store = openStore();
        if (!store.ok()) {
            failOperation(store.error());
            return;
        }
        const std::string folder = storageFolder();
        const std::string name = historyFileName(*sessionDate);
        const std::string history = fnd::joinPath(folder, name);
        if (store.value().folder.infoBeneath(name).ok()) {
            if (auto removed = fnd::removeFile(store.value().at(name)); !removed.ok()) {
                failOperation(
                    fileFailure(removed.error(), fnd::format(kDeleteFileErrorFormat, removed.error().text, history)));
                return;
            }
        } else {
            // Nothing to remove there; the session folder still goes.
            FND_LOG(fnd::format(kDoesNotExistFormat, history));
        }
        removeExistingFile(name);
        const std::string sessionFolder = fnd::joinPath(folder, sessionFolderName(*sessionDate));
        if (auto removed = fnd::removeTree(store.value().at(sessionFolderName(*sessionDate))); !removed.ok()) {
            failOperation(fileFailure(removed.error(),
                                      fnd::format(kDeleteFolderErrorFormat, removed.error().text, sessionFolder)));
            return;
        }
        performSuccessSelector();
    });
}

void LocalStorageHelper::loadFile(const std::string& fileName, fnd::Date sessionDate,
                                  const std::optional<std::string>& subDirectory) {
    runOperation([&] {
        if (!startWithPlainPaths({fileName, subDirectory})) return;
        auto store = openStore();
        if (!store.ok()) {
            failOperation(store.error());
            return;
        }
        std::string relative = sessionFolderName(sessionDate);
        if (subDirectory) relative = fnd::joinPath(relative, *subDirectory);
        relative = fnd::joinPath(relative, fileName);
        // The session's files are read where they lie on this disk: the fetched name shares the stored data.
        auto fetched =
            fetchToTemporaryFolder(store.value(), relative, fnd::lastPathComponent(fileName), Handing::Linked);
        if (!fetched.ok()) {
            failOperation(fetched.error());
            return;
        }
        sendSuccessSelector(StorageResult::ofPath(fetched.value()));
    });
}

void LocalStorageHelper::refuseDeviceOperation() {
    runOperation([&] { failOperation(failureOf(StorageFailureCause::Refused, kShouldNotBeCalled)); });
}

void LocalStorageHelper::moveFromPath(const std::string&, const std::string&) { refuseDeviceOperation(); }

void LocalStorageHelper::deleteBackupForDeviceId(const std::string&) { refuseDeviceOperation(); }

void LocalStorageHelper::loadBackupDetailsForDevice(const std::string&) { refuseDeviceOperation(); }

void LocalStorageHelper::loadAvailableDeviceBackups() { refuseDeviceOperation(); }

} // namespace tessaly
