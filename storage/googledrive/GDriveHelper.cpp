// The Google Drive backend: creation, sign-in, and the operations of the storage interface.
#include "storage/googledrive/GDriveHelper.h"
#include "storage/CloudBackendSupport.h"
#include "storage/DeviceFolderName.h"

#include "contracts/BackupHistoryReceiver.h"
#include "core/MyReachability.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "storage/Repeats.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/StorageLayout.h"
#include "storage/web/HistoryUpload.h"
#include "storage/web/WebTexts.h"

namespace tessaly {

namespace {

constexpr char kErrorAlertTitle[] = "GDrive Error";
constexpr char kLoadingDetailsFormat[] = "Loading data for <%@>...";
constexpr char kNotSetUp[] = "The folders on Google Drive are not set up";

} // namespace

std::shared_ptr<GDriveHelper> sharedGDriveHelper() { return SharedBackend<GDriveHelper>::get(); }

std::shared_ptr<GDriveHelper> GDriveHelper::createGDriveHelper() {
    auto helper = std::make_shared<GDriveHelper>(Private{});
    (void)createSharedBackend(helper, "GDriveHelper");
    return helper;
}

void GDriveHelper::unlink() { GDriveWrapper::unlink(); }

GDriveHelper::GDriveHelper(Private) {
    setWrapper(GDriveWrapper::create());
}

void GDriveHelper::connect() {
    if (!isLoggedIn()) client()->linkFromController();
}

void GDriveHelper::disconnect() { client()->disconnect(); }

bool GDriveHelper::isLoggedIn() const { return MyReachability::isConnectedToNetwork() && client()->isLoggedIn(); }

void GDriveHelper::resetAll() {
    flushCache();
    (void)freeSpace();
}

void GDriveHelper::runGDriveOperation(const std::function<void()>& body) {
    // On the main thread the operation is refused at once: it must not wait there first.
    if (!fnd::MainQueue::isMainThread()) client()->waitForStructure();
    runOperation([&] {
        // Sent during a cancel, or a cancel ended the wait for a load that holds the client still: the operation
        // answers its cancel without reaching the service.
        if (Supervisor::sharedSupervisor().isCanceled()) return fail(canceledStorageFailure());
        auto held = client()->lock();
        // The operation's failure is its own: the client's lock is its alone until it answers.
        client()->clearFailure();
        body();
    });
}

void GDriveHelper::failOnClientError() {
    // Held under the client's lock since the operation began: what its own requests met.
    fail(client()->failure().value_or(StorageFailure::of(StorageFailureCause::Other,
                                                         fnd::localizedFormat("STORAGE_REFUSED", kGDriveServiceName),
                                                         kNotSetUp)));
}

std::string GDriveHelper::errorAlertTitle() const { return kErrorAlertTitle; }

void GDriveHelper::flushCache() {
    client()->flushCache();
    setExistingFiles(std::nullopt);
}

void GDriveHelper::loadAvailableDeviceBackups() {
    // The structure is read again, this device's folder included, and the wait sees that load.
    if (!fnd::MainQueue::isMainThread()) client()->flushCache();
    runGDriveOperation([&] {
        // A structure load that stopped short is read again: its failure is no answer of now.
        if (!client()->listStructure()) return failOnClientError();
        setAvailableDeviceBackups(client()->availableDeviceBackups());
        performSuccessSelector();
    });
}

void GDriveHelper::loadBackupDetailsForDevice(const std::string& deviceName) {
    runGDriveOperation([&] {
        FND_LOG(fnd::format(kLoadingDetailsFormat, deviceName));
        auto names = client()->getDeviceBackupData(deviceName);
        if (!names) return failOnClientError();
        sendSuccessSelector(StorageResult::ofFileNames(std::move(*names)));
    });
}

void GDriveHelper::loadFile(const std::string& fileName, fnd::Date sessionDate,
                            const std::optional<std::string>& subDirectory) {
    runGDriveOperation([&] {
        if (!startWithPlainPaths({fileName, subDirectory})) return;
        const std::string path =
            sessionFolderName(sessionDate) + "/" + joinedRemotePath(subDirectory, fileName);
        const std::string local = cloudTemporaryPath(fnd::lastPathComponent(fileName));
        FND_LOG(fnd::format(kLoadingIntoFormat, fileName, Supervisor::sharedSupervisor().temporaryDirectory()));
        if (!client()->getFile(path, local)) return failOnClientError();
        sendSuccessSelector(StorageResult::ofPath(local));
    });
}

void GDriveHelper::loadMostRecentBackupSession() {
    runGDriveOperation([&] {
        // A structure load that stopped short is read again: its failure is no answer of now.
        if (!client()->listStructure()) return failOnClientError();
        // The device folders the structure load found: the main screen offers other devices' backups from them.
        setAvailableDeviceBackups(client()->availableDeviceBackups());
        if (!existingFiles()) {
            // No folder of this device: it has stored nothing yet.
            if (!client()->lookForHomeDirectory()) {
                if (client()->failure()) return failOnClientError();
                setExistingFiles(std::vector<std::string>{});
            } else {
                if (!client()->listDeviceFolder()) return failOnClientError();
                setExistingFiles(client()->existingFiles());
            }
        }
        const auto files = existingFiles().value_or(std::vector<std::string>{});
        if (files.empty()) {
            const std::string text = fnd::format(kNoHistoryFormat, Supervisor::sharedSupervisor().deviceName());
            return fail(StorageFailure::of(StorageFailureCause::NotFound, text));
        }
        FND_LOG(fnd::format(kLoadingIntoFormat, files.back(), Supervisor::sharedSupervisor().temporaryDirectory()));
        if (!client()->getFile(files.back(), cloudTemporaryPath(files.back()))) return failOnClientError();
        performSuccessSelector();
    });
}

void GDriveHelper::retrieveRestOfBackupHistory() {
    runGDriveOperation([&] {
        // A copy: the data manager's lock comes before a list's, so the list is not held while it merges.
        const auto files = existingFiles().value_or(client()->existingFiles());
        FND_LOG(fnd::format(kRetrievingHistoryFormat, static_cast<uint64_t>(files.size())));
        const auto receiver = Supervisor::sharedSupervisor().historyReceiver();
        for (const std::string& name : files) {
            if (Supervisor::sharedSupervisor().isCanceled()) break;
            const auto date = sessionDateFromHistoryFileName(name);
            if (!date || (receiver && receiver->hasBackupSessionDatedOn(*date))) continue;
            const std::string local = cloudTemporaryPath(name);
            if (!client()->getFile(name, local)) {
                FND_LOG(fnd::format(kNotRetrievedFormat, name.substr(0, name.size() - std::string_view(kHistoryFileExtension).size())));
                continue;
            }
            if (receiver) receiver->processBackupData(receiver->retrieveBackupDataFromPath(local), false);
        }
    });
    hideProgress();
    fnd::NotificationCenter::shared().post(kBackupHistoryLoadedNotification);
}

void GDriveHelper::createDirectoryDated(fnd::Date sessionDate) {
    runGDriveOperation([&] {
        if (!client()->createDirectory(sessionFolderName(sessionDate), std::nullopt)) return failOnClientError();
        performSuccessSelector();
    });
}

void GDriveHelper::createDirectoryForDate(const std::string& name, fnd::Date sessionDate) {
    runGDriveOperation([&] {
        if (!startWithPlainComponents({name})) return;
        if (!client()->createDirectory(name, sessionFolderName(sessionDate))) return failOnClientError();
        performSuccessSelector();
    });
}

void GDriveHelper::deleteBackupSession(std::optional<fnd::Date> sessionDate) {
    runGDriveOperation([&] {
        if (!haveSession(sessionDate)) return;
        // Without the folders read nothing says what is there: that is no success.
        if (!client()->listStructure()) return failOnClientError();
        bool historyGone = false;
        const bool deleted = client()->deleteDataAtPath(sessionFolderName(*sessionDate), historyGone);
        // The history file goes first: once it is gone the session is listed no more, whether its folder went too
        // or not.
        if (historyGone) removeExistingFile(historyFileName(*sessionDate));
        if (!deleted) return failOnClientError();
        performSuccessSelector();
    });
}

void GDriveHelper::deleteBackupForDeviceId(const std::string& deviceName) {
    runGDriveOperation([&] {
        if (!startWithPlainComponents({deviceFolderName(deviceName)})) return;
        // This device's history is listed anew by the next load: its folder may be the one that goes.
        setExistingFiles(std::nullopt);
        if (!client()->deleteDeviceBackup(deviceName)) return failOnClientError();
        setAvailableDeviceBackups(client()->availableDeviceBackups());
        performSuccessSelector();
    });
}

void GDriveHelper::moveFromPath(const std::string& deviceName, const std::string& newName) {
    runGDriveOperation([&] {
        if (!startWithPlainComponents({deviceFolderName(deviceName), deviceFolderName(newName)})) return;
        setExistingFiles(std::nullopt);
        if (!client()->moveDeviceBackup(deviceName, newName)) return failOnClientError();
        setAvailableDeviceBackups(client()->availableDeviceBackups());
        performSuccessSelector();
    });
}

void GDriveHelper::uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) {
    runGDriveOperation([&] {
        const std::string name = historyFileName(sessionDate);
        // Another phone may have taken this phone's folder over while the run stored into it.
        if (!client()->holdsRunsSession(sessionFolderName(sessionDate))) return failOnClientError();
        const auto written = writeHistoryFileForUpload(historyText, sessionDate);
        if (!written.ok()) return fail(StorageFailure::of(StorageFailureCause::Other, written.error()));
        const std::string& local = written.value();
        const bool stored = client()->uploadFromPath(local, std::nullopt);
        (void)fnd::removeFile(local);
        if (!stored) return failOnClientError();
        addExistingFile(name);
        performSuccessSelector();
    });
}

void GDriveHelper::uploadFile(const std::string& localPath, fnd::Date sessionDate,
                              const std::optional<std::string>& directory) {
    runGDriveOperation([&] {
        if (!startWithPlainComponents({directory})) return;
        if (!haveLocalFile(localPath)) return;
        const std::string folder = sessionFolderName(sessionDate) + (directory ? "/" + *directory : std::string());
        if (!client()->uploadFromPath(localPath, folder)) return failOnClientError();
        performSuccessSelector();
    });
}

} // namespace tessaly
