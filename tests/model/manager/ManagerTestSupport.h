#pragma once
// Shared by the data manager's tests (which run inside a device): a fresh manager per test, the real shell with the
// package-cache clean-up held back, settings and storages of their own, and small builders of sessions and files.
#include "model/CydiaFileManager.h"

#include "app/ArchiveClasses.h"
#include "core/Mirrors.h"
#include "core/Supervisor.h"
#include "dev/RecordingShellRunner.h"
#include "dev/ShellRunner.h"
#include "fnd/settings/Settings.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/AlertView.h"
#include "gui/Application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tessaly::manager_testing {

namespace fs = std::filesystem;

inline void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string temporaryPath(const std::string& name) {
    return Supervisor::sharedSupervisor().temporaryDirectory() + "/" + name;
}

// Counts the notifications of one name, as they are posted.
class NotificationCounter {
public:
    explicit NotificationCounter(std::string name) {
        token_ = fnd::NotificationCenter::shared().addObserver(std::move(name), [this](const fnd::Notification&) {
            std::lock_guard guard(mutex_);
            ++count_;
        });
    }
    ~NotificationCounter() { fnd::NotificationCenter::shared().removeObserver(token_); }
    int count() const {
        std::lock_guard guard(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    int count_ = 0;
    fnd::NotificationCenter::Token token_ = 0;
};

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::MainQueue::reset();
        gui::Application::shared().resetForTesting();
        fnd::Settings::shared().removePersistentDomain();
        registerProgramArchiveClasses();
        forgetStorageBackends();
        shell_ = std::make_shared<dev::RecordingShellRunner>();
        // The package-cache clean-up every manager queues at start would rewrite the device's packages.
        shell_->onCommandContaining("apt-get", [](const std::string&) { return 0; });
        shell_->setFallback(std::make_shared<dev::SystemShellRunner>());
        // Left in place after the test: a clean-up still queued then meets the next test's runner, never the shell.
        dev::setCurrentShellRunner(shell_);
        manager_ = CydiaFileManager::create();
        // As the program's start does.
        Supervisor::sharedSupervisor().setHistoryReceiver(manager_);
        Supervisor::sharedSupervisor().setBackupSelectionSource(manager_);
    }

    static void forgetStorageBackends() {
        for (StorageType type = 0; type < kStorageTypeCount; ++type) {
            Supervisor::sharedSupervisor().setStorageBackendClass(type, nullptr);
        }
    }

    void TearDown() override {
        manager_.reset();
        fnd::MainQueue::reset();
        gui::Application::shared().resetForTesting();
        forgetStorageBackends();
        fnd::Settings::shared().removePersistentDomain();
        fAutoScanPkgEnabled = false;
        fAutoScanAppStoreAppsEnabled = false;
        fAutoScanStockAppsEnabled = false;
        fAutobackupRequested = false;
        fBackupMode = false;
    }

    // A session of a fixed date (seconds since 2001) with a title and a package text.
    static std::shared_ptr<BackupSession> session(double date, const std::string& title,
                                                  const std::string& rawData = "Name\tcom.example.name\t1.0\tM\tTweaks\t\n") {
        auto made = std::make_shared<BackupSession>(fnd::Date(date));
        made->setTitle(title);
        made->setRawData(rawData);
        made->setNbPackages(1);
        return made;
    }

    static std::vector<double> datesOf(const std::vector<std::shared_ptr<BackupSession>>& sessions) {
        std::vector<double> dates;
        for (const auto& s : sessions) dates.push_back(s->sessionDate().timeIntervalSinceReferenceDate());
        return dates;
    }

    // The message of the alert on screen once the main queue has run, if any.
    static std::optional<std::string> shownAlertMessage() {
        fnd::MainQueue::runUntilIdle();
        auto alert = std::dynamic_pointer_cast<gui::AlertView>(gui::Application::shared().frontDialog());
        if (!alert) return std::nullopt;
        return alert->message();
    }

    std::shared_ptr<dev::RecordingShellRunner> shell_;
    std::shared_ptr<CydiaFileManager> manager_;
};

} // namespace tessaly::manager_testing
