/*
 * Carries out the storage operations on an FTP server through ftpWrapper_ and reports each result
 * to the caller's success or failure selector. Operations run inside runOperation() and start with
 * beginOperation(), which first finishes the scans still queued, so that they work on what the
 * server really holds. A scan fills the lists of devices and of this device's history files;
 * loads, uploads, renames and deletions then keep those lists in step with the server. The
 * connection state, the queue of scans and the presenting controller each have a lock of their
 * own.
 */
#include "storage/ftp/FTPHelper.h"

#include "contracts/BackupHistoryReceiver.h"
#include "core/MyReachability.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/Queue.h"
#include "storage/CloudBackendSupport.h"
#include "storage/DeviceFolderName.h"
#include "storage/Repeats.h"
#include "storage/StorageLayout.h"
#include "storage/KeychainItem.h"
#include "storage/ftp/FtpKeys.h"
#include "storage/ftp/FtpServerSettings.h"
#include "storage/web/WebTexts.h"

#include <mutex>

namespace tessaly {

namespace {

constexpr char kLoadingDataFormat[] = "Loading data for <%@>...";
constexpr char kBackupDataSizeFormat[] = "Backup data size: %.2fKb";
constexpr char kNoFileFoundFormat[] = "No file found in <%@>!";
constexpr char kNoHistoryList[] = "The backup history of this device has not been loaded";
constexpr char kDisconnectedLog[] = "Disconnected!";
constexpr char kWriteErrorFormat[] = "Error <%@> while creating file!";
constexpr char kScanFailedFormat[] = "FTP connection failed: %@";

std::string temporaryFolder() { return Supervisor::sharedSupervisor().temporaryDirectory(); }

} // namespace

std::shared_ptr<FTPHelper> sharedFTPHelper() { return SharedBackend<FTPHelper>::get(); }

std::shared_ptr<FTPHelper> FTPHelper::createFTPHelper() {
    auto helper = std::make_shared<FTPHelper>();
    (void)createSharedBackend(helper, "FTPHelper");
    // The scan captures the wrapper and not the helper: the helper owns the queue of scans, and a
    // scan owning the helper would keep both alive for good.
    const auto wrapper = helper->ftpWrapper_;
    // Asked for here and not in the constructor, because runScan() uses weak_from_this(), which
    // has nothing to lock until the shared_ptr exists.
    helper->runScan([wrapper] { return wrapper->startIfCurrent(); });
    return helper;
}

// Overwrites the stored server settings with default ones and the hosts item with an empty value.
// The wrapper and the lists in memory are not touched here.
void FTPHelper::unlink() {
    FtpServerSettings{}.store();
    KeychainItem(kFTPHosts).write(fnd::Value());
}

FTPHelper::FTPHelper() : ftpWrapper_(FTPWrapper::createIdle()) {
    setWrapper(ftpWrapper_);
}

FtpConnectionState FTPHelper::connectionState() const {
    std::lock_guard guard(connectionLock_);
    return connection_;
}

void FTPHelper::setConnectionState(FtpConnectionState state) {
    std::lock_guard guard(connectionLock_);
    connection_ = std::move(state);
}

// On the main thread this returns at once and the scan runs later on a worker; on any other thread
// it returns after the queue has been worked off or a scan was cancelled. An operation that starts
// before the worker does takes the queued scan itself, in beginOperation().
void FTPHelper::runScan(Scan scan) {
    {
        std::lock_guard guard(scanLock_);
        pendingScans_.push_back(std::move(scan));
        // Counted under the same lock as the push, so nobody can take the scan and lower the count
        // before it was raised.
        ++scansUnfinished_;
    }
    // Back to the default state, so that the result of an earlier scan is not shown as that of the
    // new one.
    setConnectionState({});
    // The connection and the scans take up to the connect time-out and more: never on the main thread.
    if (fnd::MainQueue::isMainThread()) {
        fnd::globalQueue(fnd::QueuePriority::Default).async([weak = weak_from_this()] {
            // A backend replaced in the meantime has no connection left worth scanning.
            if (const auto self = weak.lock()) self->runExclusively([&] { self->runPendingScans(); });
        });
        return;
    }
    runExclusively([&] { runPendingScans(); });
}

// Runs the queued scans in the order they were asked for. True means the queue is empty, not that
// the scans succeeded: a failed one is recorded by takeScan() and the loop goes on. Only a
// cancelled scan stops it, with false.
bool FTPHelper::runPendingScans() {
    while (true) {
        Scan scan;
        {
            std::lock_guard guard(scanLock_);
            if (pendingScans_.empty()) return true;
            // Taken out under the lock but run without it, so that other threads can queue scans
            // while this one waits for the server.
            scan = std::move(pendingScans_.front());
            pendingScans_.erase(pendingScans_.begin());
        }
        // Lowers the count on each way out of this round, an exception included. It does so after
        // takeScan(), so a count of zero means that the results are in place too. A cancelled scan
        // sets `due` and stays counted: with one scan queued the count remains 1 and the scan is
        // back in the queue.
        struct Ended {
            std::atomic<int>& count;
            bool due = false;
            ~Ended() {
                if (!due) --count;
            }
        } ended{scansUnfinished_};
        const auto scanned = scan();
        if (!scanned.ok() && scanned.error().cause == StorageFailureCause::Canceled) {
            // The person cancelled what the scan was for, not the storage: the scan is made again first thing in
            // the next operation.
            ended.due = true;
            setConnectionState({FtpConnectionState::Phase::Failed, scanned.error()});
            std::lock_guard guard(scanLock_);
            // Put back at the front, ahead of scans asked for meanwhile, so that the order of
            // asking is kept.
            pendingScans_.insert(pendingScans_.begin(), std::move(scan));
            return false;
        }
        takeScan(scanned);
    }
}

// Three endings: a failure is logged and kept as the state, a scan without a value means Idle, and
// a full one fills the lists. The first two leave the lists as they were.
void FTPHelper::takeScan(const FtpOutcome<std::optional<FtpScan>>& scan) {
    if (!scan.ok()) {
        FND_LOG(fnd::format(kScanFailedFormat, scan.error().logText));
        setConnectionState({FtpConnectionState::Phase::Failed, scan.error()});
        return;
    }
    if (!scan.value()) {
        setConnectionState({FtpConnectionState::Phase::Idle, std::nullopt});
        return;
    }
    setAvailableDeviceBackups(scan.value()->devices);
    setExistingFiles(scan.value()->historyFiles);
    // Set last, so that whoever sees Connected finds both lists of this scan already there.
    setConnectionState({FtpConnectionState::Phase::Connected, std::nullopt});
}

bool FTPHelper::beginOperation() {
    // While the run is cancelled an operation answers its cancel without reaching the server (nor scanning it).
    if (!Supervisor::sharedSupervisor().isCanceled() && runPendingScans() && ftpWrapper_->beginOperation()) {
        return true;
    }
    // Reports the failure itself, so a caller that gets false must simply return; a second report
    // would answer one operation twice.
    performFailureSelector(canceledStorageFailure());
    return false;
}

// The blocks hold a bare `this`, so they must be called while the helper lives. The wrapper calls
// them before its own call returns, as the code that reads captured locals right after a call
// relies on.
FTPWrapper::SuccessBlock FTPHelper::successBlock() {
    return [this](const FTPResult&) { performSuccessSelector(); };
}

FTPWrapper::FailureBlock FTPHelper::failureBlock() {
    return [this](const StorageFailure& failure) { performFailureSelector(failure); };
}

void FTPHelper::flushCache() { resetAll(); }

void FTPHelper::resetAll() {
    // What the backend knew of the server goes now, not when the scan has run: nothing answers from it meanwhile.
    setExistingFiles(std::nullopt);
    setAvailableDeviceBackups({});
    // Captured in place of the helper, as in createFTPHelper().
    const auto wrapper = ftpWrapper_;
    runScan([wrapper]() -> FtpOutcome<std::optional<FtpScan>> {
        // On failure the macro returns the error from the lambda at once. A success always carries
        // a value, so this scan ends as Connected or Failed, never as Idle.
        FND_TRY_ASSIGN(FtpScan scan, wrapper->resetAll());
        return std::optional(std::move(scan));
    });
}

// The kept history list belongs to this device alone, so a change to another device's folder
// leaves it valid. Dropping it, rather than emptying it, makes the next reader list the server
// again.
void FTPHelper::forgetHistoryListingOf(std::initializer_list<std::string> devices) {
    const std::string& deviceName = Supervisor::sharedSupervisor().deviceName();
    for (const std::string& device : devices) {
        if (device == deviceName) setExistingFiles(std::nullopt);
    }
}

void FTPHelper::loadAvailableDeviceBackups() {
    runOperation([&] {
        if (!beginOperation()) return;
        setErrorMessage(std::nullopt);
        // Always the server's answer: another device may have added or removed its folder since.
        auto devices = ftpWrapper_->reloadAvailableDeviceBackup();
        // The earlier list of devices stays when the reload fails; only an answer replaces it.
        if (!devices.ok()) return performFailureSelector(devices.error());
        setAvailableDeviceBackups(std::move(devices).value());
        performSuccessSelector();
    });
}

void FTPHelper::loadBackupDetailsForDevice(const std::string& deviceFolder) {
    runOperation([&] {
        if (!beginOperation()) return;
        if (!startWithPlainComponents({deviceFolderName(deviceFolder)})) return;
        FND_LOG(fnd::format(kLoadingDataFormat, deviceFolder));
        // The names go straight to the caller and are not kept: existingFiles() stays the list of
        // this device.
        ftpWrapper_->getDeviceBackupData(
            deviceFolder,
            [&](const FTPResult& result) { sendSuccessSelector(StorageResult::ofFileNames(result.fileNames)); },
            failureBlock());
    });
}

void FTPHelper::loadFile(const std::string& fileName, fnd::Date sessionDate,
                         const std::optional<std::string>& subDirectory) {
    runOperation([&] {
        if (!beginOperation()) return;
        if (!startWithPlainPaths({fileName, subDirectory})) return;
        // Without the scan of this device's folder the client does not know where the sessions are.
        if (!existingFiles()) return fail(StorageFailure::of(StorageFailureCause::Other, kNoHistoryList));
        // Only the last component is used locally: "photos/a.jpg" arrives as "a.jpg" in the
        // temporary folder, so files of that name from different folders share one local path.
        const std::string local = fnd::joinPath(temporaryFolder(), fnd::lastPathComponent(fileName));
        // The folder is built from the home directory, the session's folder and, if given, the
        // subdirectory, in that order.
        std::string folder = fnd::joinPath(ftpWrapper_->ftpHomeDirectory(), sessionFolderName(sessionDate));
        if (subDirectory) folder = fnd::joinPath(folder, *subDirectory);
        FND_LOG(fnd::format(kLoadingIntoFormat, fileName, temporaryFolder()));
        ftpWrapper_->getFile(
            fileName, folder, local, [&](const FTPResult&) { sendSuccessSelector(StorageResult::ofPath(local)); },
            failureBlock());
    });
}

void FTPHelper::loadMostRecentBackupSession() {
    runOperation([&] {
        if (!beginOperation()) return;
        setErrorMessage(std::nullopt);
        // A load always asks the server: what an earlier listing showed may be gone, or joined by a session
        // another device stored. A listing that failed leaves no list behind.
        if (listHistoryFiles()) fetchNewestHistoryFile();
    });
}

// Steps back by one session: with the files a, b and c, where c was loaded last, c leaves the list
// and b is fetched. A list that is there but has run empty is not loaded again;
// fetchNewestHistoryFile() then ends the stepping with NotFound.
void FTPHelper::loadNextNewestBackupSession() {
    runOperation([&] {
        if (!beginOperation()) return;
        setErrorMessage(std::nullopt);
        removeLastExistingFile();
        // A list dropped meanwhile (a flush) is listed again, as by a load.
        if (existingFiles() || listHistoryFiles()) fetchNewestHistoryFile();
    });
}

// On false the failure has been reported already and the caller must stay silent. On true nothing
// has been reported yet, and the caller owes the person a result.
bool FTPHelper::listHistoryFiles() {
    auto history = ftpWrapper_->reloadDeviceBackupHistory();
    if (!history.ok()) {
        setExistingFiles(std::nullopt);
        performFailureSelector(history.error());
        return false;
    }
    setExistingFiles(std::move(history).value());
    return true;
}

void FTPHelper::fetchNewestHistoryFile() {
    // Works on a copy, so `newest` stays valid even if the kept list is replaced during the
    // transfer.
    const std::vector<std::string> files = existingFiles().value_or(std::vector<std::string>{});
    if (files.empty()) {
        return fail(StorageFailure::of(StorageFailureCause::NotFound,
                                       fnd::format(kNoFileFoundFormat, ftpWrapper_->ftpHomeDirectory())));
    }
    // Relies on the list running from oldest to newest; nothing is sorted here.
    const std::string& newest = files.back();
    FND_LOG(fnd::format(kLoadingIntoFormat, newest, temporaryFolder()));
    ftpWrapper_->getFile(newest, std::nullopt, fnd::joinPath(temporaryFolder(), newest), successBlock(),
                         failureBlock());
}

// Fetches the sessions the receiver does not have yet and hands each one over as it arrives. A
// file that fails is logged and skipped, so that one bad transfer does not cost the rest. The
// notification at the end tells that the run is over, not that all files came.
void FTPHelper::retrieveRestOfBackupHistory() {
    runOperation([&] {
        if (!beginOperation()) return;
        setErrorMessage(std::nullopt);
        const auto receiver = Supervisor::sharedSupervisor().historyReceiver();
        const std::vector<std::string> files = existingFiles().value_or(std::vector<std::string>{});
        if (files.empty()) return;
        // The selectors are emptied because this operation reports no single result; its end is
        // told by the notification below.
        setSuccessSelector({}, {}, {});
        FND_LOG(fnd::format(kRetrievingHistoryFormat, static_cast<unsigned long>(files.size())));
        for (const std::string& name : files) {
            const auto date = sessionDateFromHistoryFileName(name);
            // Only a name with a readable date can be recognised as present already; a name
            // without one is fetched each time.
            if (date && receiver && receiver->hasBackupSessionDatedOn(*date)) continue;
            const std::string local = fnd::joinPath(temporaryFolder(), name);
            // The flag replaces a failure block: it stays false unless the success block ran, and
            // it can be read right after the call because the wrapper answers before returning.
            bool fetched = false;
            ftpWrapper_->getFile(name, std::nullopt, local, [&](const FTPResult&) { fetched = true; }, nullptr);
            if (!fetched) {
                FND_LOG(fnd::format(kNotRetrievedFormat, local));
                continue;
            }
            // The list's lock is not held here: the data manager takes its own locks while it merges.
            if (receiver) receiver->processBackupData(receiver->retrieveBackupDataFromPath(local), false);
        }
    });
    // Posted with the backend free again, also when there was nothing to fetch: the history screen waits for it.
    fnd::NotificationCenter::shared().post(kBackupHistoryLoadedNotification);
    // Stands outside the operation, so it also runs after the early returns above, which leave
    // only the lambda.
    hideProgress();
}

void FTPHelper::createDirectoryDated(fnd::Date sessionDate) {
    runOperation([&] {
        if (!beginOperation()) return;
        setErrorMessage(std::nullopt);
        // The name already comes from the date, so no date is passed; the method below passes one
        // along with a name of the caller's choice.
        ftpWrapper_->createDirectoryForDate(sessionFolderName(sessionDate), std::nullopt, successBlock(),
                                            failureBlock());
    });
}

void FTPHelper::createDirectoryForDate(const std::string& name, fnd::Date sessionDate) {
    runOperation([&] {
        if (!beginOperation()) return;
        if (!startWithPlainPaths({name})) return;
        ftpWrapper_->createDirectoryForDate(name, sessionDate, successBlock(), failureBlock());
    });
}

void FTPHelper::deleteBackupSession(std::optional<fnd::Date> sessionDate) {
    runOperation([&] {
        if (!beginOperation()) return;
        setErrorMessage(std::nullopt);
        // Has to come before the date is dereferenced: the lines below rely on it to turn away a
        // call without a date.
        if (!haveSession(sessionDate)) return;
        ftpWrapper_->deleteDataAtPath(
            sessionFolderName(*sessionDate),
            [&](const FTPResult&) {
                // The list changes only after the server has deleted the data, and before the
                // success is reported, so that a caller reacting to the success no longer finds
                // the session.
                removeExistingFile(historyFileName(*sessionDate));
                performSuccessSelector();
            },
            failureBlock());
    });
}

void FTPHelper::deleteBackupForDeviceId(const std::string& deviceFolder) {
    runOperation([&] {
        if (!beginOperation()) return;
        if (!startWithPlainComponents({deviceFolderName(deviceFolder)})) return;
        ftpWrapper_->deleteDeviceBackup(
            deviceFolder,
            [&](const FTPResult&) {
                // No new name means that the device leaves the list. If it was this device, its
                // history list is dropped as well, as those files went with the folder.
                renameListedDevice(deviceFolder, std::nullopt);
                forgetHistoryListingOf({deviceFolder});
                performSuccessSelector();
            },
            failureBlock());
    });
}

void FTPHelper::moveFromPath(const std::string& deviceFolder, const std::string& newName) {
    runOperation([&] {
        if (!beginOperation()) return;
        // Names of phones: each becomes one plain folder name, so that a phone's own name ("Anna/Phone") can take
        // over another device's backups.
        if (!startWithPlainComponents({deviceFolderName(deviceFolder), deviceFolderName(newName)})) return;
        ftpWrapper_->renameRootDirectory(
            deviceFolder, newName,
            [&](const FTPResult&) {
                renameListedDevice(deviceFolder, newName);
                // Both names matter: this device's folder may have been moved away, or another
                // device's backups may now lie under its name. In either case the kept history
                // list no longer fits.
                forgetHistoryListingOf({deviceFolder, newName});
                performSuccessSelector();
            },
            failureBlock());
    });
}

// Writes the text to a temporary file, uploads that and removes it again. The name is added to the
// history list only after the upload has passed, so the list never gains a file from a failed one.
void FTPHelper::uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) {
    runOperation([&] {
        if (!beginOperation()) return;
        setErrorMessage(std::nullopt);
        // Counted in units of 1024 bytes: a text of 1536 bytes is logged as 1.50Kb.
        FND_LOG(fnd::format(kBackupDataSizeFormat, static_cast<double>(historyText.size()) / 1024.0));
        const std::string name = historyFileName(sessionDate);
        const std::string local = fnd::joinPath(temporaryFolder(), name);
        if (auto written = fnd::writeFileAtomically(local, historyText); !written.ok()) {
            return fail(StorageFailure::of(StorageFailureCause::Other,
                                               fnd::format(kWriteErrorFormat, written.error().text)));
        }
        // What may pass later was sent again by the client's one repeat loop already.
        std::optional<StorageFailure> failure;
        // The failure is only noted in the block and reported further down, so that the local file
        // is removed first on both ways. No success block is needed: no failure means success.
        ftpWrapper_->uploadFromPath(local, std::nullopt, nullptr, [&](const StorageFailure& failed) { failure = failed; });
        (void)fnd::removeFile(local);
        if (failure) return performFailureSelector(*failure);
        addExistingFile(name);
        performSuccessSelector();
    });
}

void FTPHelper::uploadFile(const std::string& localPath, fnd::Date sessionDate,
                           const std::optional<std::string>& directory) {
    runOperation([&] {
        if (!beginOperation()) return;
        // The directory is checked before the local file, and either check ends the operation
        // before anything is sent.
        if (!startWithPlainPaths({directory}) || !haveLocalFile(localPath)) return;
        // The target is given relative to the session: a directory "photos" becomes the session's
        // folder followed by "photos", without the home directory that loadFile() puts in front.
        std::string folder = sessionFolderName(sessionDate);
        if (directory) folder = fnd::joinPath(folder, *directory);
        ftpWrapper_->uploadFromPath(localPath, folder, successBlock(), failureBlock());
    });
}

void FTPHelper::showProgressOnView(const std::shared_ptr<gui::View>& view) { ftpWrapper_->showProgressOnView(view); }

void FTPHelper::hideProgress() { ftpWrapper_->hideProgress(); }

void FTPHelper::loadDefaultBackupDetails() {
    runOperation([&] {
        if (!beginOperation()) return;
        FND_LOG(fnd::format(kLoadingDataFormat, Supervisor::sharedSupervisor().deviceName()));
        // Renews the history list without fetching a file; a failed listing has been reported by
        // listHistoryFiles() already.
        if (listHistoryFiles()) performSuccessSelector();
    });
}

// With a signed-in server and a network, FTP becomes the storage at once and observers are told.
// Otherwise the server screen is opened and this call neither switches the storage nor posts.
void FTPHelper::connect() {
    if (isLoggedIn()) {
        Supervisor::sharedSupervisor().setStorageToFTP();
        fnd::NotificationCenter::shared().post(kFTPConnectedNotification);
        return;
    }
    std::shared_ptr<gui::ViewController> controller;
    {
        std::lock_guard guard(presentingLock_);
        // May come out null when the controller has gone. The strong reference is taken under the
        // lock and used after it, so that showing the screen does not hold up
        // setPresentingController().
        controller = presentingController_.lock();
    }
    showServers(controller);
}

void FTPHelper::disconnect() {
    ftpWrapper_->disconnect();
    // Switched before the notification, so that observers who ask for the storage already find the
    // local one.
    Supervisor::sharedSupervisor().setStorageToLocal();
    fnd::NotificationCenter::shared().post(kFTPDisconnectedNotification);
    FND_LOG(kDisconnectedLog);
}

void FTPHelper::showServers(const std::shared_ptr<gui::ViewController>& controller) {
    ftpWrapper_->linkFromController(controller);
}

// Held weakly, so the backend does not keep a closed screen alive.
void FTPHelper::setPresentingController(std::weak_ptr<gui::ViewController> controller) {
    std::lock_guard guard(presentingLock_);
    presentingController_ = std::move(controller);
}

// Signed in follows the server the person chose and logged in to, not the connection of the moment: after a server
// dropped the connection the settings still show FTP as the storage, which it is.
bool FTPHelper::isLoggedIn() const { return MyReachability::isConnectedToNetwork() && ftpWrapper_->isSignedIn(); }

std::string FTPHelper::accountName() const { return ftpWrapper_->accountName(); }

std::string FTPHelper::storagePlace() const { return ftpWrapper_->place(); }

} // namespace tessaly
