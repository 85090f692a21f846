#pragma once
// Shared by the core's tests: a settings home of their own, a recording shell runner in place of the real one,
// the virtual clock, and fakes of what later layers register with the core.
#include "contracts/StockAppDataReceiver.h"
#include "contracts/StorageBackendClass.h"
#include "contracts/StorageHelperProtocol.h"
#include "core/Supervisor.h"
#include "dev/RecordingShellRunner.h"
#include "fnd/settings/Settings.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "platform/fnd/settings/TempFolder.h"
#include "platform/fnd/threads/ThreadTesting.h"

#include <gtest/gtest.h>

#include <any>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace tessaly::testing {

// Points HOME at a fresh folder before anything reads the settings, unless the test runs inside a device (where
// HOME is the device's /var/root and nothing of the host can be touched).
class SettingsHomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("TESSALY_DEVICE")) return;
        std::string pattern = (std::filesystem::temp_directory_path() / "core-home-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        home_ = pattern;
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    }

private:
    std::string home_;
};

using fnd::testing::fileContents;

// Writes a file, making the folders it lies in.
inline void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    fnd::testing::writeFile(path, bytes);
}

// Removes the keys a test stored, so that each test starts from the registered defaults.
inline void clearStoredSettings() {
    fnd::Settings::shared().removePersistentDomain();
}

// Records the notifications of some names, in order, with their text or number payloads.
class NotificationLog {
public:
    explicit NotificationLog(std::vector<std::string> names) {
        for (auto& name : names) {
            tokens_.push_back(fnd::NotificationCenter::shared().addObserver(name, [this](const fnd::Notification& n) {
                std::string entry = n.name;
                if (auto text = n.objectAs<std::string>()) entry += ":" + *text;
                if (auto number = n.objectAs<double>()) entry += ":" + std::to_string(*number);
                journal_.add(entry);
            }));
        }
    }
    ~NotificationLog() {
        for (auto token : tokens_) fnd::NotificationCenter::shared().removeObserver(token);
    }
    std::vector<std::string> entries() const { return journal_.entries(); }

private:
    fnd::testing::Journal journal_;
    std::vector<fnd::NotificationCenter::Token> tokens_;
};

// A backend as far as the core sees one: the answers the core reads, and a count of cache flushes.
class FakeBackend : public StorageHelperProtocol {
public:
    double freeSpaceMiB = 0;
    int32_t uploadLimit = 0;
    int flushes = 0;

    void flushCache() override { ++flushes; }
    void setSuccessSelector(StorageSelector, StorageSelector, std::weak_ptr<void>) override {}
    void loadAvailableDeviceBackups() override {}
    void loadBackupDetailsForDevice(const std::string&) override {}
    void loadFile(const std::string&, fnd::Date, const std::optional<std::string>&) override {}
    void loadMostRecentBackupSession() override {}
    void retrieveRestOfBackupHistory() override {}
    void createDirectoryDated(fnd::Date) override {}
    void createDirectoryForDate(const std::string&, fnd::Date) override {}
    void deleteBackupSession(std::optional<fnd::Date>) override {}
    void deleteBackupForDeviceId(const std::string&) override {}
    void moveFromPath(const std::string&, const std::string&) override {}
    void uploadBackupHistory(const std::string&, fnd::Date) override {}
    void uploadFile(const std::string&, fnd::Date, const std::optional<std::string>&) override {}
    double freeSpace() const override { return freeSpaceMiB; }
    void refreshFreeSpace() override {}
    int32_t fileSizeUploadLimit() const override { return uploadLimit; }
    void showProgressOnView(const std::shared_ptr<gui::View>&) override {}
    void hideProgress() override {}
    bool hasError() const override { return false; }
    void resetAll() override {}
    std::optional<std::vector<std::string>> existingFiles() const override { return std::nullopt; }
    void removeLastExistingFile() override {}
    std::vector<std::string> availableDeviceBackups() const override { return {}; }
};

// The class of a fake backend: its instance (none until given) and an unlink counter.
class FakeBackendClass : public StorageBackendClass {
public:
    explicit FakeBackendClass(std::shared_ptr<FakeBackend> backend, int* unlinks = nullptr)
        : backend_(std::move(backend)), unlinks_(unlinks) {}
    std::shared_ptr<StorageHelperProtocol> sharedInstance() const override { return backend_; }
    void unlink() override {
        if (unlinks_) ++*unlinks_;
    }

private:
    std::shared_ptr<FakeBackend> backend_;
    int* unlinks_;
};

// Hands the core `backend` as the shared instance of `type` (with an unlink counter).
inline void registerFakeBackend(Supervisor& supervisor, StorageType type, const std::shared_ptr<FakeBackend>& backend,
                                int* unlinks = nullptr) {
    supervisor.setStorageBackendClass(type, std::make_shared<FakeBackendClass>(backend, unlinks));
}

// Stock-app choices with settable flags and sizes.
class FakeStockAppData : public StockAppDataReceiver {
public:
    double total = 0;

    void set(StockAppKind kind, double mebibytes) {
        stockAppChoices().setHas(kind, true);
        stockAppChoices().setSize(kind, mebibytes);
    }
    int countAppleStockApps() override {
        int count = 0;
        for (int kind = 0; kind < kStockAppKindCount; ++kind) count += stockAppChoices().has(StockAppKind(kind));
        return count;
    }
    double selectedAppleStockAppsSize() override {
        double sum = 0;
        for (int kind = 0; kind < kStockAppKindCount; ++kind) {
            if (stockAppChoices().has(StockAppKind(kind))) sum += stockAppChoices().size(StockAppKind(kind));
        }
        return sum;
    }
    double backupTotalSize() override { return total; }
};

// What the data manager answers the free-space gate, made of fakes.
class FakeSelectionSource : public BackupSelectionSource {
public:
    std::shared_ptr<StockAppDataReceiver> deviceData;
    std::shared_ptr<StockAppDataReceiver> sessionData;
    std::shared_ptr<SizedApplication> largest;
    bool sessionEncrypted = false;

    std::shared_ptr<StockAppDataReceiver> stockAppDataOfMode(bool backupMode) override {
        return backupMode ? deviceData : sessionData;
    }
    std::shared_ptr<SizedApplication> largestApplication() override { return largest; }
    bool isCurrentSessionEncrypted() override { return sessionEncrypted; }
};

class FakeApplication : public SizedApplication {
public:
    FakeApplication(std::string name, double mebibytes) : name_(std::move(name)), size_(mebibytes) {}
    double totalSize() override { return size_; }
    std::string shownName() override { return name_; }

private:
    std::string name_;
    double size_;
};

// A test of the core: virtual clock, an empty main queue, a recording shell runner and the stored settings cleared.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::MainQueue::reset();
        fnd::Clock::useVirtualClock();
        shell_ = std::make_shared<dev::RecordingShellRunner>();
        previousRunner_ = dev::setCurrentShellRunner(shell_);
        clearStoredSettings();
    }
    void TearDown() override {
        fnd::MainQueue::reset();
        fnd::Clock::useRealClock();
        dev::setCurrentShellRunner(previousRunner_);
        clearStoredSettings();
    }

    std::shared_ptr<dev::RecordingShellRunner> shell_;
    std::shared_ptr<dev::ShellRunner> previousRunner_;
};

} // namespace tessaly::testing
