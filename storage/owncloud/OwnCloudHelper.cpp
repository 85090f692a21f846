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
constexpr char kLoadingFormat[] = "Loading <%@> into <%@>...";
constexpr char kDeviceDataFormat[] = "Loading data for <%@>...";
constexpr char kRetrievingFormat[] = "Retrieving %lu backup history file(s)...";
constexpr char kNoHistory[] = "No backup history found on the ownCloud server!";
constexpr char kNotConnected[] = "Not connected to the ownCloud server!";

} // namespace

std::shared_ptr<OwnCloudHelper> sharedOwnCloudHelper() { return SharedBackend<OwnCloudHelper>::get(); }

std::shared_ptr<OwnCloudHelper> OwnCloudHelper::createOwnCloudHelper() {
    auto helper = std::make_shared<OwnCloudHelper>(Private{});
    (void)createSharedBackend(helper, "OwnCloudHelper");
    return helper;
}

void OwnCloudHelper::unlink() {
    // The live client holds the password in memory: it goes with the stored one.
    if (auto live = sharedOwnCloudHelper()) live->client()->disconnect();
    OwnCloudWrapper::unlink();
}

OwnCloudHelper::OwnCloudHelper(Private) {
    setWrapper(OwnCloudWrapper::create());
    answerCancellations();
}

void OwnCloudHelper::connect() {
    if (!isLoggedIn()) return showServers();
    Supervisor::sharedSupervisor().setStorageToOwnCloud();
    fnd::NotificationCenter::shared().post(kOwnCloudConnectedNotification);
}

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
    setExistingFiles(std::nullopt);
    setAvailableDeviceBackups({});
    client()->resetAll();
}

void OwnCloudHelper::runOwnCloudOperation(const std::function<void()>& body, bool repeatable) {
    // A connection under way ends first (its requests have time-outs, so the wait is bounded).
    client()->waitForConnection();
    const auto guarded = [&] {
        if (!client()->isLoggedIn() || !client()->fInitialized()) {
            if (!hasError()) setErrorMessage(std::string(kNotConnected));
            return performFailureSelector();
        }
        body();
    };
    if (repeatable) {
        runRepeatableOperation(guarded);
    } else {
        runOperation(guarded);
    }
}

void OwnCloudHelper::loadAvailableDeviceBackups() {
    runOwnCloudOperation([&] {
        setErrorMessage(std::nullopt);
        // The server is asked again: another device may have added its folder since the connection.
        auto devices = client()->listDeviceFolders();
        if (!devices) return performFailureSelector();
        setAvailableDeviceBackups(std::move(*devices));
        performSuccessSelector();
    });
}

void OwnCloudHelper::loadBackupDetailsForDevice(const std::string& deviceFolder) {
    FND_LOG(fnd::format(kDeviceDataFormat, deviceFolder));
    runOwnCloudOperation([&] {
        if (!startWithPlainComponents({deviceFolder})) return;
        auto names = client()->getDeviceBackupData(deviceFolder);
        if (!names) return performFailureSelector();
        std::sort(names->begin(), names->end());
        sendSuccessSelector(StorageResult::ofFileNames(std::move(*names)));
    });
}

void OwnCloudHelper::loadMostRecentBackupSession() {
    runOwnCloudOperation([&] {
        setErrorMessage(std::nullopt);
        // The device folders the connection found: the main screen offers other devices' backups from them.
        setAvailableDeviceBackups(client()->availableDeviceBackups());
        if (!existingFiles()) {
            auto names = client()->reloadDeviceBackupHistory();
            if (!names) return performFailureSelector();
            setExistingFiles(std::move(*names));
        }
        const auto files = existingFiles().value_or(std::vector<std::string>{});
        if (files.empty()) return fail(kNoHistory);
        FND_LOG(fnd::format(kLoadingFormat, files.back(), Supervisor::sharedSupervisor().temporaryDirectory()));
        if (!client()->getFile(files.back(), std::nullopt, cloudTemporaryPath(files.back()))) return performFailureSelector();
        performSuccessSelector();
    });
}

void OwnCloudHelper::retrieveRestOfBackupHistory() {
    const auto files = existingFiles().value_or(std::vector<std::string>{});
    if (files.empty()) return;
    setSuccessSelector({}, {}, {});
    FND_LOG(fnd::format(kRetrievingFormat, static_cast<uint64_t>(files.size())));
    runOwnCloudOperation([&] {
        const auto receiver = Supervisor::sharedSupervisor().historyReceiver();
        for (const std::string& name : files) {
            if (Supervisor::sharedSupervisor().isCanceled()) break;
            const auto date = sessionDateFromHistoryFileName(name);
            if (!date || (receiver && receiver->hasBackupSessionDatedOn(*date))) continue;
            const std::string local = cloudTemporaryPath(name);
            if (!client()->getFile(name, std::nullopt, local)) {
                FND_LOG(fnd::format(kNotRetrievedFormat, sessionFolderName(*date)));
                continue;
            }
            if (receiver) receiver->processBackupData(receiver->retrieveBackupDataFromPath(local), false);
        }
    });
    fnd::NotificationCenter::shared().post(kBackupHistoryLoadedNotification);
    hideProgress();
}

void OwnCloudHelper::createDirectoryDated(fnd::Date sessionDate) {
    runOwnCloudOperation([&] {
        if (!client()->createDirectoryForDate(sessionFolderName(sessionDate), std::nullopt)) {
            return performFailureSelector();
        }
        performSuccessSelector();
    });
}

void OwnCloudHelper::createDirectoryForDate(const std::string& name, fnd::Date sessionDate) {
    runOwnCloudOperation([&] {
        if (!startWithPlainComponents({name})) return;
        if (!client()->createDirectoryForDate(name, sessionDate)) return performFailureSelector();
        performSuccessSelector();
    });
}

void OwnCloudHelper::uploadBackupHistory(const std::string& historyText, fnd::Date sessionDate) {
    runOwnCloudOperation(
        [&] {
            setErrorMessage(std::nullopt);
            const auto written = writeHistoryFileForUpload(historyText, sessionDate);
            if (!written.ok()) return fail(written.error());
            const bool stored = client()->uploadFromPath(written.value(), std::nullopt);
            (void)fnd::removeFile(written.value());
            if (!stored) {
                // Only what may pass later is sent again: a full or refusing server answers the same in 5 s.
                if (!client()->lastFailureMayPass()) setRetryCount(kMaximumRetries);
                return performFailureSelector();
            }
            addExistingFile(historyFileName(sessionDate));
            performSuccessSelector();
        },
        true);
}

void OwnCloudHelper::uploadFile(const std::string& localPath, fnd::Date sessionDate,
                                const std::optional<std::string>& directory) {
    runOwnCloudOperation([&] {
        if (!startWithPlainComponents({directory})) return;
        if (!haveLocalFile(localPath)) return;
        const std::string folder = ownCloudJoined(sessionFolderName(sessionDate), directory.value_or(""));
        if (!client()->uploadFromPath(localPath, folder)) return performFailureSelector();
        performSuccessSelector();
    });
}

void OwnCloudHelper::loadFile(const std::string& fileName, fnd::Date sessionDate,
                              const std::optional<std::string>& subDirectory) {
    runOwnCloudOperation([&] {
        if (!startWithPlainPaths({fileName, subDirectory})) return;
        const std::string folder = ownCloudJoined(sessionFolderName(sessionDate), subDirectory.value_or(""));
        const std::string local = cloudTemporaryPath(fnd::lastPathComponent(fileName));
        FND_LOG(fnd::format(kLoadingFormat, fileName, Supervisor::sharedSupervisor().temporaryDirectory()));
        if (!client()->getFile(fileName, folder, local)) return performFailureSelector();
        sendSuccessSelector(StorageResult::ofPath(local));
    });
}

void OwnCloudHelper::deleteBackupSession(std::optional<fnd::Date> sessionDate) {
    runOwnCloudOperation([&] {
        setErrorMessage(std::nullopt);
        if (!haveSession(sessionDate)) return;
        if (!client()->deleteDataAtPath(sessionFolderName(*sessionDate))) return performFailureSelector();
        removeExistingFile(historyFileName(*sessionDate));
        performSuccessSelector();
    });
}

void OwnCloudHelper::deleteBackupForDeviceId(const std::string& deviceFolder) {
    runOwnCloudOperation([&] {
        if (!startWithPlainComponents({deviceFolder})) return;
        if (!client()->deleteRootDirectoryFolder(deviceFolder)) return performFailureSelector();
        setAvailableDeviceBackups(client()->availableDeviceBackups());
        forgetHistoryListingOf({deviceFolder});
        performSuccessSelector();
    });
}

void OwnCloudHelper::moveFromPath(const std::string& deviceFolder, const std::string& newName) {
    runOwnCloudOperation([&] {
        if (!startWithPlainComponents({deviceFolder, newName})) return;
        if (!client()->renameRootDirectoryFrom(deviceFolder, newName)) {
            // The server refuses to move over an existing folder (412): say so plainly.
            if (client()->lastStatus() == 412) setErrorMessage(fnd::format(kNameTakenFormat, newName));
            return performFailureSelector();
        }
        setAvailableDeviceBackups(client()->availableDeviceBackups());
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
