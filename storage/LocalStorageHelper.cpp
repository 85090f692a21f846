/*
 * Keeps backups in a folder on the device itself and registers that backend with the storage
 * engine registry. The load, upload, create and delete operations for a session run inside
 * runOperation(), clear the error text, and end in a success selector or in failOperation().
 * eraseAllData() and retrieveRestOfBackupHistory() call neither and leave only an error text on
 * failure. The history file names are shared through existingFiles():
 * loadMostRecentBackupSession() fills the list when there is none, and
 * retrieveRestOfBackupHistory() walks that list without filling it, so it has to come after. Files
 * are handed out as copies in the temporary folder.
 */
#include "storage/LocalStorageHelper.h"

#include "core/Mirrors.h"
#include "core/PreferenceKeys.h"
#include "core/StorageEngineRegistry.h"
#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/BackupHistoryReceiver.h"
#include "storage/LocalFiles.h"
#include "storage/StorageLayout.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace tessaly {

namespace {

constexpr char kCreatedLog[] = "LocalStorageHelper created!";
constexpr char kFoundFolderFormat[] = "Found <%@>!";
constexpr char kFolderCreatedFormat[] = "<%@> created!";
constexpr char kCouldNotCreateFormat[] = "Couldn't create <%@>!";
constexpr char kRemovedFormat[] = "Removed <%@>!";
constexpr char kCouldNotRemoveFormat[] = "Couldn't remove <%@>!";
constexpr char kNoFileFoundFormat[] = "No file found in <%@>!";
constexpr char kDoesNotExistFormat[] = "<%@> doesn't exist!";
constexpr char kCopyErrorFormat[] = "Error <%@> while copying file from <%@> to <%@>!";
constexpr char kBackupDataSizeFormat[] = "Backup data size: %.2fKb";
constexpr char kCreateErrorFormat[] = "Error <%@> while creating file!";
constexpr char kMovingFormat[] = "Moving %@ -> %@...";
constexpr char kCouldNotMoveFormat[] = "Couldn't move file from <%@> to <%@>!";
constexpr char kDeleteFileErrorFormat[] = "Error <%@> while deleting file @ <%@>!";
constexpr char kDeleteFolderErrorFormat[] = "Error <%@> while deleting FOLDER @ <%@>!";
constexpr char kShouldNotBeCalled[] = "####### SHOULDN'T BE CALLED #########";
constexpr char kInvalidNameFormat[] = "Invalid name <%@>";
constexpr char kNoSessionGiven[] = "No backup session given!";

std::mutex& sharedHelperLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<LocalStorageHelper>& sharedHelper() {
    static std::shared_ptr<LocalStorageHelper> helper;
    return helper;
}

// Looks at the entry itself without following a link, so a link whose target is gone still counts
// as existing.
bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Every entry of the folder's tree whose name ends with ".tessarc", by its path relative to the folder.
std::vector<std::string> findHistoryFiles(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator entries(folder, fs::directory_options::skip_permission_denied, ec);
    // An error ends the walk, and the names found up to then are still answered; a folder that
    // can't be opened gives an empty list.
    for (auto entry = entries; !ec && entry != fs::recursive_directory_iterator(); entry.increment(ec)) {
        if (isHistoryFileName(entry->path().filename().string())) {
            // The relative path keeps subfolders: "<folder>/old/x.tessarc" becomes
            // "old/x.tessarc", which the loads can join to the storage folder again.
            found.push_back(entry->path().lexically_relative(folder).string());
        }
    }
    return found;
}

std::string temporaryFolder() { return Supervisor::shared().temporaryDirectory(); }

} // namespace

std::shared_ptr<LocalStorageHelper> sharedLocalStorageHelper() {
    std::lock_guard guard(sharedHelperLock());
    return sharedHelper();
}

std::shared_ptr<LocalStorageHelper> LocalStorageHelper::createLocalStorageHelper() {
    auto helper = std::make_shared<LocalStorageHelper>();
    {
        // The lock covers just the assignment. The callback registered below takes the same lock
        // through sharedLocalStorageHelper(), and a std::mutex must not be locked twice by one
        // thread.
        std::lock_guard guard(sharedHelperLock());
        sharedHelper() = helper;
    }
    // The registry gets a function that looks the instance up at each call, so a helper created
    // later takes the place of this one there too.
    StorageEngineRegistry::shared().registerBackend(
        kStorageLocal,
        {.sharedInstance = [] { return std::shared_ptr<StorageHelperProtocol>(sharedLocalStorageHelper()); },
         .freeSpace = [](StorageHelperProtocol& engine) { return engine.freeSpace(); },
         .fileSizeUploadLimit = [](StorageHelperProtocol& engine) { return int64_t{engine.fileSizeUploadLimit()}; },
         .flushCache = [](StorageHelperProtocol& engine) { engine.flushCache(); },
         .unlink = {}});
    FND_LOG(kCreatedLog);
    return helper;
}

// Constructing the helper already touches the disk and, when the folder can't be made, may switch
// the selected storage.
LocalStorageHelper::LocalStorageHelper() { createStorageFolder(); }

LocalStorageHelper::~LocalStorageHelper() = default;

std::string LocalStorageHelper::storageFolder() {
    std::string folder = localStoragePath();
    // An empty configured path would turn the joins below into relative paths, so the default
    // under the variable data root stands in.
    if (folder.empty()) folder = fnd::format(kLocalStoragePathFormat, kVariableDataRoot);
    return folder;
}

void LocalStorageHelper::noteError(const std::string& text) {
    FND_LOG(text);
    setErrorMessage(text);
}

void LocalStorageHelper::failOperation(const std::string& text) {
    // The text is set before the failure selector runs, so it can already be read from there.
    noteError(text);
    performFailureSelector();
}

void LocalStorageHelper::createStorageFolder() {
    const std::string folder = storageFolder();
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        FND_LOG(fnd::format(kFoundFolderFormat, folder));
        return;
    }
    // Missing parent folders are made as well.
    fs::create_directories(folder, ec);
    if (!ec && fs::is_directory(folder, ec)) {
        FND_LOG(fnd::format(kFolderCreatedFormat, folder));
        return;
    }
    noteError(fnd::format(kCouldNotCreateFormat, folder));
    Supervisor& supervisor = Supervisor::shared();
    // Only a selected local storage is switched away; with another storage selected, the failure
    // stays a log line and an error text.
    if (supervisor.isStorageLocal()) supervisor.setStorageToAddressbook();
}

void LocalStorageHelper::eraseAllData() {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        const std::string folder = storageFolder();
        std::error_code ec;
        // A folder that is already missing is no error for remove_all(), so erasing twice goes
        // through.
        fs::remove_all(folder, ec);
        if (ec) {
            noteError(fnd::format(kCouldNotRemoveFormat, folder));
            return;
        }
        FND_LOG(fnd::format(kRemovedFormat, folder));
        // The names are forgotten only after the removal succeeded; when it fails, the list stays
        // as it was.
        setExistingFiles(std::nullopt);
        // The empty folder is made again at once, because uploadBackupHistory() writes into it
        // without creating it.
        createStorageFolder();
    });
}

double LocalStorageHelper::freeSpace() const { return Supervisor::shared().freeSpace(); }

void LocalStorageHelper::refreshFreeSpace() { Supervisor::shared().refreshFreeSpace(); }

// With the list gone, the next loadMostRecentBackupSession() searches the folder again.
void LocalStorageHelper::flushCache() { setExistingFiles(std::nullopt); }

// Answers the formatted error, or none on success. `copy` is set before anything is copied, so it
// holds the intended path after a failure too.
std::optional<std::string> LocalStorageHelper::copyToTemporaryFolder(const std::string& source,
                                                                     const std::string& name, std::string& copy) {
    const fs::path target = fs::path(temporaryFolder()) / name;
    copy = target.string();
    std::error_code ec;
    // `name` may contain folders, as in "old/x.tessarc", and the copy needs its parent to exist.
    // The result is not looked at here, since a missing parent makes the copy below fail with an
    // error of its own.
    fs::create_directories(target.parent_path(), ec);
    auto error = copyItemReplacing(source, copy);
    if (error) return fnd::format(kCopyErrorFormat, *error, source, copy);
    return std::nullopt;
}

void LocalStorageHelper::loadMostRecentBackupSession() {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        const fs::path folder = storageFolder();
        // An existing list is used without a look at the disk, until flushCache() or
        // eraseAllData() drops it.
        if (!existingFiles()) setExistingFiles(findHistoryFiles(folder));
        const std::vector<std::string> files = existingFiles().value_or(std::vector<std::string>{});
        if (files.empty()) {
            failOperation(fnd::format(kNoFileFoundFormat, folder.string()));
            return;
        }
        // The last name of the list is the one loaded; no file dates are compared here.
        const std::string source = (folder / files.back()).string();
        // The list can be older than the folder's contents, so a file removed since then is caught
        // here with a clear text.
        if (!entryExists(source)) {
            failOperation(fnd::format(kDoesNotExistFormat, source));
            return;
        }
        std::string copy;
        if (auto error = copyToTemporaryFolder(source, files.back(), copy)) {
            failOperation(*error);
            return;
        }
        performSuccessSelector();
    });
}

void LocalStorageHelper::retrieveRestOfBackupHistory() {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        const fs::path folder = storageFolder();
        // Taken once as a strong pointer, so the receiver can't go away halfway through the loop.
        const auto receiver = BackupHistoryReceiver::shared();
        for (const std::string& name : existingFiles().value_or(std::vector<std::string>{})) {
            const std::string source = (folder / name).string();
            if (!entryExists(source)) {
                noteError(fnd::format(kDoesNotExistFormat, source));
                // The first failure ends the loop. Files handed over before it stay merged, and
                // the notification after the operation is posted all the same.
                break;
            }
            std::string copy;
            if (auto error = copyToTemporaryFolder(source, name, copy)) {
                noteError(*error);
                break;
            }
            // The merge is asked for without a notification per file; the one posted at the end
            // stands for the whole list.
            if (receiver) receiver->processBackupData(receiver->retrieveBackupDataFromPath(copy), false);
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
        // A history file of the same name is replaced in one step, so uploading a session again
        // leaves one file for it.
        if (auto error = writeFileAtomically((fs::path(storageFolder()) / name).string(), historyText)) {
            failOperation(fnd::format(kCreateErrorFormat, *error));
            return;
        }
        // The name joins the list only once the file is in place, so a failed write leaves the
        // list unchanged.
        addExistingFile(name);
        performSuccessSelector();
    });
}

void LocalStorageHelper::createSessionFolder(fnd::Date sessionDate, const std::optional<std::string>& name) {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        // Checked before the join, because joining an absolute path with "/" drops the left side:
        // a name "/x" would give "/x" and not a folder below the session's.
        if (name && !isPlainRelativePath(*name)) {
            failOperation(fnd::format(kCreateErrorFormat, fnd::format(kInvalidNameFormat, *name)));
            return;
        }
        fs::path folder = fs::path(storageFolder()) / sessionFolderName(sessionDate);
        if (name) folder /= *name;
        std::error_code ec;
        // Folders that already exist are no error, so creating a session folder twice succeeds.
        // The session's own folder is made along with a named one inside it.
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder, ec)) {
            failOperation(fnd::format(kCreateErrorFormat, ec ? ec.message() : std::string("not a folder")));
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
        setErrorMessage(std::nullopt);
        if (!entryExists(localPath)) {
            failOperation(fnd::format(kDoesNotExistFormat, localPath));
            return;
        }
        if (directory && !isPlainRelativePath(*directory)) {
            failOperation(fnd::format(kInvalidNameFormat, *directory));
            return;
        }
        fs::path folder = fs::path(storageFolder()) / sessionFolderName(sessionDate);
        if (directory) folder /= *directory;
        FND_LOG(fnd::format(kMovingFormat, localPath, folder.string()));
        // A path with a trailing slash has an empty file name: "/a/DEBS/" would give no name for
        // the target. Going up to the parent path leaves "/a/DEBS", whose name is "DEBS".
        fs::path source = fs::path(localPath).lexically_normal();
        if (source.filename().empty()) source = source.parent_path();
        const fs::path target = folder / source.filename();
        // The item is moved, so after a success it is gone from `localPath`. The move does not
        // create the target's folder: createDirectoryDated() or createDirectoryForDate() has to
        // come first.
        auto error = moveItemReplacing(localPath, target.string());
        if (error || !entryExists(target)) {
            // The system's reason goes to the log alone; the error text names the two paths.
            if (error) FND_LOG(*error);
            failOperation(fnd::format(kCouldNotMoveFormat, localPath, folder.string()));
            return;
        }
        performSuccessSelector();
    });
}

void LocalStorageHelper::deleteBackupSession(std::optional<fnd::Date> sessionDate) {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        // A missing date fails the call before any path is built from it.
        if (!sessionDate) {
            failOperation(kNoSessionGiven);
            return;
        }
        const fs::path folder = storageFolder();
        const std::string name = historyFileName(*sessionDate);
        const fs::path history = folder / name;
        std::error_code ec;
        // The history file goes first, and if that fails the session folder is left untouched. If
        // the folder fails afterwards, the history file is already gone; a repeated call logs that
        // and goes on to the folder.
        if (entryExists(history)) {
            fs::remove(history, ec);
            if (ec) {
                failOperation(fnd::format(kDeleteFileErrorFormat, ec.message(), history.string()));
                return;
            }
        } else {
            // Nothing to remove there; the session folder still goes.
            FND_LOG(fnd::format(kDoesNotExistFormat, history.string()));
        }
        // Reached when the file was removed and when it was missing already, so a stale name
        // leaves the list in both cases.
        removeExistingFile(name);
        const fs::path sessionFolder = folder / sessionFolderName(*sessionDate);
        // A session without a folder gives no error here, and the deletion still counts as a
        // success.
        fs::remove_all(sessionFolder, ec);
        if (ec) {
            failOperation(fnd::format(kDeleteFolderErrorFormat, ec.message(), sessionFolder.string()));
            return;
        }
        performSuccessSelector();
    });
}

void LocalStorageHelper::loadFile(const std::string& fileName, fnd::Date sessionDate,
                                  const std::optional<std::string>& subDirectory) {
    runOperation([&] {
        setErrorMessage(std::nullopt);
        // Both names are checked before either is joined to the path; an absent subdirectory comes
        // as a null pointer and is skipped.
        for (const auto* name : {&fileName, subDirectory ? &*subDirectory : nullptr}) {
            if (name && !isPlainRelativePath(*name)) {
                failOperation(fnd::format(kInvalidNameFormat, *name));
                return;
            }
        }
        fs::path source = fs::path(storageFolder()) / sessionFolderName(sessionDate);
        if (subDirectory) source /= *subDirectory;
        source /= fileName;
        if (!entryExists(source)) {
            failOperation(fnd::format(kDoesNotExistFormat, source.string()));
            return;
        }
        std::string copy;
        // Only the last part of the name is used for the copy: "a/b.deb" arrives as "b.deb"
        // directly in the temporary folder, replacing an earlier copy of that name.
        if (auto error = copyToTemporaryFolder(source.string(), fs::path(fileName).filename().string(), copy)) {
            failOperation(*error);
            return;
        }
        // The receiver gets the path of the copy, so the stored file stays where it is whatever is
        // done with that one.
        sendSuccessSelector(copy);
    });
}

// The device operations below end here: they fail with a fixed text and leave the disk alone,
// whatever arguments they were given.
void LocalStorageHelper::refuseDeviceOperation() {
    runOperation([&] { failOperation(kShouldNotBeCalled); });
}

void LocalStorageHelper::moveFromPath(const std::string&, const std::string&) { refuseDeviceOperation(); }

void LocalStorageHelper::deleteBackupForDeviceId(const std::string&) { refuseDeviceOperation(); }

void LocalStorageHelper::loadBackupDetailsForDevice(const std::string&) { refuseDeviceOperation(); }

void LocalStorageHelper::loadAvailableDeviceBackups() { refuseDeviceOperation(); }

} // namespace tessaly
