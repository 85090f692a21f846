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
#include "storage/StorageLayout.h"
#include "storage/KeychainItem.h"
#include "storage/ftp/FtpKeys.h"
#include "storage/ftp/FtpServerSettings.h"
#include "storage/ftp/protocol/FtpReply.h"
#include "storage/web/WebTexts.h"

#include <mutex>

namespace tessaly {

namespace {

constexpr char kLoadingDataFormat[] = "Loading data for <%@>...";
constexpr char kLoadingFormat[] = "Loading <%@> into <%@>...";
constexpr char kBackupDataSizeFormat[] = "Backup data size: %.2fKb";
constexpr char kRetrievingFormat[] = "Retrieving %lu backup history file(s)...";
constexpr char kNoFileFoundFormat[] = "No file found in <%@>!";
constexpr char kNoHistoryList[] = "The backup history of this device has not been loaded";
constexpr char kDisconnectedLog[] = "Disconnected!";
constexpr char kWriteErrorFormat[] = "Error <%@> while creating file!";

std::string temporaryFolder() { return Supervisor::sharedSupervisor().temporaryDirectory(); }

} // namespace

std::shared_ptr<FTPHelper> sharedFTPHelper() { return SharedBackend<FTPHelper>::get(); }

std::shared_ptr<FTPHelper> FTPHelper::createFTPHelper() {
    auto helper = std::make_shared<FTPHelper>();
    (void)createSharedBackend(helper, "FTPHelper");
    const auto wrapper = helper->ftpWrapper_;
    helper->runScan([wrapper] { wrapper->startIfCurrent(); });
    return helper;
}

void FTPHelper::unlink() {
    FtpServerSettings{}.store();
    KeychainItem(kFTPHosts).write(fnd::Value());
}

FTPHelper::FTPHelper() : ftpWrapper_(FTPWrapper::createIdle()) {
    setWrapper(ftpWrapper_);
    answerCancellations();
}

void FTPHelper::runScan(std::function<void()> scan) {
    {
        std::lock_guard guard(scanLock_);
        pendingScans_.push_back(std::move(scan));
        ++scansUnfinished_;
    }
    // The connection and the scans take up to the connect time-out and more: never on the main thread.
    if (fnd::MainQueue::isMainThread()) {
        fnd::globalQueue(fnd::QueuePriority::Default).async([weak = weak_from_this()] {
            // A backend replaced in the meantime has no connection left worth scanning.
            if (const auto self = weak.lock()) self->runConnectionWork([&] { self->runPendingScans(); });
        });
        return;
    }
    runConnectionWork([&] { runPendingScans(); });
}

bool FTPHelper::runPendingScans() {
    while (true) {
        std::function<void()> scan;
        {
            std::lock_guard guard(scanLock_);
            if (pendingScans_.empty()) return true;
            scan = std::move(pendingScans_.front());
            pendingScans_.erase(pendingScans_.begin());
        }
        struct Ended {
            std::atomic<int>& count;
            bool due = false;
            ~Ended() {
                if (!due) --count;
            }
        } ended{scansUnfinished_};
        scan();
        if (ftpWrapper_->scanCanceled()) {
            // The person cancelled what the scan was for, not the storage: the scan is made again first thing in
            // the next operation.
            ended.due = true;
            std::lock_guard guard(scanLock_);
            pendingScans_.insert(pendingScans_.begin(), std::move(scan));
            return false;
        }
    }
}

bool FTPHelper::beginOperation() {
    // While the run is cancelled an operation answers its cancel without reaching the server (nor scanning it).
    if (!Supervisor::sharedSupervisor().isCanceled() && runPendingScans() && ftpWrapper_->beginOperation()) {
        return true;
    }
    performFailureSelector();
    return false;
}

FTPWrapper::SuccessBlock FTPHelper::successBlock() {
    return [this](const FTPResult&) { performSuccessSelector(); };
}

FTPWrapper::FailureBlock FTPHelper::failureBlock() {
    return [this](const std::optional<std::string>&) { performFailureSelector(); };
}

void FTPHelper::flushCache() { resetAll(); }

void FTPHelper::resetAll() {
    historyListed_ = false;
    const auto wrapper = ftpWrapper_;
    runScan([wrapper] { wrapper->resetAll(); });
}

void FTPHelper::forgetHistoryListingOf(std::initializer_list<std::string> deviceFolders) {
    const std::string& deviceName = Supervisor::sharedSupervisor().deviceName();
    for (const std::string& folder : deviceFolders) {
        if (folder == deviceName) historyListed_ = false;
    }
}

void FTPHelper::loadAvailableDeviceBackups() {
    runOperation([&] {
        if (!beginOperation()) return;
        setErrorMessage(std::nullopt);
        ftpWrapper_->reloadAvailableDeviceBackup(successBlock(), failureBlock());
    });
}

void FTPHelper::loadBackupDetailsForDevice(const std::string& deviceFolder) {
    runOperation([&] {
        if (!beginOperation()) return;
        if (!startWithPlainComponents({deviceFolder})) return;
        FND_LOG(fnd::format(kLoadingDataFormat, deviceFolder));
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
        if (!existingFiles()) {
            fail(kNoHistoryList);
            return;
        }
        const std::string local = fnd::joinPath(temporaryFolder(), fnd::lastPathComponent(fileName));
        std::string folder = fnd::joinPath(ftpWrapper_->ftpHomeDirectory(), sessionFolderName(sessionDate));
        if (subDirectory) folder = fnd::joinPath(folder, *subDirectory);
        FND_LOG(fnd::format(kLoadingFormat, fileName, temporaryFolder()));
        ftpWrapper_->getFile(
            fileName, folder, local, [&](const FTPResult&) { sendSuccessSelector(StorageResult::ofPath(local)); },
            failureBlock());
    });
}

void FTPHelper::loadMostRecentBackupSession() {
    runOperation([&] {
        if (!beginOperation()) return;
        // The scans run under the operation lock, so none is under way now: there is nothing to wait for. A scan
        // that failed leaves its error, and nothing is fetched.
        if (!ftpWrapper_->isInitialized() && hasError()) {
            performFailureSelector();
            return;
        }
        // Otherwise an error text left is an earlier operation's. A client that was never scanned (made while
        // another storage was current) lists this device's folder now, as the data load needs it.
        setErrorMessage(std::nullopt);
        if (!historyListed_.exchange(true) || !ftpWrapper_->isInitialized()) {
            ftpWrapper_->reloadDeviceBackupHistory();
            if (hasError()) {
                historyListed_ = false;
                performFailureSelector();
                return;
            }
        }
        const std::vector<std::string> files = existingFiles().value_or(std::vector<std::string>{});
        if (files.empty()) {
            fail(fnd::format(kNoFileFoundFormat, ftpWrapper_->ftpHomeDirectory()));
            return;
        }
        const std::string& newest = files.back();
        FND_LOG(fnd::format(kLoadingFormat, newest, temporaryFolder()));
        ftpWrapper_->getFile(newest, std::nullopt, fnd::joinPath(temporaryFolder(), newest), successBlock(),
                             failureBlock());
    });
}

void FTPHelper::retrieveRestOfBackupHistory() {
    runOperation([&] {
        if (!beginOperation()) return;
        setErrorMessage(std::nullopt);
        const auto receiver = Supervisor::sharedSupervisor().historyReceiver();
        const std::vector<std::string> files = existingFiles().value_or(std::vector<std::string>{});
        if (files.empty()) return;
        setSuccessSelector({}, {}, {});
        FND_LOG(fnd::format(kRetrievingFormat, static_cast<unsigned long>(files.size())));
        for (const std::string& name : files) {
            const auto date = sessionDateFromHistoryFileName(name);
            if (date && receiver && receiver->hasBackupSessionDatedOn(*date)) continue;
            const std::string local = fnd::joinPath(temporaryFolder(), name);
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
    hideProgress();
}

void FTPHelper::createDirectoryDated(fnd::Date sessionDate) {
    runOperation([&] {
        if (!beginOperation()) return;
        setErrorMessage(std::nullopt);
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
        if (!haveSession(sessionDate)) return;
        ftpWrapper_->deleteDataAtPath(sessionFolderName(*sessionDate), successBlock(), failureBlock());
    });
}

void FTPHelper::deleteBackupForDeviceId(const std::string& deviceFolder) {
    runOperation([&] {
        if (!beginOperation()) return;
        if (!startWithPlainComponents({deviceFolder})) return;
        ftpWrapper_->deleteDeviceBackup(deviceFolder, successBlock(), failureBlock());
        forgetHistoryListingOf({deviceFolder});
    });
}

void FTPHelper::moveFromPath(const std::string& deviceFolder, const std::string& newName) {
    runOperation([&] {
        if (!beginOperation()) return;
        if (!startWithPlainComponents({deviceFolder, newName})) return;
        ftpWrapper_->renameRootDirectory(deviceFolder, newName, successBlock(), failureBlock());
        forgetHistoryListingOf({deviceFolder, newName});
    });
}

void FTPHelper::uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) {
    runRepeatableOperation([&] {
        if (!beginOperation()) return;
        setErrorMessage(std::nullopt);
        FND_LOG(fnd::format(kBackupDataSizeFormat, static_cast<double>(historyText.size()) / 1024.0));
        const std::string name = historyFileName(sessionDate);
        const std::string local = fnd::joinPath(temporaryFolder(), name);
        if (auto written = fnd::writeFileAtomically(local, historyText); !written.ok()) {
            fail(fnd::format(kWriteErrorFormat, written.error().text));
            return;
        }
        ftpWrapper_->uploadFromPath(
            local, std::nullopt,
            [&](const FTPResult&) {
                ftpWrapper_->addExistingFile(name);
                performSuccessSelector();
            },
            [&](const std::optional<std::string>& report) {
                // A server that refused the file for good (full, or not for this user) says the same again.
                if (report && !ftp::mayPassLater(*report)) {
                    performFinalFailureSelector();
                    return;
                }
                // A server that took nothing for the whole stall limit is not tried again and again, each time
                // for that long: the run hears of it once.
                if (ftpWrapper_->lastRequestStalled()) setRetryCount(kMaximumRetries);
                performFailureSelector();
            });
        (void)fnd::removeFile(local);
    });
}

void FTPHelper::uploadFile(const std::string& localPath, fnd::Date sessionDate,
                           const std::optional<std::string>& directory) {
    runOperation([&] {
        if (!beginOperation()) return;
        if (!startWithPlainPaths({directory}) || !haveLocalFile(localPath)) return;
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
        if (ftpWrapper_->reloadDeviceBackupHistory()) performSuccessSelector();
        else performFailureSelector();
    });
}

void FTPHelper::connect() {
    if (isLoggedIn()) {
        Supervisor::sharedSupervisor().setStorageToFTP();
        fnd::NotificationCenter::shared().post(kFTPConnectedNotification);
        return;
    }
    std::shared_ptr<gui::ViewController> controller;
    {
        std::lock_guard guard(presentingLock_);
        controller = presentingController_.lock();
    }
    showServers(controller);
}

void FTPHelper::disconnect() {
    ftpWrapper_->disconnect();
    Supervisor::sharedSupervisor().setStorageToLocal();
    fnd::NotificationCenter::shared().post(kFTPDisconnectedNotification);
    FND_LOG(kDisconnectedLog);
}

void FTPHelper::showServers(const std::shared_ptr<gui::ViewController>& controller) {
    ftpWrapper_->linkFromController(controller);
}

void FTPHelper::setPresentingController(std::weak_ptr<gui::ViewController> controller) {
    std::lock_guard guard(presentingLock_);
    presentingController_ = std::move(controller);
}

// Signed in follows the server the person chose and logged in to, not the connection of the moment: after a server
// dropped the connection the settings still show FTP as the storage, which it is.
bool FTPHelper::isLoggedIn() const { return MyReachability::isConnectedToNetwork() && ftpWrapper_->isSignedIn(); }

std::string FTPHelper::accountName() const { return ftpWrapper_->accountName(); }

std::optional<std::vector<std::string>> FTPHelper::existingFiles() const { return ftpWrapper_->existingFiles(); }

void FTPHelper::removeLastExistingFile() { ftpWrapper_->removeLastExistingFile(); }

std::vector<std::string> FTPHelper::availableDeviceBackups() const { return ftpWrapper_->availableDeviceBackups(); }

} // namespace tessaly
