// The OneDrive backend's operations of the storage interface.
#include "storage/onedrive/SkyDriveHelper.h"

#include "contracts/BackupHistoryReceiver.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/CloudBackendSupport.h"
#include "storage/DeviceFolderName.h"
#include "storage/StorageLayout.h"
#include "storage/web/HistoryUpload.h"
#include "storage/web/WebTexts.h"

#include <algorithm>

namespace tessaly {

namespace {

// What the program looked for on the storage and did not find there.
StorageFailure notFound(const std::string& what) {
    return StorageFailure::of(StorageFailureCause::NotFound,
                              fnd::localizedFormat("STORAGE_ITEM_NOT_FOUND", kSkyDriveServiceName),
                              fnd::format(kCantFindFormat, what));
}

} // namespace

void SkyDriveHelper::runSkyDriveOperation(const std::function<void()>& body) {
    // A refresh in flight rereads the folders: operations come after it. Never waited for on the main thread,
    // where the operation is refused at once.
    if (!fnd::MainQueue::isMainThread()) client()->waitForTokenWork();
    runOperation(body);
}

// The id decides once the client knows this device's folder; the name decides also before it has
// been found. A caller that has just a name to test passes an empty item, as moveFromPath() does
// for the new name.
bool SkyDriveHelper::isOwnDeviceFolder(const RemoteItem& folder, const std::string& folderName) const {
    const auto root = client()->rootDirectoryData();
    return (root && fnd::textEquals(root->id, folder.id, fnd::CaseInsensitive)) ||
           fnd::textEquals(folderName, deviceFolderName(Supervisor::sharedSupervisor().deviceName()),
                           fnd::CaseInsensitive);
}

// Asks the service once and answers from devices_ until devicesRead_ is cleared. The lock is not
// held during the request. A failed request leaves both as they were, so the next call asks again.
SkyDriveHelper::Outcome<void> SkyDriveHelper::readDeviceFolders() {
    {
        std::lock_guard guard(devicesLock_);
        if (devicesRead_) return {};
    }
    FND_TRY_ASSIGN(const auto listed, client()->loadAvailableDeviceBackups());
    std::vector<RemoteItem> folders;
    std::vector<std::string> names;
    for (const RemoteItem& item : listed) {
        // A name from the service joins our paths only as one plain component.
        if (!item.isFolder || !dev::isPlainPathComponent(item.name)) continue;
        folders.push_back(item);
        names.push_back(deviceNameOfFolder(item.name));
    }
    {
        std::lock_guard guard(devicesLock_);
        devices_ = std::move(folders);
        devicesRead_ = true;
    }
    setAvailableDeviceBackups(std::move(names));
    return {};
}

SkyDriveHelper::Outcome<void> SkyDriveHelper::listDeviceFolder() {
    FND_TRY_ASSIGN(const auto listed, withMade(std::nullopt, client()->loadDefaultBackupDetails()));
    std::vector<std::string> names;
    for (const RemoteItem& item : listed) {
        const std::string name = item.isFolder ? item.name : nameWithoutUploadSuffix(item.name);
        if (!dev::isPlainPathComponent(name)) continue;
        record(name, item);
        if (!item.isFolder && isHistoryFileName(name)) names.push_back(name);
    }
    // Order matters: loadMostRecentBackupSession() takes the last name as the most recent session,
    // and unique() drops only equal neighbours. Doubles can arise, as "a.pdf" and "a.PDF" are both
    // read back as "a".
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    setExistingFiles(std::move(names));
    return {};
}

// Asks the service and not the records, because the question is whether they still hold. It runs
// before the history file is written: that file is what makes a session appear in the list, so it
// must not land in a folder without the session's data. Folders are matched by id, so a new folder
// that took over the name does not pass.
SkyDriveHelper::Outcome<void> SkyDriveHelper::holdsRunsSession(const std::string& sessionFolder) {
    const auto device = client()->rootDirectoryData();
    const auto session = findFolderDataForName(sessionFolder);
    const auto changed = [&](const RemoteItem& folder) -> Outcome<void> {
        forgetDeviceFolder();
        return fnd::failure(deviceFolderChanged(folder.id));
    };
    // Nothing stored by this run yet: the history file makes this device's folder.
    if (!device) return session ? changed(*session) : Outcome<void>();
    // Read straight from the service: readDeviceFolders() may answer with a list from before the
    // folder was renamed.
    FND_TRY_ASSIGN(const auto devices, client()->loadAvailableDeviceBackups());
    const std::string name = deviceFolderName(Supervisor::sharedSupervisor().deviceName());
    if (std::none_of(devices.begin(), devices.end(), [&](const RemoteItem& folder) {
            // Both must fit. The id alone would accept this device's folder after it was renamed,
            // the name alone a different folder that now bears the name.
            return folder.id == device->id && fnd::textEquals(folder.name, name, fnd::CaseInsensitive);
        })) {
        return changed(*device);
    }
    if (!session) return {};
    // Listed without withMade(): that would add the very folder asked about from this backend's
    // own memory, and the check would pass with nothing there.
    FND_TRY_ASSIGN(const auto entries, client()->loadFileListFrom(device));
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const RemoteItem& entry) { return entry.isFolder && entry.id == session->id; })) {
        return changed(*session);
    }
    return {};
}

// Goes two levels deep: the session's entries, then the entries of each of its sub-folders, with
// one request per folder. A failed request ends it with the failure; what was recorded up to then
// stays recorded.
SkyDriveHelper::Outcome<void> SkyDriveHelper::preloadSession(const std::string& sessionFolder) {
    auto folder = findFolderDataForName(sessionFolder);
    if (!folder) {
        // Not recorded yet: the device's folder is listed once, and a session still missing after
        // that is reported as not found.
        FND_TRY(listDeviceFolder());
        folder = findFolderDataForName(sessionFolder);
    }
    if (!folder) return fnd::failure(notFound(sessionFolder));
    FND_TRY_ASSIGN(const auto entries, withMade(sessionFolder, client()->loadFileListFrom(folder)));
    for (const RemoteItem& entry : entries) {
        const std::string name = entry.isFolder ? entry.name : nameWithoutUploadSuffix(entry.name);
        if (!dev::isPlainPathComponent(name)) continue;
        // The path carries the name as the program knows it: "a.jpg.pdf" in session folder "S" is
        // recorded as "S/a.jpg", and in its sub-folder "T" as "S/T/a.jpg", the form loadFile()
        // looks up.
        const std::string path = sessionFolder + "/" + name;
        record(path, entry);
        if (!entry.isFolder) continue;
        FND_TRY_ASSIGN(const auto inner, withMade(path, client()->loadFileListFrom(entry)));
        for (const RemoteItem& file : inner) {
            const std::string innerName = file.isFolder ? file.name : nameWithoutUploadSuffix(file.name);
            if (dev::isPlainPathComponent(innerName)) record(path + "/" + innerName, file);
        }
    }
    return {};
}

// Tries the cheapest source first: the record, then a listing of the parent, then making the
// folder. So calling it again for a folder that exists succeeds with that folder.
SkyDriveHelper::Outcome<RemoteItem> SkyDriveHelper::folderIn(const std::optional<std::string>& parentPath,
                                                             const std::optional<RemoteItem>& parent,
                                                             const std::string& name) {
    const std::string path = joinedRemotePath(parentPath, name);
    if (auto known = findFolderDataForName(path)) return *known;
    // Made before (by an earlier run or another try): the service refuses a second folder of the name.
    FND_TRY_ASSIGN(const auto entries,
                   withMade(parentPath, client()->loadFileListFrom(parent ? parent : client()->rootDirectoryData())));
    for (const RemoteItem& entry : entries) {
        if (entry.isFolder && fnd::textEquals(entry.name, name, fnd::CaseInsensitive)) {
            // Recorded under the path that was asked for, so that a later lookup by the same name
            // finds it even where the service spells it in another case.
            record(path, entry);
            return entry;
        }
    }
    FND_TRY_ASSIGN(auto made, client()->createFolder(name, parent));
    // recordMade() builds the path from this name, so it is set to the asked one, the one later
    // lookups use.
    made.name = name;
    recordMade(parentPath, made);
    return made;
}

void SkyDriveHelper::loadAvailableDeviceBackups() {
    runSkyDriveOperation([&] {
        setErrorMessage(std::nullopt);
        // Read afresh: this device's folder may have been made (or another device's renamed) since the last look.
        {
            std::lock_guard guard(devicesLock_);
            devicesRead_ = false;
        }
        const auto listed = readDeviceFolders();
        // Posted after a failure too: a listener learns that the reading has ended, not that it
        // worked.
        fnd::MainQueue::async([] { fnd::NotificationCenter::shared().post(kAllDeviceDataAvailableNotification); });
        if (!listed.ok()) return fail(listed.error());
        performSuccessSelector();
    });
}

void SkyDriveHelper::loadDefaultBackupDetails() {
    runSkyDriveOperation([&] {
        setErrorMessage(std::nullopt);
        // Lists again even when a list is held, unlike loadMostRecentBackupSession(), so that
        // existingFiles() is renewed.
        if (const auto listed = listDeviceFolder(); !listed.ok()) return fail(listed.error());
        performSuccessSelector();
    });
}

void SkyDriveHelper::loadBackupDetailsForDevice(const std::string& deviceName) {
    runSkyDriveOperation([&] {
        setErrorMessage(std::nullopt);
        if (const auto read = readDeviceFolders(); !read.ok()) return fail(read.error());
        const auto folder = deviceFolder(deviceName);
        if (!folder) return fail(notFound(deviceName));
        // This device's own folder holds what this backend stored there, listed yet or not.
        const auto root = client()->rootDirectoryData();
        const bool own = root && fnd::textEquals(root->id, folder->id, fnd::CaseInsensitive);
        // These entries are neither recorded nor kept in existingFiles(): both describe this
        // device's folder, and another phone's files in them would be taken for its own. The names
        // go out with the result alone.
        auto entries = client()->loadFileListFrom(folder);
        if (own) entries = withMade(std::nullopt, std::move(entries));
        if (!entries.ok()) return fail(entries.error());
        std::vector<std::string> names;
        for (const RemoteItem& entry : entries.value()) {
            const std::string name = nameWithoutUploadSuffix(entry.name);
            if (!entry.isFolder && isHistoryFileName(name) && dev::isPlainPathComponent(name)) {
                insertHistoryFileName(names, name);
            }
        }
        sendSuccessSelector(StorageResult::ofFileNames(std::move(names)));
    });
}

void SkyDriveHelper::loadMostRecentBackupSession() {
    runSkyDriveOperation([&] {
        setErrorMessage(std::nullopt);
        // The device folders, read once a flush: the main screen offers other devices' backups from them.
        if (const auto read = readDeviceFolders(); !read.ok()) return fail(read.error());
        if (!existingFiles()) {
            if (const auto listed = listDeviceFolder(); !listed.ok()) return fail(listed.error());
        }
        const auto files = existingFiles().value_or(std::vector<std::string>{});
        // A listing that worked but found no history ends as a failure too, with a text naming the
        // device, so that a success means a file was fetched.
        if (files.empty()) {
            const std::string text = fnd::format(kNoHistoryFormat, Supervisor::sharedSupervisor().deviceName());
            return fail(StorageFailure::of(StorageFailureCause::NotFound, text));
        }
        const auto file = findFileDataForName(files.back());
        if (!file) return fail(notFound(files.back()));
        const auto fetched = client()->downloadFileData(*file, cloudTemporaryPath(files.back()));
        if (!fetched.ok()) return fail(fetched.error());
        performSuccessSelector();
    });
}

void SkyDriveHelper::retrieveRestOfBackupHistory() {
    runSkyDriveOperation([&] {
        // A listing that fails is not reported: the list is then taken as empty, the loop does
        // nothing, and the notification below is still posted.
        if (!existingFiles()) (void)listDeviceFolder();
        // A copy: the data manager's lock comes before a list's, so the list is not held while it merges.
        const auto files = existingFiles().value_or(std::vector<std::string>{});
        const auto receiver = Supervisor::sharedSupervisor().historyReceiver();
        for (const std::string& name : files) {
            if (Supervisor::sharedSupervisor().isCanceled()) break;
            const auto date = sessionDateFromHistoryFileName(name);
            // A name that gives no date is skipped, and so is a session the receiver holds
            // already, which spares its download.
            if (!date || (receiver && receiver->hasBackupSessionDatedOn(*date))) continue;
            const auto file = findFileDataForName(name);
            const std::string local = cloudTemporaryPath(name);
            if (!file || !client()->downloadFileData(*file, local).ok()) {
                // One file that cannot be fetched is logged and passed over; the rest of the
                // history still loads.
                FND_LOG(fnd::format(kNotRetrievedFormat, name));
                continue;
            }
            if (receiver) receiver->processBackupData(receiver->retrieveBackupDataFromPath(local), false);
        }
    });
    // Reached however the loop ended, by a cancel, a failed listing or the last file, so the
    // progress view does not stay up.
    hideProgress();
    fnd::NotificationCenter::shared().post(kBackupHistoryLoadedNotification);
}

void SkyDriveHelper::uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) {
    runSkyDriveOperation([&] {
        setErrorMessage(std::nullopt);
        const std::string name = historyFileName(sessionDate);
        // Another phone may have taken this phone's folder over while the run stored into it.
        if (const auto held = holdsRunsSession(sessionFolderName(sessionDate)); !held.ok()) return fail(held.error());
        const auto written = writeHistoryFileForUpload(historyText, sessionDate);
        if (!written.ok()) return fail(StorageFailure::of(StorageFailureCause::Other, written.error()));
        const std::string& local = written.value();
        // No folder given means this device's own folder. The local copy is removed before the
        // answer is checked, so that a failed upload does not keep it either.
        auto uploaded = client()->uploadFile(local, std::nullopt);
        (void)fnd::removeFile(local);
        if (!uploaded.ok()) return fail(uploaded.error());
        // Set to the name without the service's suffix, or findFileDataForName() would not find
        // the file just stored.
        uploaded.value().name = name;
        // Known from the upload's answer: a listing made before the service lists the file must not lose it.
        recordMade(std::nullopt, uploaded.value());
        addExistingFile(name);
        performSuccessSelector();
    });
}

void SkyDriveHelper::createDirectoryDated(fnd::Date sessionDate) {
    runSkyDriveOperation([&] {
        setErrorMessage(std::nullopt);
        // Comes first because folderIn() lists and makes below the device's folder that the client
        // holds.
        if (const auto device = client()->ensureDeviceFolder(); !device.ok()) return fail(device.error());
        const auto made = folderIn(std::nullopt, std::nullopt, sessionFolderName(sessionDate));
        if (!made.ok()) return fail(made.error());
        performSuccessSelector();
    });
}

void SkyDriveHelper::createDirectoryForDate(const std::string& name, fnd::Date sessionDate) {
    runSkyDriveOperation([&] {
        if (!startWithPlainComponents({name})) return;
        const std::string session = sessionFolderName(sessionDate);
        // Asks the records alone, without a request: the session folder must have been made or
        // listed before, which createDirectoryDated() sees to. Otherwise it ends as not found.
        const auto parent = findFolderDataForName(session);
        if (!parent) return fail(notFound(session));
        if (const auto made = folderIn(session, parent, name); !made.ok()) return fail(made.error());
        performSuccessSelector();
    });
}

void SkyDriveHelper::uploadFile(const std::string& localPath, fnd::Date sessionDate,
                                const std::optional<std::string>& directory) {
    runSkyDriveOperation([&] {
        if (!startWithPlainComponents({directory})) return;
        if (!haveLocalFile(localPath)) return;
        // For session folder "S" this gives "S/T" with directory "T" and "S" without one, the same
        // paths that createDirectoryForDate() and createDirectoryDated() record.
        const std::string folderPath = sessionFolderName(sessionDate) + (directory ? "/" + *directory : std::string());
        // A file never lands outside the folder it was meant for.
        const auto folder = findFolderDataForName(folderPath);
        if (!folder) return fail(notFound(folderPath));
        auto uploaded = client()->uploadFile(localPath, folder);
        if (!uploaded.ok()) return fail(uploaded.error());
        // The stored file is known by its local name: "/x/a.jpg" uploaded to "S/T" is recorded as
        // "S/T/a.jpg", so loadFile() finds it before the service lists it.
        uploaded.value().name = fnd::lastPathComponent(localPath);
        recordMade(folderPath, uploaded.value());
        performSuccessSelector();
    });
}

void SkyDriveHelper::preloadFileRefUsingDate(fnd::Date sessionDate) {
    runSkyDriveOperation([&] {
        setErrorMessage(std::nullopt);
        // A failure is just logged: loadFile() preloads the session itself when it misses a
        // record, and reports the failure then.
        if (const auto preloaded = preloadSession(sessionFolderName(sessionDate)); !preloaded.ok()) {
            FND_LOG(preloaded.error().logText);
        }
    });
}

void SkyDriveHelper::loadFile(const std::string& fileName, fnd::Date sessionDate,
                              const std::optional<std::string>& subDirectory) {
    runSkyDriveOperation([&] {
        if (!startWithPlainPaths({fileName, subDirectory})) return;
        const std::string session = sessionFolderName(sessionDate);
        const std::string path = session + "/" + joinedRemotePath(subDirectory, fileName);
        auto file = findFileDataForName(path);
        if (!file) {
            // Not preloaded in this run: the session's listing records it.
            if (const auto preloaded = preloadSession(session); !preloaded.ok()) return fail(preloaded.error());
            file = findFileDataForName(path);
        }
        if (!file) return fail(notFound(path));
        // fileName may hold folders, but the local copy goes by its last component: "T/a.jpg" is
        // fetched as "a.jpg".
        const std::string local = cloudTemporaryPath(fnd::lastPathComponent(fileName));
        if (const auto fetched = client()->downloadFileData(*file, local); !fetched.ok()) return fail(fetched.error());
        sendSuccessSelector(StorageResult::ofPath(local));
    });
}

void SkyDriveHelper::deleteBackupSession(std::optional<fnd::Date> sessionDate) {
    runSkyDriveOperation([&] {
        setErrorMessage(std::nullopt);
        if (!haveSession(sessionDate)) return;
        const std::string session = sessionFolderName(*sessionDate);
        const std::string history = historyFileName(*sessionDate);
        // A listing that fails says nothing of what is there, and is no success.
        if (!findFileDataForName(history) || !findFolderDataForName(session)) {
            // Needed when either record is missing, as after a start or a flush. It may still
            // leave one missing; the steps below handle each on its own.
            if (const auto listed = listDeviceFolder(); !listed.ok()) return fail(listed.error());
        }
        // The history file goes first, and leaves the list with it: whichever deletion fails, a session is listed
        // only while its history is there, and a listed session always has its data. The history file is stored
        // last, so a failed or killed backup left its folder without one: the folder goes all the same.
        if (const auto file = findFileDataForName(history)) {
            // Stops with the history still listed and the folder untouched, so the whole deletion
            // can be tried again.
            if (const auto deleted = client()->deleteFileData(*file); !deleted.ok()) return fail(deleted.error());
            records_.remove(std::string("f:") + history);
            // Forgotten here as well, or withMade() would add the deleted file to the next listing
            // again.
            made_.forget(history);
        } else {
            FND_LOG(fnd::format(kCantFindFormat, history));
        }
        // Also done when no history file was found, so a name left in the list goes too.
        removeExistingFile(history);
        if (const auto folder = findFolderDataForName(session)) {
            // The deletion is over only when the session's folder is gone.
            if (const auto deleted = client()->deleteFileData(*folder); !deleted.ok()) return fail(deleted.error());
            records_.remove(std::string("d:") + session);
            records_.remove(std::string("f:") + session);
            made_.forget(session);
        }
        performSuccessSelector();
    });
}

void SkyDriveHelper::deleteBackupForDeviceId(const std::string& deviceName) {
    runSkyDriveOperation([&] {
        setErrorMessage(std::nullopt);
        if (const auto read = readDeviceFolders(); !read.ok()) return fail(read.error());
        const auto folder = deviceFolder(deviceName);
        if (!folder) return fail(notFound(deviceName));
        // Asked before the deletion, while the client still knows which folder is this device's.
        const bool own = isOwnDeviceFolder(*folder, folder->name);
        if (const auto deleted = client()->deleteFileData(*folder); !deleted.ok()) return fail(deleted.error());
        // This device's folder is gone: the next backup makes it anew, its history is empty.
        if (own) forgetDeviceFolder();
        {
            std::lock_guard guard(devicesLock_);
            std::erase_if(devices_, [&](const RemoteItem& item) { return item.id == folder->id; });
        }
        renameListedDevice(deviceName, std::nullopt);
        performSuccessSelector();
    });
}

void SkyDriveHelper::moveFromPath(const std::string& deviceName, const std::string& newName) {
    runSkyDriveOperation([&] {
        // Folder names are what is compared and renamed on the service; the phone's names go to
        // the texts and the device list.
        const std::string newFolder = deviceFolderName(newName);
        if (!startWithPlainComponents({newFolder})) return;
        if (const auto read = readDeviceFolders(); !read.ok()) return fail(read.error());
        {
            std::lock_guard guard(devicesLock_);
            for (const RemoteItem& item : devices_) {
                // The loop includes the folder being renamed, so a change of letter case alone is
                // refused as taken as well.
                if (fnd::textEquals(item.name, newFolder, fnd::CaseInsensitive)) {
                    const std::string text = fnd::format(kNameTakenFormat, newName);
                    return fail(StorageFailure::of(StorageFailureCause::Refused, text));
                }
            }
        }
        const auto folder = deviceFolder(deviceName);
        if (!folder) return fail(notFound(deviceName));
        if (const auto renamed = client()->rename(*folder, newFolder); !renamed.ok()) return fail(renamed.error());
        // This device's folder renamed away, or another one renamed to this device's name: this device's folder is
        // another one now (or none), looked for again at the next operation.
        if (isOwnDeviceFolder(*folder, folder->name) || isOwnDeviceFolder(RemoteItem{}, newFolder)) {
            // Recorded paths are relative to this device's folder; kept, they would lead into a
            // folder that is no longer this device's.
            forgetDeviceFolder();
        }
        {
            std::lock_guard guard(devicesLock_);
            for (RemoteItem& item : devices_) {
                // Changed in place, so devices_ stays valid and the next operation needs no new
                // listing.
                if (item.id == folder->id) item.name = newFolder;
            }
        }
        renameListedDevice(deviceName, newName);
        performSuccessSelector();
    });
}

} // namespace tessaly
