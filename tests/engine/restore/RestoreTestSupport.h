#pragma once
// Shared by the restore tests, which run inside a fresh simulated device: the local folder as the storage, a session
// made current in the data manager, a backup of a data kind laid out on the storage with the real tar and split the
// way the backup writes it, a shell that records every command and runs it, and a way to run steps off the main
// thread (storage operations refuse the main thread).
#include "core/CoreTestSupport.h"

#include "core/Supervisor.h"
#include "dev/RecordingShellRunner.h"
#include "dev/ShellText.h"
#include "engine/ArchiveLayout.h"
#include "engine/RestoreOperation.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/OperationQueue.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "model/FileCipher.h"
#include "storage/local/LocalStorageHelper.h"
#include "storage/local/LocalStorageBackendClass.h"
#include "storage/StorageLayout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tessaly::testing {

namespace fs = std::filesystem;

// Runs a command of the test's own set-up inside the device; fails the test when it fails.
inline void sh(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

inline std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Relative path to content ("" for a folder, "-> target" for a link) of everything below `root`.
inline std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_symlink()) tree[relative] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory()) tree[relative] = "";
        else tree[relative] = readAll(entry.path());
    }
    return tree;
}

// The local folder, recording the names it is asked to fetch and running a hook before each fetch. A fetch of
// `silentFor` returns without a word, as a storage whose transfer fell silent.
class HookedLocalStorage : public LocalStorageHelper {
public:
    std::function<void(const std::string& fileName)> beforeFetch;
    std::string silentFor;

    void loadFile(const std::string& fileName, fnd::Date sessionDate,
                  const std::optional<std::string>& subDirectory) override {
        {
            std::lock_guard guard(mutex_);
            fetched_.push_back(subDirectory ? *subDirectory + "/" + fileName : fileName);
        }
        if (beforeFetch) beforeFetch(fileName);
        if (fileName == silentFor) return;
        LocalStorageHelper::loadFile(fileName, sessionDate, subDirectory);
    }
    std::vector<std::string> fetched() const {
        std::lock_guard guard(mutex_);
        return fetched_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> fetched_;
};

class HookedStorageClass : public StorageBackendClass {
public:
    explicit HookedStorageClass(std::shared_ptr<HookedLocalStorage> storage) : storage_(std::move(storage)) {}
    std::shared_ptr<StorageHelperProtocol> sharedInstance() const override { return storage_; }

private:
    std::shared_ptr<HookedLocalStorage> storage_;
};

// The local folder standing in for a server that stops answering: once `lost` is set, every fetch and listing
// fails; before, its listing of device folders answers as a server's does.
class LosingLocalStorage : public HookedLocalStorage {
public:
    std::atomic<bool> lost{false};
    std::atomic<int> listings{0};
    // What a fetch answers once lost; a failure for no named cause when none. Set before the run.
    std::optional<StorageFailure> lostWith;

    void loadFile(const std::string& fileName, fnd::Date sessionDate,
                  const std::optional<std::string>& subDirectory) override {
        if (!lost) {
            HookedLocalStorage::loadFile(fileName, sessionDate, subDirectory);
            return;
        }
        {
            std::lock_guard guard(mutex_);
            lostFetches_.push_back(fileName);
        }
        runOperation([&] {
            performFailureSelector(lostWith.value_or(StorageFailure::of(StorageFailureCause::Other, {})));
        });
    }
    void loadAvailableDeviceBackups() override {
        ++listings;
        runOperation([&] {
            if (lost) {
                performFailureSelector(StorageFailure::of(StorageFailureCause::Other, {}));
            } else {
                performSuccessSelector();
            }
        });
    }
    std::vector<std::string> lostFetches() const {
        std::lock_guard guard(mutex_);
        return lostFetches_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lostFetches_;
};

class LosingStorageClass : public StorageBackendClass {
public:
    explicit LosingStorageClass(std::shared_ptr<LosingLocalStorage> storage) : storage_(std::move(storage)) {}
    std::shared_ptr<StorageHelperProtocol> sharedInstance() const override { return storage_; }

private:
    std::shared_ptr<LosingLocalStorage> storage_;
};

// The local folder as the storage, the real shell behind a recorder, a clean temporary folder and no current session.
class RestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("TESSALY_DEVICE")) << "the restore tests run inside a simulated device";
        shell_ = std::make_shared<dev::RecordingShellRunner>();
        shell_->setFallback(std::make_shared<dev::SystemShellRunner>());
        previous_ = dev::setCurrentShellRunner(shell_);
        Supervisor& supervisor = Supervisor::sharedSupervisor();
        supervisor.setStorageBackendClass(kStorageLocal, std::make_shared<LocalStorageBackendClass>());
        LocalStorageHelper::createLocalStorageHelper();
        supervisor.setStorageToLocal();
        supervisor.resetCancelStatus();
        hooked_ = std::make_shared<HookedLocalStorage>();
        storage_ = LocalStorageHelper::storageFolder();
        fs::create_directories(storage_);
    }

    void TearDown() override {
        // A step run on its own leaves the bar on the share it filled last; a run ends it itself.
        Supervisor::sharedSupervisor().endProgressShares();
        fnd::MainQueue::runUntilIdle();
        CydiaFileManager::sharedCydiaFileManager()->setCurrentBackupSession(nullptr);
        CydiaFileManager::sharedCydiaFileManager()->oldPackages().clear();
        Supervisor::sharedSupervisor().resetCancelStatus();
        dev::setCurrentShellRunner(previous_);
    }

    // A session dated `seconds` after 2001, current in the data manager, with data indexed.
    std::shared_ptr<BackupSession> makeCurrentSession(double seconds = 800000000.0) {
        SessionOrigin origin;
        origin.version = "9.0";
        origin.deviceName = "Test iPhone";
        auto session = std::make_shared<BackupSession>(fnd::Date(seconds), origin);
        fs::remove_all(sessionFolder(*session));
        session->setHasAppDataIndexed(true);
        CydiaFileManager::sharedCydiaFileManager()->setCurrentBackupSession(session);
        return session;
    }

    fs::path sessionFolder(const BackupSession& session) const {
        return fs::path(storage_) / sessionFolderName(session.sessionDate());
    }

    // Stores `kind` as the backup does: a tar of `members` (paths below "/"), encrypted when asked, split into parts
    // of `partBytes` under the kind's sub-folder, with the index beside it. Answers the part names.
    std::vector<std::string> storeKind(const BackupSession& session, const std::string& kind,
                                       const std::vector<std::string>& members, bool encrypt,
                                       size_t partBytes = 4096) {
        const fs::path work = fs::path("/tmp") / ("pack-" + kind);
        fs::remove_all(work);
        fs::create_directories(work);
        std::string command = "tar -cf " + (work / "archive").string() + " -C /";
        for (const auto& member : members) command += " " + dev::shellQuote(member);
        sh(command);
        if (encrypt) {
            EXPECT_TRUE(FileCipher::fromSettings().encryptFileAtPath((work / "archive").string()));
        }
        return storeArchive(session, kind, work / "archive", partBytes);
    }

    // Splits an archive file into the kind's parts on the storage and writes the index.
    std::vector<std::string> storeArchive(const BackupSession& session, const std::string& kind,
                                          const fs::path& archive, size_t partBytes = 4096) {
        const fs::path folder = sessionFolder(session) / kind;
        fs::remove_all(folder);
        fs::create_directories(folder);
        sh("cd " + dev::shellQuote(folder.string()) + " && split -b " + std::to_string(partBytes) + " -d -a 3 " +
           dev::shellQuote(archive.string()) + " " + kind + "- && ls -1 > " +
           dev::shellQuote((sessionFolder(session) / (kind + ".idx")).string()));
        std::vector<std::string> parts;
        for (const auto& entry : fs::directory_iterator(folder)) parts.push_back(entry.path().filename().string());
        std::sort(parts.begin(), parts.end());
        return parts;
    }

    // Runs the operation on a worker thread and waits for it.
    static void runOffMainThread(const std::shared_ptr<fnd::Operation>& operation) {
        auto queue = fnd::OperationQueue::create("test");
        queue->addOperation(operation);
        queue->waitUntilAllOperationsAreFinished();
    }

    // Runs a whole restore of the chosen session off the main thread, as the restore button does, and waits for its
    // clean-up and for what it posted to the main queue.
    static std::shared_ptr<RestoreOperation> runRestore() {
        auto run = std::make_shared<RestoreOperation>();
        lastRun() = run;
        runOffMainThread(run);
        run->waitForCleanUpForTesting();
        fnd::MainQueue::runUntilIdle();
        return run;
    }
    // The report of the last restore runRestore() ran, as the run handed it over; none before.
    static std::shared_ptr<const RestoreOperationReport> lastReport() {
        return lastRun() ? lastRun()->report() : nullptr;
    }
    static std::shared_ptr<RestoreOperation>& lastRun() {
        static std::shared_ptr<RestoreOperation> run;
        return run;
    }

    // Makes the recording local folder the current storage's backend.
    void useHookedStorage() {
        Supervisor::sharedSupervisor().setStorageBackendClass(kStorageLocal,
                                                              std::make_shared<HookedStorageClass>(hooked_));
    }

    std::shared_ptr<dev::RecordingShellRunner> shell_;
    std::shared_ptr<dev::ShellRunner> previous_;
    std::shared_ptr<HookedLocalStorage> hooked_;
    std::string storage_;
};

} // namespace tessaly::testing
