#include "storage/ftp/FTPHelper.h"

#include "contracts/BackupHistoryReceiver.h"
#include "core/MyReachability.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/Queue.h"
#include "storage/CloudBackendSupport.h"
#include "storage/StorageLayout.h"
#include "storage/KeychainItem.h"
#include "storage/ftp/FtpKeys.h"
#include "storage/ftp/FtpServerSettings.h"
#include "storage/web/WebTexts.h"

#include <mutex>

namespace tessaly {

namespace {

constexpr char kCreatedLog[] = "FTPHelper created!";
constexpr char kLoadingDataFormat[] = "Loading data for <%@>...";
constexpr char kLoadingFormat[] = "Loading <%@> into <%@>...";
constexpr char kBackupDataSizeFormat[] = "Backup data size: %.2fKb";
constexpr char kRetrievingFormat[] = "Retrieving %lu backup history file(s)...";
constexpr char kNoFileFoundFormat[] = "No file found in <%@>!";
constexpr char kNoHistoryList[] = "The backup history of this device has not been loaded";
constexpr char kScanUnfinished[] = "The FTP server has not answered the scan of this device's folder";
constexpr char kDisconnectedLog[] = "Disconnected!";
constexpr char kWriteErrorFormat[] = "Error <%@> while creating file!";
constexpr double kScanPollSeconds = 1.0;
constexpr char kWaitingKey[] = "FTP_WAITING_FOR_SERVER";

std::string temporaryFolder() { return Supervisor::sharedSupervisor().temporaryDirectory(); }

} // namespace

std::shared_ptr<FTPHelper> sharedFTPHelper() { return SharedBackend<FTPHelper>::get(); }

std::shared_ptr<FTPHelper> FTPHelper::createFTPHelper() {
    auto helper = std::make_shared<FTPHelper>();
    (void)SharedBackend<FTPHelper>::replace(helper);
    FND_LOG(kCreatedLog);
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

void FTPHelper::runPendingScans() {
    while (true) {
        std::function<void()> scan;
        {
            std::lock_guard guard(scanLock_);
            if (pendingScans_.empty()) return;
            scan = std::move(pendingScans_.front());
            pendingScans_.erase(pendingScans_.begin());
        }
        struct Ended {
            std::atomic<int>& count;
            ~Ended() { --count; }
        } ended{scansUnfinished_};
        scan();
    }
}

void FTPHelper::beginOperation() {
    runPendingScans();
    ftpWrapper_->beginOperation();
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
        beginOperation();
        setErrorMessage(std::nullopt);
        ftpWrapper_->reloadAvailableDeviceBackup(successBlock(), failureBlock());
    });
}

void FTPHelper::loadBackupDetailsForDevice(const std::string& deviceFolder) {
    runOperation([&] {
        beginOperation();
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
        beginOperation();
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
        beginOperation();
        fnd::Clock& clock = fnd::Clock::shared();
        const double started = clock.now();
        const double deadline = started + kScanWaitSeconds;
        while (!ftpWrapper_->isInitialized() && !hasError()) {
            if (clock.now() >= deadline) {
                fail(kScanUnfinished);
                return;
            }
            // A wait of more than a few seconds says what it waits for.
            if (const double waited = clock.now() - started; waited >= ftp::Session::kQuietSeconds) {
                Supervisor::sharedSupervisor().notifyProgress(
                    std::nullopt, fnd::localizedFormat(kWaitingKey, ftpWrapper_->settings().host.value_or(""),
                                                       static_cast<int64_t>(waited)));
            }
            clock.sleepFor(kScanPollSeconds);
        }
        // A failed connection or scan: its error stands, nothing is fetched.
        if (!ftpWrapper_->isInitialized()) {
            performFailureSelector();
            return;
        }
        // The scans went well: an error text left is an earlier operation's.
        setErrorMessage(std::nullopt);
        if (!historyListed_.exchange(true)) {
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
        beginOperation();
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
        beginOperation();
        setErrorMessage(std::nullopt);
        ftpWrapper_->createDirectoryForDate(sessionFolderName(sessionDate), std::nullopt, successBlock(),
                                            failureBlock());
    });
}

void FTPHelper::createDirectoryForDate(const std::string& name, fnd::Date sessionDate) {
    runOperation([&] {
        beginOperation();
        if (!startWithPlainPaths({name})) return;
        ftpWrapper_->createDirectoryForDate(name, sessionDate, successBlock(), failureBlock());
    });
}

void FTPHelper::deleteBackupSession(std::optional<fnd::Date> sessionDate) {
    runOperation([&] {
        beginOperation();
        setErrorMessage(std::nullopt);
        if (!haveSession(sessionDate)) return;
        ftpWrapper_->deleteDataAtPath(sessionFolderName(*sessionDate), successBlock(), failureBlock());
    });
}

void FTPHelper::deleteBackupForDeviceId(const std::string& deviceFolder) {
    runOperation([&] {
        beginOperation();
        if (!startWithPlainComponents({deviceFolder})) return;
        ftpWrapper_->deleteDeviceBackup(deviceFolder, successBlock(), failureBlock());
        forgetHistoryListingOf({deviceFolder});
    });
}

void FTPHelper::moveFromPath(const std::string& deviceFolder, const std::string& newName) {
    runOperation([&] {
        beginOperation();
        if (!startWithPlainComponents({deviceFolder, newName})) return;
        ftpWrapper_->renameRootDirectory(deviceFolder, newName, successBlock(), failureBlock());
        forgetHistoryListingOf({deviceFolder, newName});
    });
}

void FTPHelper::uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) {
    runRepeatableOperation([&] {
        beginOperation();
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
            [&](const std::optional<std::string>&) {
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
        beginOperation();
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
        beginOperation();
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

bool FTPHelper::isLoggedIn() const { return MyReachability::isConnectedToNetwork() && ftpWrapper_->isLoggedIn(); }

std::string FTPHelper::accountName() const { return ftpWrapper_->accountName(); }

std::optional<std::vector<std::string>> FTPHelper::existingFiles() const { return ftpWrapper_->existingFiles(); }

void FTPHelper::removeLastExistingFile() { ftpWrapper_->removeLastExistingFile(); }

std::vector<std::string> FTPHelper::availableDeviceBackups() const { return ftpWrapper_->availableDeviceBackups(); }

} // namespace tessaly
