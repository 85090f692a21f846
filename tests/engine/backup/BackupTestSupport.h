#pragma once
// Shared by the backup run's tests (inside a device): the real shell with the package-cache clean-up held back, the
// virtual clock, the shared data manager emptied, and the local folder as storage behind a recording subclass that
// can refuse uploads (as a service does, with its retries), run a hook on each one, or answer from a worker of the
// global queue as the services' clients do.
#include "app/ArchiveClasses.h"
#include "contracts/StorageBackendClass.h"
#include "core/CoreTestSupport.h"
#include "core/Mirrors.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "dev/RecordingShellRunner.h"
#include "dev/ShellRunner.h"
#include "engine/ArchiveLayout.h"
#include "engine/BackupOperation.h"
#include "fnd/files/Path.h"
#include "fnd/settings/Settings.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/OperationQueue.h"
#include "fnd/threads/Queue.h"
#include "fnd/threads/Semaphore.h"
#include "gui/Application.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "model/PhotoVideoReceiver.h"
#include "model/PreferenceFile.h"
#include "storage/local/LocalStorageHelper.h"
#include "storage/StorageLayout.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::backup_testing {

namespace fs = std::filesystem;

// The local folder, recording what the run asks of it.
class RecordingLocalStorage : public LocalStorageHelper {
public:
    static constexpr char kRefusal[] = "The storage refused the file";

    // Runs before each upload of a data file, on the run's thread: the local path and the sub-folder.
    std::function<void(const std::string& path, const std::optional<std::string>& directory)> onUpload;
    std::atomic<bool> refuseUploads{false};
    std::atomic<bool> refuseHistory{false};
    // Set before the run: every data upload fails with this.
    std::optional<StorageFailure> uploadFailure;
    std::atomic<int> uploadAttempts{0};
    // Set before the run: every kind's folder fails with this.
    std::optional<StorageFailure> folderFailure;
    // Each upload is done by a thread of the storage's own while the caller waits, as a client that answers by
    // callback does.
    std::atomic<bool> uploadOnOwnThread{false};
    // Every upload and history file is stored by a worker of the global queue while the caller waits on a
    // semaphore, as the services' clients do: the worker reports progress, reads the cancellation flag, stores the
    // file (or refuses it) and lists a history file; the caller then ends the operation by what the worker found.
    void answerFromQueue() { answerFromQueue_ = true; }
    // Runs on that worker before it stores a data file: the local path. Set before the run.
    std::function<void(const std::string& path)> onQueuedUpload;

    // Runs when the run asks for the free space again, as it does once its session is stored.
    std::function<void()> onRefreshFreeSpace;
    void refreshFreeSpace() override {
        if (onRefreshFreeSpace) onRefreshFreeSpace();
        LocalStorageHelper::refreshFreeSpace();
    }

    std::vector<std::string> calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }
    std::vector<std::string> callsStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& call : calls()) {
            if (call.starts_with(prefix)) found.push_back(call.substr(prefix.size()));
        }
        return found;
    }

    void createDirectoryForDate(const std::string& name, fnd::Date date) override {
        record("createDirectoryForDate:" + name);
        if (folderFailure) {
            runOperation([&] { performFailureSelector(*folderFailure); });
            return;
        }
        LocalStorageHelper::createDirectoryForDate(name, date);
    }
    void uploadFile(const std::string& path, fnd::Date date, const std::optional<std::string>& directory) override {
        record("uploadFile:" + (directory ? *directory + "/" : std::string()) + fnd::lastPathComponent(path));
        if (onUpload) onUpload(path, directory);
        if (answerFromQueue_) {
            answerOnQueue([this, path, date, directory]() -> std::optional<std::string> {
                ++uploadAttempts;
                if (onQueuedUpload) onQueuedUpload(path);
                // Halfway, with the step's text, as a client's transfer reports.
                Supervisor::sharedSupervisor().notifyProgress(0.5, Supervisor::sharedSupervisor().progressMessage() + " [50%]");
                if (Supervisor::sharedSupervisor().isCanceled()) return std::string(kCanceled);
                if (refuseUploads) return std::string(kRefusal);
                fs::path folder = fs::path(storageFolder()) / sessionFolderName(date);
                if (directory) folder /= *directory;
                // Copied, and the source removed by the worker once it is stored, as a client does.
                std::error_code error;
                fs::copy_file(path, folder / fs::path(path).filename(), fs::copy_options::overwrite_existing, error);
                if (error) return error.message();
                Supervisor::sharedSupervisor().deleteFileAtPath(path);
                return std::nullopt;
            });
            return;
        }
        if (uploadFailure) {
            // The failure as a storage sends it: its cause decides the repeats and the run's end.
            runOperation([&] {
                ++uploadAttempts;
                performFailureSelector(*uploadFailure);
            });
            return;
        }
        if (refuseUploads) {
            runOperation([&] {
                ++uploadAttempts;
                performFailureSelector(StorageFailure::of(StorageFailureCause::Other, kRefusal));
            });
            return;
        }
        if (uploadOnOwnThread) {
            // The client's thread moves the file; the operation answers on the caller's thread, as the protocol has it.
            runOperation([&] {
                std::error_code error;
                std::thread client([&] {
                    fs::path folder = fs::path(storageFolder()) / sessionFolderName(date);
                    if (directory) folder /= *directory;
                    fs::rename(path, folder / fs::path(path).filename(), error);
                });
                client.join();
                if (error) {
                    performFailureSelector(StorageFailure::of(StorageFailureCause::Other, error.message()));
                } else {
                    performSuccessSelector();
                }
            });
            return;
        }
        LocalStorageHelper::uploadFile(path, date, directory);
    }
    void uploadBackupHistory(const std::string& text, fnd::Date date) override {
        record("uploadBackupHistory");
        if (refuseHistory) {
            runOperation([&] { performFailureSelector(StorageFailure::of(StorageFailureCause::Other, kRefusal)); });
            return;
        }
        if (answerFromQueue_) {
            answerOnQueue([this, text, date]() -> std::optional<std::string> {
                const std::string name = historyFileName(date);
                std::ofstream(fs::path(storageFolder()) / name, std::ios::binary | std::ios::trunc) << text;
                addExistingFile(name);
                return std::nullopt;
            });
            return;
        }
        LocalStorageHelper::uploadBackupHistory(text, date);
    }
    void deleteBackupSession(std::optional<fnd::Date> date) override {
        record("deleteBackupSession");
        // As the services' clients do: nothing is sent while the cancellation flag is set, and no answer comes.
        if (silentWhileCanceled && Supervisor::sharedSupervisor().isCanceled()) return;
        if (silentDeletion) return;
        LocalStorageHelper::deleteBackupSession(date);
    }
    // The history's load: while the cancellation flag is set it is refused, as every web storage does.
    void loadMostRecentBackupSession() override {
        record("loadMostRecentBackupSession");
        if (silentWhileCanceled && Supervisor::sharedSupervisor().isCanceled()) {
            runOperation([&] { performFailureSelector(StorageFailure::of(StorageFailureCause::Other, {})); });
            return;
        }
        LocalStorageHelper::loadMostRecentBackupSession();
    }
    // A deletion or a load asked while the cancellation flag is set does nothing and answers nothing.
    std::atomic<bool> silentWhileCanceled{false};
    // Every deletion does nothing and answers nothing.
    std::atomic<bool> silentDeletion{false};

private:
    static constexpr char kCanceled[] = "Canceled";

    std::atomic<bool> answerFromQueue_{false};

    // One repeatable operation whose work runs on a worker of the global queue; the work answers its error text
    // (none: the storage took it).
    void answerOnQueue(std::function<std::optional<std::string>()> work) {
        runOperation([&] {
            auto done = std::make_shared<fnd::Semaphore>(0);
            auto error = std::make_shared<std::optional<std::string>>();
            fnd::globalQueue().async([work, done, error] {
                *error = work();
                done->signal();
            });
            done->wait();
            if (*error) {
                performFailureSelector(StorageFailure::of(StorageFailureCause::Other, **error));
            } else {
                performSuccessSelector();
            }
        });
    }

    void record(std::string call) {
        std::lock_guard guard(lock_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};

class StorageClass final : public StorageBackendClass {
public:
    explicit StorageClass(std::shared_ptr<StorageHelperProtocol> storage) : storage_(std::move(storage)) {}
    std::shared_ptr<StorageHelperProtocol> sharedInstance() const override { return storage_; }

private:
    std::shared_ptr<StorageHelperProtocol> storage_;
};

// A photo library with something chosen for both photos and videos.
class ChosenAlbums final : public PhotoVideoReceiver {
public:
    bool isAllAcccounted() const override { return true; }
    double totalPhotoSize() const override { return 1; }
    double totalVideoSize() const override { return 1; }
    double selectedPhotoSize() const override { return 1; }
    double selectedVideoSize() const override { return 1; }
    int32_t totalPhotoCount() const override { return 1; }
    int32_t totalVideoCount() const override { return 1; }
    int32_t selectedPhotoCount() const override { return 1; }
    int32_t selectedVideoCount() const override { return 1; }
};

// Runs this test binary again as a child with `environment` (a "NAME=value" text) set, running only `test`; whether
// the child was killed (SIGKILL), as a program killed mid-backup is.
inline bool childWasKilled(const std::string& environment, const std::string& test) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const int status = std::system((environment + " '" + self + "' --gtest_also_run_disabled_tests --gtest_filter=" +
                                    test + " > /dev/null 2>&1")
                                       .c_str());
    return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL);
}

// The settings as a killed child left them on the device, as a new start reads them.
inline void takeSettingsLeftOnTheDevice() {
    fnd::Settings left(fnd::Settings::programDomain, fnd::Settings::userPreferencesFolder());
    for (const auto& key : left.dictionaryRepresentation().asDictionary().keys()) {
        fnd::Settings::shared().setObject(left.objectForKey(key), key);
    }
}

// Runs a command in the device and answers its standard output.
inline std::string commandOutput(const std::string& command) {
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t read;
        while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
        pclose(pipe);
    }
    return output;
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline void writeBytes(const std::string& path, size_t count, char fill = 'x') {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string block(1 << 20, fill);
    for (size_t left = count; left > 0;) {
        const size_t now = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(now));
        left -= now;
    }
}

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::MainQueue::reset();
        fnd::Clock::useVirtualClock();
        gui::Application::shared().resetForTesting();
        fnd::Settings::shared().removePersistentDomain();
        registerProgramArchiveClasses();
        shell_ = std::make_shared<dev::RecordingShellRunner>();
        // The package-cache clean-up the data manager queues at its start would rewrite the device's packages.
        shell_->onCommandContaining("apt-get", [](const std::string&) { return 0; });
        shell_->setFallback(std::make_shared<dev::SystemShellRunner>());
        dev::setCurrentShellRunner(shell_);

        auto& supervisor = Supervisor::sharedSupervisor();
        supervisor.setStorageToLocal();
        supervisor.persistStorageType();
        std::error_code ignored;
        fs::remove_all(LocalStorageHelper::storageFolder(), ignored);
        storage_ = std::make_shared<RecordingLocalStorage>();
        supervisor.setStorageBackendClass(kStorageLocal, std::make_shared<StorageClass>(storage_));

        manager_ = CydiaFileManager::sharedCydiaFileManager();
        supervisor.setHistoryReceiver(manager_);
        supervisor.setBackupSelectionSource(manager_);
        manager_->backupSessions().clear();
        manager_->setCurrentBackupSession(nullptr);
        manager_->setEncryptionKey(std::nullopt);
        manager_->currentPreferencesFiles().clear();
        manager_->currentSpringBoardData().clear();
        manager_->currentApplications().clear();
        for (int kind = 0; kind < kStockAppKindCount; ++kind) {
            manager_->stockAppChoices().setHas(StockAppKind(kind), false);
        }
        manager_->setPhotoVideoManager(albums_);
        fAutoScanStockAppsEnabled = true;
        fEncryptBackupEnabled = false;
        // As the main screen sets it before a backup.
        fBackupMode = true;
    }

    void TearDown() override {
        fnd::MainQueue::reset();
        fnd::Clock::useRealClock();
        fAutoScanStockAppsEnabled = false;
        fAutoScanPhotosEnabled = false;
        fAutoScanVideosEnabled = false;
        fEncryptBackupEnabled = false;
        fBackupMode = false;
        Supervisor::sharedSupervisor().setStorageBackendClass(kStorageLocal, nullptr);
        Supervisor::sharedSupervisor().resetCancelStatus();
    }

    void choose(std::initializer_list<StockAppKind> kinds) {
        for (auto kind : kinds) {
            manager_->stockAppChoices().setHas(kind, true);
            if (kind == StockAppKind::Photos) fAutoScanPhotosEnabled = true;
            if (kind == StockAppKind::Videos) fAutoScanVideosEnabled = true;
        }
    }

    static std::shared_ptr<PreferenceFile> chosenFile(const std::string& path, bool selected = true) {
        auto file = std::make_shared<PreferenceFile>(path);
        file->setSelected(selected);
        return file;
    }

    // Runs one backup as the main screen does, on a queue of its own, driving the main queue until it has ended.
    std::shared_ptr<BackupSession> runBackup() {
        auto queue = fnd::OperationQueue::create("test.backup");
        queue->setMaxConcurrentOperationCount(1);
        auto operation = std::make_shared<BackupOperation>();
        queue->addOperation(operation);
        EXPECT_TRUE(fnd::MainQueue::runUntil([&] { return operation->isFinished(); }, 36000, 300));
        fnd::MainQueue::runUntilIdle();
        EXPECT_FALSE(operation->failure());
        lastResult_ = operation->result();
        auto sessions = manager_->backupSessions().items();
        return sessions.empty() ? nullptr : sessions.back();
    }
    // Whether the last run ended with its session stored (what it handed the screen).
    bool runDone() const { return lastResult_.ending == BackupRunResult::Ending::Done; }
    // The cause the last run handed the screen; none when it gave none.
    std::optional<std::string> runCause() const {
        if (lastResult_.cause.empty()) return std::nullopt;
        return lastResult_.cause;
    }

    static std::string sessionFolder(const BackupSession& session) {
        return fnd::joinPath(LocalStorageHelper::storageFolder(), sessionFolderName(session.sessionDate()));
    }
    static std::string historyFile(fnd::Date date) {
        return fnd::joinPath(LocalStorageHelper::storageFolder(), historyFileName(date));
    }

    // The kind's parts in the session folder joined in index order into one file; empty without an index.
    static std::string joinedParts(const std::string& folder, const std::string& kind, const std::string& to) {
        std::ifstream index(fnd::joinPath(folder, archive_layout::indexName(kind)));
        if (!index) return {};
        std::string command = "cat";
        for (std::string part; std::getline(index, part);) command += " '" + folder + "/" + kind + "/" + part + "'";
        commandOutput(command + " > '" + to + "'");
        return to;
    }

    static std::string listing(const std::string& archive) { return commandOutput("tar -tf '" + archive + "'"); }

    static std::vector<std::string> temporaryEntries() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Supervisor::sharedSupervisor().temporaryDirectory())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::shared_ptr<dev::RecordingShellRunner> shell_;
    std::shared_ptr<RecordingLocalStorage> storage_;
    std::shared_ptr<CydiaFileManager> manager_;
    BackupRunResult lastResult_;
    std::shared_ptr<ChosenAlbums> albums_ = std::make_shared<ChosenAlbums>();
};

} // namespace tessaly::backup_testing
