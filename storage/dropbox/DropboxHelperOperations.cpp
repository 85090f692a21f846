// The Dropbox backend's operations of the storage interface.
#include "storage/dropbox/DropboxHelper.h"

#include "contracts/BackupHistoryReceiver.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/NotificationCenter.h"
#include "net/UrlEncoding.h"
#include "storage/CloudBackendSupport.h"
#include "storage/DeviceFolderName.h"
#include "storage/StorageLayout.h"
#include "storage/web/HistoryUpload.h"
#include "storage/web/WebTexts.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kLoadingDetailsFormat[] = "Loading data for <%@>";
// Names the activity in the alert of a failed upload: failOperation shows an alert only when a
// call passes such a key.
constexpr char kUploadingFileKey[] = "DROPBOX_UPLOADING_FILE";

} // namespace

void DropboxHelper::loadAvailableDeviceBackups() {
    runDropboxOperation([&] {
            // No context key is passed, so a failed listing is logged and answered, but no alert
            // comes up.
            if (const auto listed = listDeviceFolders(); !listed.ok()) return failOperation(listed.error());
            performSuccessSelector();
    });
}

// Answers with the names of the files directly in the given device's folder, which lies under the
// main directory and not under this device's root directory. loadMetadataFromPath turns a 404 into
// an empty array, so a device without a folder gets a success with an empty list.
void DropboxHelper::loadBackupDetailsForDevice(const std::string& deviceName) {
    runDropboxOperation([&] {
            const std::string folder = deviceFolderName(deviceName);
            // The folder name becomes part of a remote path, so it is checked first; one that is
            // turned down causes no request.
            if (!startWithPlainComponents({folder})) return;
            FND_LOG(fnd::format(kLoadingDetailsFormat, deviceName));
            const auto entries = loadMetadataFromPath(mainDirectory() + "/" + folder);
            // A listing that failed is no empty device folder.
            if (!entries.ok()) return failOperation(entries.error());
            std::vector<std::string> names;
            for (const fnd::Value& entry : entries.value()) {
                // The service gives whole paths: an entry "/Main/Phone/a.txt" yields "a.txt".
                const std::string name = fnd::lastPathComponent(entry["path"].asString());
                // Folders are left out. The names come from the service's answer, so one that is
                // no plain path component is dropped as well and does not reach the caller.
                if (!entry["is_dir"].asBool() && dev::isPlainPathComponent(name)) names.push_back(name);
            }
            sendSuccessSelector(StorageResult::ofFileNames(std::move(names)));
    });
}

// The remote path is the root, the session folder, the optional subdirectory and the file name.
// With fileName "a/b.jpg" and subDirectory "media" it ends in "/media/a/b.jpg", while the local
// copy is named from "b.jpg" alone.
void DropboxHelper::loadFile(const std::string& fileName, fnd::Date sessionDate,
                             const std::optional<std::string>& subDirectory) {
    runDropboxOperation([&] {
            if (!startWithPlainPaths({fileName, subDirectory})) return;
            std::string remote = rootDirectory() + "/" + sessionFolderName(sessionDate);
            if (subDirectory) remote += "/" + *subDirectory;
            remote += "/" + fileName;
            const std::string local = cloudTemporaryPath(fnd::lastPathComponent(fileName));
            FND_LOG(fnd::format(kLoadingIntoFormat, remote, local));
            // getFileFrom answers the caller on success and on failure, so no further answer may
            // follow it.
            getFileFrom(remote, local);
    });
}

void DropboxHelper::loadMostRecentBackupSession() {
    runDropboxOperation([&] {
            const std::string root = rootDirectory();
            // A list already known is used as it stands; the storage is listed only when there is
            // none. Operations that may change this device's folder set the list to nullopt to
            // force that.
            if (!existingFiles()) {
                if (const auto listed = listHistoryFiles(); !listed.ok()) return failOperation(listed.error());
            }
            const auto files = existingFiles().value_or(std::vector<std::string>{});
            // A listing that worked but found no history gets its own failure. The check also
            // keeps back() below from being called on an empty vector, which is undefined.
            if (files.empty()) {
                return failOperation(StorageFailure::of(StorageFailureCause::NotFound, fnd::format(kNoHistoryFormat, root)));
            }
            // The last name is taken as the newest, so the list has to be in order of date, oldest
            // first.
            const std::string local = cloudTemporaryPath(files.back());
            FND_LOG(fnd::format(kLoadingIntoFormat, root + "/" + files.back(), local));
            getFileFrom(root + "/" + files.back(), local);
    });
}

// Downloads the files of the known history list one by one and hands them to the receiver. It does
// not list the storage itself: with no list known the loop has nothing to do, and only the
// notification follows.
void DropboxHelper::retrieveRestOfBackupHistory() {
    runDropboxOperation([&] {
            // A copy: the data manager's lock comes before a list's, so the list is not held while it merges.
            const auto files = existingFiles().value_or(std::vector<std::string>{});
            FND_LOG(fnd::format(kRetrievingHistoryFormat, static_cast<uint64_t>(files.size())));
            const auto receiver = Supervisor::sharedSupervisor().historyReceiver();
            const std::string root = rootDirectory();
            for (const std::string& name : files) {
                // Looked at before each file, so a cancel ends the loop between two downloads;
                // what was merged until then stays merged.
                if (Supervisor::sharedSupervisor().isCanceled()) break;
                const auto date = sessionDateFromHistoryFileName(name);
                // A name that gives no date is skipped, and so is a session the receiver already
                // has, which saves the download and a second merge.
                if (!date || (receiver && receiver->hasBackupSessionDatedOn(*date))) continue;
                const std::string local = cloudTemporaryPath(name);
                // The request is made directly because getFileFrom would answer the caller once
                // per file. Here a failed download is logged and passed over, and the notification
                // after the loop is the one sign of the end.
                const net::HttpResponse answer = performRequest(
                    contentEndpoint() + "/1/files/dropbox" + net::percentEncoded(root + "/" + name), "GET", local);
                if (!answer.succeeded()) {
                    FND_LOG(dropboxFailure(answer, root + "/" + name).logText);
                    continue;
                }
                if (receiver) receiver->processBackupData(receiver->retrieveBackupDataFromPath(local), false);
            }
    });
    // Posted with the backend free again, whatever the list held.
    fnd::NotificationCenter::shared().post(kBackupHistoryLoadedNotification);
    hideProgress();
}

void DropboxHelper::createDirectoryDated(fnd::Date sessionDate) {
    runDropboxOperation([&] {
            const std::string folder = rootDirectory() + "/" + sessionFolderName(sessionDate);
            // When this returns false, createFolderAtPath has already given the failure answer.
            if (!createFolderAtPath(folder)) return;
            // Begins the notes of a new run, so that folders of an earlier one are no longer asked
            // after. This waits until the folder exists: a failed creation leaves the old notes as
            // they were.
            runFolders_.clear();
            runFolders_.note(folder);
            performSuccessSelector();
    });
}

void DropboxHelper::createDirectoryForDate(const std::string& name, fnd::Date sessionDate) {
    runDropboxOperation([&] {
            if (!startWithPlainPaths({name})) return;
            const std::string session = rootDirectory() + "/" + sessionFolderName(sessionDate);
            // Nothing is to be made inside a session folder that has gone since the run created
            // it. If the session folder is not among the run's notes, the check passes without a
            // request.
            if (const auto there = runFolderStillThere(session); !there.ok()) return failOperation(there.error());
            if (!createFolderAtPath(session + "/" + name)) return;
            // Noted too, so that uploadFile asks after this subfolder before it stores into it.
            runFolders_.note(session + "/" + name);
            performSuccessSelector();
    });
}

void DropboxHelper::deleteBackupSession(std::optional<fnd::Date> sessionDate) {
    runDropboxOperation([&] {
            // The dereferences of sessionDate below rely on this check to turn an empty date away.
            if (!haveSession(sessionDate)) return;
            const std::string root = rootDirectory();
            // The history file goes first and without a success answer, since the folder is still
            // to come. If this fails, the folder is left alone. If only the folder's deletion
            // fails, the call can be repeated: the history file then gives a 404, which counts as
            // deleted.
            if (!deleteDataAtPath(root + "/" + historyFileName(*sessionDate), false)) return;
            deleteDataAtPath(root + "/" + sessionFolderName(*sessionDate), true);
    });
}

// Runs inside an operation its caller has begun and expects the folder name to be checked already,
// as deleteBackupForDeviceId does. It gives the answer itself, on success and on failure.
void DropboxHelper::deletePath(const std::string& deviceName) {
    // This device's history is listed anew by the next load (its folder may be the one that goes); forgotten before
    // the answer, which the caller may follow with a load at once.
    setExistingFiles(std::nullopt);
    // Success is held back with false, so that the device has left the list before the caller
    // hears of it.
    if (!deleteDataAtPath(mainDirectory() + "/" + deviceFolderName(deviceName), false)) return;
    renameListedDevice(deviceName, std::nullopt);
    performSuccessSelector();
}

void DropboxHelper::deleteBackupForDeviceId(const std::string& deviceName) {
    runDropboxOperation([&] {
            if (!startWithPlainComponents({deviceFolderName(deviceName)})) return;
            deletePath(deviceName);
    });
}

void DropboxHelper::moveFromPath(const std::string& deviceName, const std::string& newName) {
    runDropboxOperation([&] {
            const std::string from = deviceFolderName(deviceName);
            const std::string to = deviceFolderName(newName);
            if (!startWithPlainComponents({from, to})) return;
            const std::string main = mainDirectory();
            // This device's folder may go by another name, or another device's come by this device's: its history
            // is listed anew by the next load (forgotten before the answer, which a load may follow at once).
            setExistingFiles(std::nullopt);
            // False asks for a move. On failure copyFrom has answered, and the device list keeps
            // the old name.
            if (!copyFrom(main + "/" + from, main + "/" + to, false)) return;
            // The list is the storage's before the caller hears of the move.
            renameListedDevice(deviceName, newName);
            performSuccessSelector();
    });
}

void DropboxHelper::copyFromPath(const std::string& deviceName, const std::string& targetDeviceName) {
    runDropboxOperation([&] {
            const std::string from = deviceFolderName(deviceName);
            const std::string to = deviceFolderName(targetDeviceName);
            if (!startWithPlainComponents({from, to})) return;
            const std::string main = mainDirectory();
            // The target may be this device's own folder, whose known history list would then be
            // out of date.
            setExistingFiles(std::nullopt);
            if (copyFrom(main + "/" + from, main + "/" + to, true)) performSuccessSelector();
    });
}

void DropboxHelper::uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) {
    runDropboxOperation([&] {
            // Another phone may have taken this phone's folder over while the run stored into it.
            const std::string session = rootDirectory() + "/" + sessionFolderName(sessionDate);
            if (const auto there = runFolderStillThere(session); !there.ok()) return failOperation(there.error());
            // The history file ends the run.
            runFolders_.clear();
            // The upload reads from a file, so the text is written out first. Once it is stored,
            // uploadedFile deletes this local file.
            const auto written = writeHistoryFileForUpload(historyText, sessionDate);
            // The error here is a plain text and no StorageFailure, so failWithText wraps it; no
            // alert is shown.
            if (!written.ok()) return failWithText(written.error());
            const auto uploaded = uploadFromPath(written.value(), rootDirectory() + "/" + historyFileName(sessionDate));
            if (uploaded.ok()) return performSuccessSelector();
            failOperation(uploaded.error(), kUploadingFileKey);
    });
}

// A local "/tmp/x/img.jpg" with directory "photos" is stored as "photos/img.jpg" in the session
// folder. After a success the local file is gone, because uploadedFile deletes it; after a failure
// it is still there.
void DropboxHelper::uploadFile(const std::string& localPath, fnd::Date sessionDate,
                               const std::optional<std::string>& directory) {
    runDropboxOperation([&] {
            if (!startWithPlainPaths({directory})) return;
            if (!haveLocalFile(localPath)) return;
            std::string folder = rootDirectory() + "/" + sessionFolderName(sessionDate);
            if (directory) folder += "/" + *directory;
            // The innermost folder is the one checked: the subdirectory if there is one, otherwise
            // the session folder.
            if (const auto there = runFolderStillThere(folder); !there.ok()) return failOperation(there.error());
            const std::string remote = folder + "/" + fnd::lastPathComponent(localPath);
            // The client has sent a failing chunk again already; the whole part is not sent once more.
            const auto uploaded = uploadFromPath(localPath, remote);
            if (uploaded.ok()) return performSuccessSelector();
            failOperation(uploaded.error(), kUploadingFileKey);
    });
}

} // namespace tessaly
