#include "storage/local/LocalStorageHelper.h"

#include "contracts/BackupHistoryReceiver.h"
#include "core/Mirrors.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "dev/FileSystemSpace.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/CloudBackendSupport.h"
#include "storage/local/LocalFiles.h"
#include "storage/StorageLayout.h"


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
constexpr uint32_t kStoredFileMode = 0644;
constexpr double kBytesPerMiB = 1048576.0;

// Every history file in the folder's tree, by its path relative to the folder. Links are neither listed nor
// entered: what they point to is not this folder's. No folder yet is no history; a folder that cannot be read is a
// failure, never an empty history.
fnd::FileResult<std::vector<std::string>> findHistoryFiles(const std::string& folder) {
    std::vector<std::string> found;
    auto walked = fnd::walkTree(
        folder,
        [&](const fnd::TreeEntry& entry) {
            if (entry.info.isRegularFile() && isHistoryFileName(fnd::lastPathComponent(entry.relativePath))) {
                found.push_back(entry.relativePath);
            }
            return fnd::WalkStep::Continue;
        },
        fnd::UnreadableFolders::Skip);
    if (!walked.ok() && walked.error().failure != fnd::FileFailure::NotFound) return fnd::failure(walked.error());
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

} // namespace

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

void LocalStorageHelper::createStorageFolder() {
    const std::string folder = storageFolder();
    // The phone's /var is a link: a folder reached through links is the storage folder all the same.
    auto found = fnd::fileInfoFollowingLinks(folder);
    if (found.ok() && found.value().isDirectory()) {
        FND_LOG(fnd::format(kFoundFolderFormat, folder));
        return;
    }
    if (fnd::createFolders(folder).ok()) {
        FND_LOG(fnd::format(kFolderCreatedFormat, folder));
        return;
    }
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
        if (auto removed = fnd::removeTree(folder); !removed.ok()) {
            FND_LOG(removed.error().text);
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

fnd::Result<std::string, StorageFailure> LocalStorageHelper::fetchToTemporaryFolder(const std::string& relative,
                                                                                     const std::string& name,
                                                                                     Handing handing) {
    const std::string folder = storageFolder();
    const std::string source = fnd::joinPath(folder, relative);
    if (!fnd::fileExists(source)) {
        return fnd::failure(failureOf(StorageFailureCause::NotFound, fnd::format(kDoesNotExistFormat, source)));
    }
    const std::string copy = fnd::joinPath(temporaryFolder(), name);
    const auto copyError = [&](const std::string& description) {
        return fnd::format(kCopyErrorFormat, description, source, copy);
    };
    // A link planted on the way (a session folder, a sub-folder, the file) would hand out what it points to.
    if (auto link = firstLinkBelow(folder, relative)) {
        return fnd::failure(failureOf(StorageFailureCause::Refused, copyError(fnd::format(kLinkOnTheWayFormat, *link))));
    }
    if (auto made = fnd::createFolders(fnd::deletingLastPathComponent(copy)); !made.ok()) {
        return fnd::failure(fileFailure(made.error(), copyError(made.error().text)));
    }
    auto placed = handing == Handing::Linked ? linkItemReplacing(source, copy) : copyItemReplacing(source, copy);
    if (!placed.ok()) return fnd::failure(fileFailure(placed.error(), copyError(placed.error().text)));
    return copy;
}

void LocalStorageHelper::loadMostRecentBackupSession() {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        if (!existingFiles()) {
            auto found = findHistoryFiles(storageFolder());
            if (!found.ok()) {
                failOperation(fileFailure(found.error(), found.error().text));
                return;
            }
            setExistingFiles(std::move(found).value());
        }
        const std::vector<std::string> files = existingFiles().value_or(std::vector<std::string>{});
        if (files.empty()) {
            failOperation(failureOf(StorageFailureCause::NotFound, fnd::format(kNoFileFoundFormat, storageFolder())));
            return;
        }
        auto fetched = fetchToTemporaryFolder(files.back(), files.back());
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
        const auto receiver = Supervisor::sharedSupervisor().historyReceiver();
        for (const std::string& name : existingFiles().value_or(std::vector<std::string>{})) {
            auto fetched = fetchToTemporaryFolder(name, name);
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

void LocalStorageHelper::uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        FND_LOG(fnd::format(kBackupDataSizeFormat, static_cast<double>(historyText.size()) / 1024.0));
        const std::string name = historyFileName(sessionDate);
        auto written = fnd::writeFileAtomically(fnd::joinPath(storageFolder(), name), historyText, kStoredFileMode);
        if (!written.ok()) {
            failOperation(fileFailure(written.error(), fnd::format(kCreateErrorFormat, written.error().text)));
            return;
        }
        addExistingFile(name);
        performSuccessSelector();
    });
}

std::optional<std::string> LocalStorageHelper::linkInSession(fnd::Date sessionDate,
                                                             const std::optional<std::string>& name) {
    std::string relative = sessionFolderName(sessionDate);
    if (name) relative = fnd::joinPath(relative, *name);
    auto link = firstLinkBelow(storageFolder(), relative);
    if (!link) return std::nullopt;
    return fnd::format(kLinkOnTheWayFormat, *link);
}

void LocalStorageHelper::createSessionFolder(fnd::Date sessionDate, const std::optional<std::string>& name) {
    runOperation([&] {
        if (!startWithPlainPaths({name})) return;
        // Making folders accepts a link to a folder on the way, which would lead the session's files elsewhere.
        if (auto link = linkInSession(sessionDate, name)) {
            failOperation(failureOf(StorageFailureCause::Refused, fnd::format(kCreateErrorFormat, *link)));
            return;
        }
        std::string folder = fnd::joinPath(storageFolder(), sessionFolderName(sessionDate));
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
        std::string folder = fnd::joinPath(storageFolder(), sessionFolderName(sessionDate));
        if (directory) folder = fnd::joinPath(folder, *directory);
        FND_LOG(fnd::format(kMovingFormat, localPath, folder));
        if (auto link = linkInSession(sessionDate, directory)) {
            failOperation(failureOf(StorageFailureCause::Refused, *link));
            return;
        }
        const std::string target = fnd::joinPath(folder, fnd::lastPathComponent(localPath));
        auto moved = moveItemReplacing(localPath, target);
        if (!moved.ok() || !fnd::fileExists(target)) {
            const std::string text = fnd::format(kCouldNotMoveFormat, localPath, folder);
            if (!moved.ok()) FND_LOG(moved.error().text);
            failOperation(moved.ok() ? failureOf(StorageFailureCause::Other, text) : fileFailure(moved.error(), text));
            return;
        }
        performSuccessSelector();
    });
}

void LocalStorageHelper::deleteBackupSession(std::optional<fnd::Date> sessionDate) {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        if (!haveSession(sessionDate)) return;
        const std::string folder = storageFolder();
        const std::string name = historyFileName(*sessionDate);
        const std::string history = fnd::joinPath(folder, name);
        if (fnd::fileExists(history)) {
            if (auto removed = fnd::removeFile(history); !removed.ok()) {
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
        if (auto removed = fnd::removeTree(sessionFolder); !removed.ok()) {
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
        std::string relative = sessionFolderName(sessionDate);
        if (subDirectory) relative = fnd::joinPath(relative, *subDirectory);
        relative = fnd::joinPath(relative, fileName);
        // The session's files are read where they lie on this disk: the fetched name shares the stored data.
        auto fetched = fetchToTemporaryFolder(relative, fnd::lastPathComponent(fileName), Handing::Linked);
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
