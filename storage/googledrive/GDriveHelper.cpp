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
        body();
    });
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
        if (const auto listed = client()->listStructure(); !listed.ok()) return fail(listed.error());
        setAvailableDeviceBackups(client()->availableDeviceBackups());
        performSuccessSelector();
    });
}

void GDriveHelper::loadDefaultBackupDetails() {
    runGDriveOperation([&] {
        FND_LOG(fnd::format(kLoadingDetailsFormat, Supervisor::sharedSupervisor().deviceName()));
        // What the service lists now, not what this backend listed or stored before: a session another phone
        // removed meanwhile is offered no more. A listing that failed says nothing of the history files.
        if (const auto listed = client()->relistDeviceFolder(); !listed.ok()) {
            setExistingFiles(std::nullopt);
            return fail(listed.error());
        }
        setAvailableDeviceBackups(client()->availableDeviceBackups());
        setExistingFiles(client()->existingFiles());
        logHistoryFileNames(client()->existingFiles());
        performSuccessSelector();
    });
}

void GDriveHelper::loadBackupDetailsForDevice(const std::string& deviceName) {
    runGDriveOperation([&] {
        FND_LOG(fnd::format(kLoadingDetailsFormat, deviceName));
        auto names = client()->getDeviceBackupData(deviceName);
        if (!names.ok()) return fail(names.error());
        sendSuccessSelector(StorageResult::ofFileNames(std::move(names).value()));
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
        if (const auto fetched = client()->getFile(path, local); !fetched.ok()) return fail(fetched.error());
        sendSuccessSelector(StorageResult::ofPath(local));
    });
}

void GDriveHelper::loadMostRecentBackupSession() {
    runGDriveOperation([&] {
        // A structure load that stopped short is read again: its failure is no answer of now.
        if (const auto listed = client()->listStructure(); !listed.ok()) return fail(listed.error());
        // The device folders the structure load found: the main screen offers other devices' backups from them.
        setAvailableDeviceBackups(client()->availableDeviceBackups());
        if (!existingFiles()) {
            const auto home = client()->lookForHomeDirectory();
            if (!home.ok()) return fail(home.error());
            if (!home.value()) {
                // No folder of this device: it has stored nothing yet.
                setExistingFiles(std::vector<std::string>{});
            } else {
                if (const auto listed = client()->listDeviceFolder(); !listed.ok()) return fail(listed.error());
                setExistingFiles(client()->existingFiles());
            }
        }
        const auto files = existingFiles().value_or(std::vector<std::string>{});
        if (files.empty()) {
            const std::string text = fnd::format(kNoHistoryFormat, Supervisor::sharedSupervisor().deviceName());
            return fail(StorageFailure::of(StorageFailureCause::NotFound, text));
        }
        FND_LOG(fnd::format(kLoadingIntoFormat, files.back(), Supervisor::sharedSupervisor().temporaryDirectory()));
        if (const auto fetched = client()->getFile(files.back(), cloudTemporaryPath(files.back())); !fetched.ok()) {
            return fail(fetched.error());
        }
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
            if (!client()->getFile(name, local).ok()) {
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
        const auto made = client()->createDirectory(sessionFolderName(sessionDate), std::nullopt);
        if (!made.ok()) return fail(made.error());
        performSuccessSelector();
    });
}

void GDriveHelper::createDirectoryForDate(const std::string& name, fnd::Date sessionDate) {
    runGDriveOperation([&] {
        if (!startWithPlainComponents({name})) return;
        const auto made = client()->createDirectory(name, sessionFolderName(sessionDate));
        if (!made.ok()) return fail(made.error());
        performSuccessSelector();
    });
}

void GDriveHelper::deleteBackupSession(std::optional<fnd::Date> sessionDate) {
    runGDriveOperation([&] {
        if (!haveSession(sessionDate)) return;
        // Without the folders read nothing says what is there: that is no success.
        if (const auto listed = client()->listStructure(); !listed.ok()) return fail(listed.error());
        bool historyGone = false;
        const auto deleted = client()->deleteDataAtPath(sessionFolderName(*sessionDate), historyGone);
        // The history file goes first: once it is gone the session is listed no more, whether its folder went too
        // or not.
        if (historyGone) removeExistingFile(historyFileName(*sessionDate));
        if (!deleted.ok()) return fail(deleted.error());
        performSuccessSelector();
    });
}

void GDriveHelper::deleteBackupForDeviceId(const std::string& deviceName) {
    runGDriveOperation([&] {
        if (!startWithPlainComponents({deviceFolderName(deviceName)})) return;
        // This device's history is listed anew by the next load: its folder may be the one that goes.
        setExistingFiles(std::nullopt);
        if (const auto deleted = client()->deleteDeviceBackup(deviceName); !deleted.ok()) return fail(deleted.error());
        setAvailableDeviceBackups(client()->availableDeviceBackups());
        performSuccessSelector();
    });
}

void GDriveHelper::moveFromPath(const std::string& deviceName, const std::string& newName) {
    runGDriveOperation([&] {
        if (!startWithPlainComponents({deviceFolderName(deviceName), deviceFolderName(newName)})) return;
        setExistingFiles(std::nullopt);
        if (const auto moved = client()->moveDeviceBackup(deviceName, newName); !moved.ok()) return fail(moved.error());
        setAvailableDeviceBackups(client()->availableDeviceBackups());
        performSuccessSelector();
    });
}

void GDriveHelper::uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) {
    runGDriveOperation([&] {
        const std::string name = historyFileName(sessionDate);
        // Another phone may have taken this phone's folder over while the run stored into it.
        if (const auto held = client()->holdsRunsSession(sessionFolderName(sessionDate)); !held.ok()) {
            return fail(held.error());
        }
        const auto written = writeHistoryFileForUpload(historyText, sessionDate);
        if (!written.ok()) return fail(StorageFailure::of(StorageFailureCause::Other, written.error()));
        const std::string& local = written.value();
        const auto stored = client()->uploadFromPath(local, std::nullopt);
        (void)fnd::removeFile(local);
        if (!stored.ok()) return fail(stored.error());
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
        if (const auto stored = client()->uploadFromPath(localPath, folder); !stored.ok()) return fail(stored.error());
        performSuccessSelector();
    });
}

} // namespace tessaly
