// The Box backend's operations of the storage interface.
#include "storage/box/BoxHelper.h"

#include "fnd/threads/MainQueue.h"

#include "contracts/BackupHistoryReceiver.h"
#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/CloudBackendSupport.h"
#include "storage/DeviceFolderName.h"
#include "storage/StorageLayout.h"
#include "storage/web/HistoryUpload.h"
#include "storage/web/WebTexts.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kLatestFormat[] = "Latest backup data in <%@>";
// Logged and not reported as a failure: deletion counts a missing session folder as done, and
// preloading simply leaves nothing prefetched.
constexpr char kNoFolderFormat[] = "Couldn't find backup data FOLDER with name <%@>";
constexpr char kNoDeviceFolderFormat[] = "Couldn't device FOLDER data for <%@>";
constexpr char kNoDeviceFolder[] = "This device's folder on Box is not set up";

} // namespace

// Both waits come before the locks, so no lock is held while set-up or an account read finishes. A
// return inside a body leaves just that lambda. The client's lock is then released before the
// operation lock, the reverse of the order in which they were taken.
void BoxHelper::runBoxOperation(const std::function<void()>& body) {
    client()->waitForSetUp();
    accountReads_.waitUntilIdle();
    // The bodies capture the caller's arguments and locals by reference, so they must have run to
    // their end before this returns. Handing one to another thread without waiting would leave
    // those references dangling.
    runOperation([&] {
        auto held = client()->lock();
        body();
    });
}

// An absent list means "not listed yet", which differs from an empty list, "listed and nothing
// there". Setting it absent makes loadMostRecentBackupSession ask the service again, and clearing
// the flag lets retrieveRestOfBackupHistory walk the files again.
void BoxHelper::forgetDeviceFolder() {
    client()->forgetDeviceFolder();
    setExistingFiles(std::nullopt);
    fBackupHistoryLoaded_ = false;
}

// The client looks up the first component, and each further one costs a listing of the folder
// above it. For "S/DEBS/x.deb" it finds folder S, lists S for a folder DEBS, then lists DEBS for
// x.deb. A failed listing returns at once as a failure, so an empty id does mean that the item was
// not found.
BoxOutcome<std::optional<std::string>> BoxHelper::resolve(const std::string& relativePath, bool asFolder) {
    const size_t slash = relativePath.find('/');
    if (slash == std::string::npos) return client()->idWithName(relativePath, asFolder);
    const std::string below = relativePath.substr(slash + 1);
    FND_TRY_ASSIGN(std::optional<std::string> current, client()->idWithName(relativePath.substr(0, slash), true));
    size_t start = 0;
    while (current) {
        const size_t next = below.find('/', start);
        // Without a further slash the count stays npos and substr takes the rest. With
        // "DEBS/x.deb" the first pass has start 0 and next 4, giving "DEBS"; the second starts at
        // 5 and gives "x.deb".
        const std::string component = below.substr(start, next == std::string::npos ? next : next - start);
        const bool last = next == std::string::npos;
        FND_TRY_ASSIGN(const auto items, client()->folderItems(*current));
        std::optional<std::string> found;
        for (const BoxItem& item : items) {
            // Components on the way must be folders, and only the last one follows asFolder, so a
            // file that shares a folder's name is passed over. Names match without regard to case;
            // if several items match, the last one listed wins.
            if (item.isFolder == (last ? asFolder : true) && fnd::textEquals(item.name, component, fnd::CaseInsensitive)) {
                found = item.id;
            }
        }
        // This return must come before start moves on: for the last component next is npos, and
        // next + 1 would wrap to 0 and begin the path again.
        if (last) return found;
        current = found;
        start = next + 1;
    }
    return std::optional<std::string>();
}

void BoxHelper::flushCache() {
    // The screens flush on the main thread, where nothing may wait for the service: the folders are read again by
    // the set-up's worker, which every later operation waits for.
    // The history is listed anew, and may hold other sessions now (another device's folder renamed to this one's).
    fBackupHistoryLoaded_ = false;
    if (fnd::MainQueue::isMainThread()) {
        setExistingFiles(std::nullopt);
        client()->flushCacheInBackground();
        return;
    }
    // The set-up is waited for outside the operation lock, in the same order as in
    // runBoxOperation.
    client()->waitForSetUp();
    runOperation([&] {
        client()->flushCache();
        setExistingFiles(std::nullopt);
    });
}

void BoxHelper::loadAvailableDeviceBackups() {
    runBoxOperation([&] {
        auto devices = client()->availableDeviceBackups();
        // On a failure the device list held so far is left as it was, since it is replaced only
        // after a good listing.
        if (!devices.ok()) return fail(devices.error());
        setAvailableDeviceBackups(std::move(devices).value());
        performSuccessSelector();
    });
}

void BoxHelper::loadBackupDetailsForDevice(const std::string& deviceName) {
    runBoxOperation([&] {
        // A listing that failed says nothing of what the folder holds: it is a failure, never an empty folder.
        const auto id = client()->folderIdForDevice(deviceName);
        // The lookup has three outcomes: a request that failed, a good answer without such a
        // folder, and an id. The first two are reported differently, so the caller can tell a
        // missing device from a service that did not answer.
        if (!id.ok()) return fail(id.error());
        if (!id.value()) return fail(boxNotFound(fnd::format(kDeviceDataNotFoundFormat, deviceName)));
        auto names = client()->getDeviceBackupData(*id.value());
        if (!names.ok()) return fail(names.error());
        sendSuccessSelector(StorageResult::ofFileNames(std::move(names).value()));
    });
}

void BoxHelper::loadFile(const std::string& fileName, fnd::Date sessionDate,
                         const std::optional<std::string>& subDirectory) {
    runBoxOperation([&] {
        if (!startWithPlainPaths({fileName, subDirectory})) return;
        // With subDirectory "DEBS" and fileName "x.deb" this gives "DEBS/x.deb", and the session
        // folder's name goes in front for the lookup. The not-found text uses the shorter form.
        const std::string below = subDirectory ? *subDirectory + "/" + fileName : fileName;
        const std::string relative = sessionFolderName(sessionDate) + "/" + below;
        // The tree prefetched for a restore answers without listing.
        auto id = client()->prefetchedId(relative, false);
        if (!id) {
            // A listing that failed says nothing of the file: its failure is the answer, not a file gone.
            const auto resolved = resolve(relative, false);
            if (!resolved.ok()) return fail(resolved.error());
            id = resolved.value();
        }
        if (!id) return fail(boxNotFound(fnd::format(kBackupFileNotFoundFormat, below)));
        // fileName may itself hold folders, so the local copy takes just its last component:
        // "a/b.txt" is stored under the name "b.txt".
        const std::string local = cloudTemporaryPath(fnd::lastPathComponent(fileName));
        const auto fetched = client()->downloadFileData(*id, local);
        if (!fetched.ok()) return fail(fetched.error());
        sendSuccessSelector(StorageResult::ofPath(local));
    });
}

BoxOutcome<void> BoxHelper::foldersSetUp() {
    // A set-up that a refusal or a cancel cut short is tried again here, not kept as the answer of every load.
    if (!client()->foldersListed() && !Supervisor::sharedSupervisor().isCanceled()) {
        FND_TRY(client()->initializeBaseFolders());
    }
    // Asked again after the retry, because a cancelled run skips it and arrives here with the
    // folders still unlisted. That case ends as not found too.
    if (!client()->foldersListed()) return fnd::failure(boxNotFound(kNoDeviceFolder));
    return {};
}

void BoxHelper::loadDefaultBackupDetails() {
    runBoxOperation([&] {
        if (const auto setUp = foldersSetUp(); !setUp.ok()) return fail(setUp.error());
        // A listing that failed says nothing of what is there: the list held stays.
        auto files = client()->existingFiles();
        if (!files.ok()) return fail(files.error());
        setExistingFiles(std::move(files).value());
        performSuccessSelector();
    });
}

void BoxHelper::loadMostRecentBackupSession() {
    runBoxOperation([&] {
        if (const auto setUp = foldersSetUp(); !setUp.ok()) return fail(setUp.error());
        // A list already held is used as it is, even an empty one; loadDefaultBackupDetails is the
        // call that lists anew each time.
        if (!existingFiles()) {
            auto files = client()->existingFiles();
            if (!files.ok()) return fail(files.error());
            setExistingFiles(std::move(files).value());
            auto devices = client()->availableDeviceBackups();
            // A failure here is passed over on purpose: the latest session can be found without
            // the device list, which keeps its former content.
            if (devices.ok()) setAvailableDeviceBackups(std::move(devices).value());
        }
        const auto files = existingFiles().value_or(std::vector<std::string>{});
        logHistoryFileNames(files);
        if (files.empty()) {
            const std::string text = fnd::format(kNoHistoryFormat, Supervisor::sharedSupervisor().deviceName());
            return fail(StorageFailure::of(StorageFailureCause::NotFound, text));
        }
        // The last name is taken as the newest session, so the list must be kept with the oldest
        // first. Another order would restore the wrong session without an error.
        const auto id = client()->idWithName(files.back(), false);
        if (!id.ok()) return fail(id.error());
        if (!id.value()) return fail(boxNotFound(fnd::format(kBackupFileNotFoundFormat, files.back())));
        FND_LOG(fnd::format(kLatestFormat, files.back()));
        const auto fetched = client()->downloadFileData(*id.value(), cloudTemporaryPath(files.back()));
        if (!fetched.ok()) return fail(fetched.error());
        // Success carries no path here, unlike in loadFile: the file lies at the temporary path
        // made from the last name in the list.
        performSuccessSelector();
    });
}

void BoxHelper::retrieveRestOfBackupHistory() {
    runBoxOperation([&] {
        // This leaves only the lambda, so the progress view is still hidden and the notification
        // still posted when there was nothing to do.
        if (fBackupHistoryLoaded_) return;
        // A copy: the data manager's lock comes before a list's, so the list is not held while it merges.
        const auto files = existingFiles().value_or(std::vector<std::string>{});
        const auto receiver = Supervisor::sharedSupervisor().historyReceiver();
        // Listed once, when a session is to be fetched at all.
        std::optional<BoxOutcome<std::vector<BoxItem>>> items;
        bool whole = true;
        for (const std::string& name : files) {
            if (Supervisor::sharedSupervisor().isCanceled()) {
                whole = false;
                break;
            }
            const auto date = sessionDateFromHistoryFileName(name);
            // Skipped before anything is requested: names that give no session date, and sessions
            // the receiver already has. If that covers the whole list, the folder is not listed at
            // all.
            if (!date || (receiver && receiver->hasBackupSessionDatedOn(*date))) continue;
            if (!items) items = client()->deviceFolderItems();
            // The walk stops here because every later name would need the same listing.
            if (!items->ok()) {
                whole = false;
                break;
            }
            const auto id = BoxWrapper::idWithName(items->value(), name, false);
            if (!id) {
                FND_LOG(fnd::format(kBackupFileNotFoundFormat, name));
                // A file the service no longer lists leaves the walk whole, as another try would
                // not find it either.
                continue;
            }
            const std::string local = cloudTemporaryPath(name);
            // One failed download does not stop the others. With files A, B and C and a failure on
            // B, C is still fetched, but the walk does not count as whole, so the next call tries
            // B again.
            if (!client()->downloadFileData(*id, local).ok()) {
                whole = false;
                continue;
            }
            if (receiver) receiver->processBackupData(receiver->retrieveBackupDataFromPath(local), false);
        }
        // Only a walk that fetched every session counts: one that a cancel or a failed request cut short is taken
        // up again by the next call, which skips what the data manager has by then.
        if (whole) fBackupHistoryLoaded_ = true;
    });
    // Done after the locks are released and however the walk ended, so observers of the
    // notification do not run under them and the screens are not left waiting after a cancel or
    // failure.
    hideProgress();
    fnd::NotificationCenter::shared().post(kBackupHistoryLoadedNotification);
}

void BoxHelper::createDirectoryDated(fnd::Date sessionDate) {
    runBoxOperation([&] {
        const std::string name = sessionFolderName(sessionDate);
        const auto id = client()->createFolder(name, std::nullopt);
        if (!id.ok()) return fail(id.error());
        // createDirectoryForDate and uploadFile find the session folder through this entry, so
        // this operation has to succeed before either can store into the session.
        internalFolders_[name] = id.value();
        performSuccessSelector();
    });
}

void BoxHelper::createDirectoryForDate(const std::string& name, fnd::Date sessionDate) {
    runBoxOperation([&] {
        if (!startWithPlainComponents({name})) return;
        const std::string session = sessionFolderName(sessionDate);
        const auto parent = internalFolders_.find(session);
        if (parent == internalFolders_.end()) {
            return fail(boxNotFound(fnd::format(kSessionDirectoryNotFoundFormat, session)));
        }
        const auto id = client()->createFolder(name, parent->second);
        if (!id.ok()) return fail(id.error());
        // Keyed by the bare name, without the session: after a session S and its sub-folder DEBS
        // the map holds "S" and "DEBS". This works for one run at a time, and uploadBackupHistory
        // empties the map at its end.
        internalFolders_[name] = id.value();
        performSuccessSelector();
    });
}

void BoxHelper::deleteBackupSession(std::optional<fnd::Date> sessionDate) {
    runBoxOperation([&] {
        // The date is dereferenced right below, which relies on this check turning an absent one
        // away.
        if (!haveSession(sessionDate)) return;
        const std::string folder = sessionFolderName(*sessionDate);
        const std::string history = historyFileName(*sessionDate);
        // One listing for both: one that fails says nothing of what is there, and is no success.
        const auto listed = client()->deviceFolderItems();
        if (!listed.ok()) return fail(listed.error());
        const auto& items = listed.value();
        // The history file is stored last, so a failed or killed backup left its folder without one: the folder
        // goes all the same.
        if (const auto file = BoxWrapper::idWithName(items, history, false)) {
            const auto deleted = client()->deleteWithId(*file, false);
            if (!deleted.ok()) return fail(deleted.error());
        } else {
            FND_LOG(fnd::format(kBackupFileNotFoundFormat, history));
        }
        // Dropped from the list even when the service had no such file, and before the folder
        // goes. If the folder's deletion then fails, a second call still finds the folder by name
        // and can finish the work.
        removeExistingFile(history);
        const auto folderId = BoxWrapper::idWithName(items, folder, true);
        if (!folderId) {
            FND_LOG(fnd::format(kNoFolderFormat, folder));
            // Nothing left to delete is a success, so repeating a deletion does no harm.
            return performSuccessSelector();
        }
        const auto deleted = client()->deleteWithId(*folderId, true);
        if (!deleted.ok()) return fail(deleted.error());
        performSuccessSelector();
    });
}

void BoxHelper::deleteBackupForDeviceId(const std::string& deviceName) {
    runBoxOperation([&] {
        const auto id = client()->folderIdForDevice(deviceName);
        if (!id.ok()) return fail(id.error());
        if (!id.value()) return fail(boxNotFound(fnd::format(kNoDeviceFolderFormat, deviceName)));
        const auto deleted = client()->deleteWithId(*id.value(), true);
        if (!deleted.ok()) return fail(deleted.error());
        // Done for whichever device was named, without comparing it with this one; the cost is at
        // most one extra listing.
        forgetDeviceFolder();
        renameListedDevice(deviceName, std::nullopt);
        performSuccessSelector();
    });
}

void BoxHelper::moveFromPath(const std::string& deviceName, const std::string& newName) {
    runBoxOperation([&] {
        const std::string newFolderName = deviceFolderName(newName);
        // The check is made on the derived folder name, the one the service will get, and before
        // any request.
        if (!startWithPlainComponents({newFolderName})) return;
        const auto id = client()->folderIdForDevice(deviceName);
        if (!id.ok()) return fail(id.error());
        if (!id.value()) return fail(boxNotFound(fnd::format(kNoDeviceFolderFormat, deviceName)));
        const auto renamed = client()->rename(*id.value(), newFolderName);
        if (!renamed.ok()) return fail(renamed.error());
        // This device's folder may have gone by another name, or another device's come by this device's.
        forgetDeviceFolder();
        // The device list takes the plain new name, while the folder on the service carries the
        // one derived by deviceFolderName.
        renameListedDevice(deviceName, newName);
        performSuccessSelector();
    });
}

// The two levels of the result mean different things. An empty outer value says that the failure
// is already reported and the caller must just return; an empty inner one says that no device
// folder exists yet and the upload may go on.
std::optional<std::optional<std::string>> BoxHelper::listedRunFolder(const std::optional<std::string>& sessionId) {
    const auto device = client()->rootDirectoryData();
    if (!device && !sessionId) return std::optional<std::string>();
    const auto listed = client()->folderIdForDevice(Supervisor::sharedSupervisor().deviceName());
    if (!listed.ok()) {
        fail(listed.error());
        return std::nullopt;
    }
    const auto changed = [&](const std::string& folder) -> std::optional<std::optional<std::string>> {
        // Forgotten before the failure is reported, so the next operation reads the folder again
        // instead of meeting the same stale record.
        forgetDeviceFolder();
        fail(deviceFolderChanged(folder));
        return std::nullopt;
    };
    // Also true when the service lists no folder under this name, as an empty optional differs
    // from any id. A session made without a recorded device folder ends here too, with an empty id
    // in the text.
    if (!device || listed.value() != device->id) return changed(device ? device->id : std::string());
    if (sessionId) {
        const auto items = client()->deviceFolderItems();
        if (!items.ok()) {
            fail(items.error());
            return std::nullopt;
        }
        const bool holdsSession = std::any_of(items.value().begin(), items.value().end(), [&](const BoxItem& item) {
            // Compared by id and not by name: a folder made later under the same name does not
            // hold what this run stored.
            return item.isFolder && item.id == *sessionId;
        });
        if (!holdsSession) return changed(*sessionId);
    }
    return std::optional<std::string>(device->id);
}

void BoxHelper::uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) {
    runBoxOperation([&] {
        // Emptied before anything can fail, so the run ends here whatever the outcome. Later
        // uploads need createDirectoryDated again, and a repeated call has no session id left, so
        // it checks only the device folder.
        const auto made = std::exchange(internalFolders_, {});
        const auto session = made.find(sessionFolderName(sessionDate));
        const auto device = listedRunFolder(session == made.end() ? std::nullopt : std::optional(session->second));
        if (!device) return;
        const auto local = writeHistoryFileForUpload(historyText, sessionDate);
        if (!local.ok()) return fail(StorageFailure::of(StorageFailureCause::Other, local.error()));
        // The inner value may be empty here, when the run has made no folder. The result is looked
        // at only after the local copy is removed, so that copy goes on failure as well.
        const auto stored = client()->uploadFile(local.value(), *device);
        (void)fnd::removeFile(local.value());
        if (!stored.ok()) return fail(stored.error());
        // Added only once the file is stored, so the list does not offer a session whose history
        // never arrived.
        addExistingFile(historyFileName(sessionDate));
        performSuccessSelector();
    });
}

void BoxHelper::uploadFile(const std::string& localPath, fnd::Date sessionDate,
                           const std::optional<std::string>& directory) {
    runBoxOperation([&] {
        if (!startWithPlainComponents({directory})) return;
        if (!haveLocalFile(localPath)) return;
        // A given directory is the whole key and the date then plays no part: "DEBS" looks up
        // "DEBS", and no directory looks up the session folder's name. Either must have been
        // created in this run.
        const std::string key = directory.value_or(sessionFolderName(sessionDate));
        const auto folder = internalFolders_.find(key);
        if (folder == internalFolders_.end()) {
            return fail(boxNotFound(fnd::format(kSessionDirectoryNotFoundFormat, key)));
        }
        const auto stored = client()->uploadFile(localPath, folder->second);
        if (!stored.ok()) return fail(stored.error());
        performSuccessSelector();
    });
}

void BoxHelper::preloadFileRefUsingDate(fnd::Date sessionDate) {
    runBoxOperation([&] {
        const std::string name = sessionFolderName(sessionDate);
        const auto id = client()->idWithName(name, true);
        // Failures here are logged and not reported, because the prefetch only saves listings:
        // without it loadFile finds each file through resolve.
        if (!id.ok()) return FND_LOG(id.error().logText);
        if (!id.value()) return FND_LOG(fnd::format(kNoFolderFormat, name));
        client()->prefetchFileAndFolderIds(*id.value());
    });
}

} // namespace tessaly
