// The ownCloud backend: creation, sign-in and sign-out, and the operations of the storage interface.
#include "storage/owncloud/OwnCloudHelper.h"

#include "contracts/BackupHistoryReceiver.h"
#include "core/Supervisor.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/DeviceFolderName.h"
#include "storage/StorageLayout.h"
#include "storage/CloudBackendSupport.h"
#include "storage/CloudScreens.h"
#include "storage/owncloud/OwnCloudPaths.h"
#include "storage/web/HistoryUpload.h"
#include "storage/web/WebTexts.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kDisconnected[] = "Disconnected!";
constexpr char kDeviceDataFormat[] = "Loading data for <%@>...";
constexpr char kNoHistory[] = "No backup history found on the ownCloud server!";
constexpr char kNotConnected[] = "Not connected to the ownCloud server!";
constexpr char kNotReachedKey[] = "STORAGE_NOT_REACHED";

} // namespace

std::shared_ptr<OwnCloudHelper> sharedOwnCloudHelper() { return SharedBackend<OwnCloudHelper>::get(); }

// make_shared needs a public constructor, so the tag type, private to the class, is named here by
// a member. The new helper already has its client when it is handed on as the shared one, and it
// is returned whatever createSharedBackend answers.
std::shared_ptr<OwnCloudHelper> OwnCloudHelper::createOwnCloudHelper() {
    auto helper = std::make_shared<OwnCloudHelper>(Private{});
    (void)createSharedBackend(helper, "OwnCloudHelper");
    return helper;
}

// Static, so it also works with no helper made yet: then just the stored server goes. It speaks to
// the client directly and not through disconnect() below, so this code neither switches the
// storage to the local folder nor posts a notification.
void OwnCloudHelper::unlink() {
    // The live client holds the password in memory: it goes with the stored one.
    if (auto live = sharedOwnCloudHelper()) live->client()->disconnect();
    OwnCloudWrapper::unlink();
}

// The client must be set here: client() casts wrapper() to OwnCloudWrapper without a check, and
// the methods below use the result without testing for null.
OwnCloudHelper::OwnCloudHelper(Private) {
    setWrapper(OwnCloudWrapper::create());
}

// The storage is switched before the notification goes out, so that an observer finds ownCloud
// current already.
void OwnCloudHelper::connect() {
    if (!isLoggedIn()) return showServers();
    Supervisor::sharedSupervisor().setStorageToOwnCloud();
    fnd::NotificationCenter::shared().post(kOwnCloudConnectedNotification);
}

// Holds the client weakly, not this helper: if the client is replaced or dropped before the main
// queue gets to the block, no screen opens. The presenter is looked up inside the block, so it is
// the one in front at that moment.
void OwnCloudHelper::showServers() {
    std::weak_ptr<OwnCloudWrapper> weak = client();
    fnd::MainQueue::async([weak] {
        auto self = weak.lock();
        if (auto presenter = frontViewController(); self && presenter) self->linkFromController(presenter);
    });
}

void OwnCloudHelper::disconnect() {
    client()->disconnect();
    Supervisor::sharedSupervisor().setStorageToLocal();
    fnd::NotificationCenter::shared().post(kOwnCloudDisconnectedNotification);
    FND_LOG(kDisconnected);
}

void OwnCloudHelper::resetAll() {
    // No list (nullopt) is not the same as an empty list: loadNextNewestBackupSession() lists
    // again for the first and reports that there is no history for the second. Both lists go
    // before the client starts afresh, so neither outlives the connection it came from.
    setExistingFiles(std::nullopt);
    setAvailableDeviceBackups({});
    client()->resetAll();
}

// The way to the server for the operations below. It blocks the calling thread while a connection
// attempt runs. The bodies hold their callers' arguments by reference, so the work has to be over
// before this returns; it must not be turned into a queued call without copying them.
void OwnCloudHelper::runOwnCloudOperation(const std::function<void()>& body) {
    // A connection under way ends first (its requests have time-outs, so the wait is bounded).
    client()->waitForConnection();
    // The sign-in is tested after the wait, so an attempt that has just succeeded counts. Both
    // tests are needed: a client may be logged in and not yet initialized, and then the body does
    // not run.
    runOperation([&] {
        // Not connected: this call's own failure, whatever text another call left for the alert.
        if (!client()->isLoggedIn() || !client()->fInitialized()) {
            return fail(StorageFailure::of(StorageFailureCause::NotAnswering,
                                           fnd::localizedFormat(kNotReachedKey, kOwnCloudServiceName), kNotConnected));
        }
        body();
    });
}

void OwnCloudHelper::loadAvailableDeviceBackups() {
    runOwnCloudOperation([&] {
        setErrorMessage(std::nullopt);
        // The server is asked again: another device may have added its folder since the connection.
        auto devices = client()->listDeviceFolders();
        // A failed listing leaves the devices listed earlier in place, since the list is replaced
        // only by a good answer.
        if (!devices.ok()) return performFailureSelector(devices.error().failure);
        setAvailableDeviceBackups(std::move(devices).value());
        performSuccessSelector();
    });
}

void OwnCloudHelper::loadBackupDetailsForDevice(const std::string& deviceFolder) {
    FND_LOG(fnd::format(kDeviceDataFormat, deviceFolder));
    runOwnCloudOperation([&] {
        // A false answer ends the body at once: no request goes to the server.
        if (!startWithPlainComponents({deviceFolderName(deviceFolder)})) return;
        auto names = client()->getDeviceBackupData(deviceFolder);
        if (!names.ok()) return performFailureSelector(names.error().failure);
        std::vector<std::string> sorted = std::move(names).value();
        // The names go out in ascending order, whatever order the client gave them in. They are
        // sent with the answer and not kept as existingFiles(), which is for this device's own
        // history.
        std::sort(sorted.begin(), sorted.end());
        sendSuccessSelector(StorageResult::ofFileNames(std::move(sorted)));
    });
}

void OwnCloudHelper::loadMostRecentBackupSession() {
    runOwnCloudOperation([&] {
        setErrorMessage(std::nullopt);
        // A load always asks the server (the devices and this device's history): what an earlier listing showed
        // may be gone, or joined by a session another device stored.
        auto devices = client()->listDeviceFolders();
        // A failed device listing is passed over: the earlier list stays and the load goes on. The
        // history listing below decides how the operation ends, so the caller still gets one
        // answer.
        if (devices.ok()) setAvailableDeviceBackups(std::move(devices).value());
        if (listHistoryFiles()) fetchNewestHistoryFile();
    });
}

void OwnCloudHelper::loadNextNewestBackupSession() {
    runOwnCloudOperation([&] {
        setErrorMessage(std::nullopt);
        // Works down the held list: of three files the third was tried before, so it is dropped
        // and the second is fetched. After the last one the list is empty but still there, so it
        // is not listed again and fetchNewestHistoryFile() answers NotFound.
        removeLastExistingFile();
        // A list dropped meanwhile (a flush) is listed again, as by a load.
        if (existingFiles() || listHistoryFiles()) fetchNewestHistoryFile();
    });
}

void OwnCloudHelper::loadDefaultBackupDetails() {
    FND_LOG(fnd::format(kDeviceDataFormat, Supervisor::sharedSupervisor().deviceName()));
    runOwnCloudOperation([&] {
        if (listHistoryFiles()) performSuccessSelector();
    });
}

// After false the failure has been sent, so a caller must add no answer of its own; after true the
// caller still owes one.
bool OwnCloudHelper::listHistoryFiles() {
    auto names = client()->reloadDeviceBackupHistory();
    if (!names.ok()) {
        // Forgotten rather than set empty: an empty list would later read as a server without
        // history.
        setExistingFiles(std::nullopt);
        performFailureSelector(names.error().failure);
        return false;
    }
    setExistingFiles(std::move(names).value());
    return true;
}

// Takes the last entry as the newest, so the held list has to stand in ascending order of date. A
// missing list and an empty one both end as NotFound.
void OwnCloudHelper::fetchNewestHistoryFile() {
    const auto files = existingFiles().value_or(std::vector<std::string>{});
    if (files.empty()) return fail(StorageFailure::of(StorageFailureCause::NotFound, kNoHistory));
    FND_LOG(fnd::format(kLoadingIntoFormat, files.back(), Supervisor::sharedSupervisor().temporaryDirectory()));
    auto fetched = client()->getFile(files.back(), std::nullopt, cloudTemporaryPath(files.back()));
    if (!fetched.ok()) return performFailureSelector(fetched.error().failure);
    performSuccessSelector();
}

void OwnCloudHelper::retrieveRestOfBackupHistory() {
    const auto files = existingFiles().value_or(std::vector<std::string>{});
    if (files.empty()) return;
    // From here on no success callback is answered: each file goes to the receiver as it arrives,
    // and the end is told by the notification below.
    setSuccessSelector({}, {}, {});
    FND_LOG(fnd::format(kRetrievingHistoryFormat, static_cast<uint64_t>(files.size())));
    runOwnCloudOperation([&] {
        const auto receiver = Supervisor::sharedSupervisor().historyReceiver();
        // Runs over a copy of the held list, so a change to the list meanwhile does not disturb
        // the loop. A cancellation is looked for once per file, and sessions handed over before it
        // stay. The file loaded first is in the list too; the date test keeps it from being taken
        // twice.
        for (const std::string& name : files) {
            if (Supervisor::sharedSupervisor().isCanceled()) break;
            const auto date = sessionDateFromHistoryFileName(name);
            if (!date || (receiver && receiver->hasBackupSessionDatedOn(*date))) continue;
            const std::string local = cloudTemporaryPath(name);
            // One file that fails does not end the run: it is logged and the next one is tried.
            if (!client()->getFile(name, std::nullopt, local).ok()) {
                FND_LOG(fnd::format(kNotRetrievedFormat, sessionFolderName(*date)));
                continue;
            }
            if (receiver) receiver->processBackupData(receiver->retrieveBackupDataFromPath(local), false);
        }
    });
    // Posted after a cancelled run or a missing connection as well, so it says that the retrieval
    // is over, not that the history is complete.
    fnd::NotificationCenter::shared().post(kBackupHistoryLoadedNotification);
    hideProgress();
}

void OwnCloudHelper::createDirectoryDated(fnd::Date sessionDate) {
    runOwnCloudOperation([&] {
        // The folder name is made from the date here, so it needs no check for plain components,
        // unlike the caller's name in createDirectoryForDate().
        auto made = client()->createDirectoryForDate(sessionFolderName(sessionDate), std::nullopt);
        if (!made.ok()) return performFailureSelector(made.error().failure);
        performSuccessSelector();
    });
}

void OwnCloudHelper::createDirectoryForDate(const std::string& name, fnd::Date sessionDate) {
    runOwnCloudOperation([&] {
        if (!startWithPlainComponents({name})) return;
        auto made = client()->createDirectoryForDate(name, sessionDate);
        if (!made.ok()) return performFailureSelector(made.error().failure);
        performSuccessSelector();
    });
}

void OwnCloudHelper::uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) {
    runOwnCloudOperation([&] {
        setErrorMessage(std::nullopt);
        // Another phone may have taken this phone's folder over while the run stored into it.
        if (const auto there = client()->runFolderStillThere(sessionFolderName(sessionDate)); !there.ok()) {
            return performFailureSelector(there.error().failure);
        }
        // The text goes through a temporary local file, because the client uploads from a path. A
        // failure to write it is a local one, so it is reported as Other and not as the server's.
        const auto written = writeHistoryFileForUpload(historyText, sessionDate);
        if (!written.ok()) return fail(StorageFailure::of(StorageFailureCause::Other, written.error()));
        // What may pass later was sent again by the request runner's loop already; a full or refusing server
        // answers the same in 5 s.
        const auto stored = client()->uploadFromPath(written.value(), std::nullopt);
        (void)fnd::removeFile(written.value());
        // The temporary file is gone by now, whether the upload worked or not.
        if (!stored.ok()) return performFailureSelector(stored.error().failure);
        // The held list gains the new file without another listing, and only once the server has
        // stored it.
        addExistingFile(historyFileName(sessionDate));
        performSuccessSelector();
    });
}

void OwnCloudHelper::uploadFile(const std::string& localPath, fnd::Date sessionDate,
                                const std::optional<std::string>& directory) {
    runOwnCloudOperation([&] {
        if (!startWithPlainComponents({directory})) return;
        // The local file is looked for before any request, so a missing one costs no traffic.
        if (!haveLocalFile(localPath)) return;
        const std::string folder = ownCloudJoined(sessionFolderName(sessionDate), directory.value_or(""));
        auto sent = client()->uploadFromPath(localPath, folder);
        if (!sent.ok()) return performFailureSelector(sent.error().failure);
        performSuccessSelector();
    });
}

void OwnCloudHelper::loadFile(const std::string& fileName, fnd::Date sessionDate,
                              const std::optional<std::string>& subDirectory) {
    runOwnCloudOperation([&] {
        // Paths are allowed here, not just single names: the file may lie in folders below the
        // session. The local copy keeps the last part alone, so "a/1.dat" and "b/1.dat" both end
        // up as "1.dat" in the temporary folder.
        if (!startWithPlainPaths({fileName, subDirectory})) return;
        const std::string folder = ownCloudJoined(sessionFolderName(sessionDate), subDirectory.value_or(""));
        const std::string local = cloudTemporaryPath(fnd::lastPathComponent(fileName));
        FND_LOG(fnd::format(kLoadingIntoFormat, fileName, Supervisor::sharedSupervisor().temporaryDirectory()));
        auto fetched = client()->getFile(fileName, folder, local);
        if (!fetched.ok()) return performFailureSelector(fetched.error().failure);
        sendSuccessSelector(StorageResult::ofPath(local));
    });
}

void OwnCloudHelper::deleteBackupSession(std::optional<fnd::Date> sessionDate) {
    runOwnCloudOperation([&] {
        setErrorMessage(std::nullopt);
        // Has to come before the date is dereferenced below, as the caller may pass none.
        if (!haveSession(sessionDate)) return;
        auto deleted = client()->deleteDataAtPath(sessionFolderName(*sessionDate));
        if (!deleted.ok()) return performFailureSelector(deleted.error().failure);
        removeExistingFile(historyFileName(*sessionDate));
        performSuccessSelector();
    });
}

void OwnCloudHelper::deleteBackupForDeviceId(const std::string& deviceFolder) {
    runOwnCloudOperation([&] {
        if (!startWithPlainComponents({deviceFolderName(deviceFolder)})) return;
        auto deleted = client()->deleteRootDirectoryFolder(deviceFolder);
        if (!deleted.ok()) return performFailureSelector(deleted.error().failure);
        // No new name means that the device leaves the list. This and the next step wait for the
        // server's success, so a refused deletion leaves what is held as it was.
        renameListedDevice(deviceFolder, std::nullopt);
        forgetHistoryListingOf({deviceFolder});
        performSuccessSelector();
    });
}

void OwnCloudHelper::moveFromPath(const std::string& deviceFolder, const std::string& newName) {
    runOwnCloudOperation([&] {
        // Names of phones: each becomes one plain folder name, so that a phone's own name ("Anna/Phone") can take
        // over another device's backups.
        if (!startWithPlainComponents({deviceFolderName(deviceFolder), deviceFolderName(newName)})) return;
        auto moved = client()->renameRootDirectoryFrom(deviceFolder, newName);
        if (!moved.ok()) return performFailureSelector(moved.error().failure);
        renameListedDevice(deviceFolder, newName);
        // Both names count: this device's folder may have been renamed away, or another folder may
        // have just taken its name. In either case the held file names belong to a different
        // folder now.
        forgetHistoryListingOf({deviceFolder, newName});
        performSuccessSelector();
    });
}

void OwnCloudHelper::forgetHistoryListingOf(std::initializer_list<std::string> deviceFolders) {
    const std::string& deviceName = Supervisor::sharedSupervisor().deviceName();
    // This device's folder went, or another one took its name: the next data load lists it again.
    if (std::find(deviceFolders.begin(), deviceFolders.end(), deviceName) != deviceFolders.end()) {
        setExistingFiles(std::nullopt);
    }
}

} // namespace tessaly
