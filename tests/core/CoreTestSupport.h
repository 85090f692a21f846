#pragma once
// Shared by the core's tests: a settings home of their own, a recording shell runner in place of the real one,
// the virtual clock, and fakes of what later layers register with the core.
#include "core/StockAppDataReceiver.h"
#include "core/StorageEngineRegistry.h"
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

// A backend as far as the core sees one.
class FakeBackend {
public:
    double freeSpace = 0;
    int64_t uploadLimit = 0;
    int flushes = 0;
};

// Registers `backend` as the shared instance of `type` (with an unlink counter).
inline void registerFakeBackend(StorageType type, const std::shared_ptr<FakeBackend>& backend, int* unlinks = nullptr) {
    StorageBackendEntry entry;
    entry.sharedInstance = [backend] {
        // The core holds backends only by handle; it never looks inside.
        return std::shared_ptr<StorageHelperProtocol>(backend, reinterpret_cast<StorageHelperProtocol*>(backend.get()));
    };
    entry.freeSpace = [](StorageHelperProtocol& engine) { return reinterpret_cast<FakeBackend&>(engine).freeSpace; };
    entry.fileSizeUploadLimit = [](StorageHelperProtocol& engine) {
        return reinterpret_cast<FakeBackend&>(engine).uploadLimit;
    };
    entry.flushCache = [](StorageHelperProtocol& engine) { ++reinterpret_cast<FakeBackend&>(engine).flushes; };
    if (unlinks) entry.unlink = [unlinks] { ++*unlinks; };
    StorageEngineRegistry::shared().registerBackend(type, std::move(entry));
}

// Stock-app choices with settable flags and sizes.
class FakeStockAppData : public StockAppDataReceiver {
public:
    enum Kind { Calendar, Chat, Contacts, Health, Maps, Notes, Phone, Photos, Safari, Videos, KindCount };
    std::array<bool, KindCount> has{};
    std::array<double, KindCount> size{};
    double total = 0;

    void set(Kind kind, double mebibytes) {
        has[kind] = true;
        size[kind] = mebibytes;
    }

    bool hasCalendarData() override { return has[Calendar]; }
    void setHasCalendarData(bool on) override { has[Calendar] = on; }
    double calendarDataSize() override { return size[Calendar]; }
    bool hasChatData() override { return has[Chat]; }
    void setHasChatData(bool on) override { has[Chat] = on; }
    double chatDataSize() override { return size[Chat]; }
    bool hasContactsData() override { return has[Contacts]; }
    void setHasContactsData(bool on) override { has[Contacts] = on; }
    double contactsDataSize() override { return size[Contacts]; }
    bool hasHealthData() override { return has[Health]; }
    void setHasHealthData(bool on) override { has[Health] = on; }
    double healthDataSize() override { return size[Health]; }
    bool hasMapsData() override { return has[Maps]; }
    void setHasMapsData(bool on) override { has[Maps] = on; }
    double mapsDataSize() override { return size[Maps]; }
    bool hasNotesData() override { return has[Notes]; }
    void setHasNotesData(bool on) override { has[Notes] = on; }
    double notesDataSize() override { return size[Notes]; }
    bool hasPhoneData() override { return has[Phone]; }
    void setHasPhoneData(bool on) override { has[Phone] = on; }
    double phoneDataSize() override { return size[Phone]; }
    bool hasPhotosData() override { return has[Photos]; }
    void setHasPhotosData(bool on) override { has[Photos] = on; }
    double photosDataSize() override { return size[Photos]; }
    void setPhotosDataSize(double mebibytes) override { size[Photos] = mebibytes; }
    bool hasSafariData() override { return has[Safari]; }
    void setHasSafariData(bool on) override { has[Safari] = on; }
    double safariDataSize() override { return size[Safari]; }
    bool hasVideosData() override { return has[Videos]; }
    void setHasVideosData(bool on) override { has[Videos] = on; }
    double videosDataSize() override { return size[Videos]; }
    void setVideosDataSize(double mebibytes) override { size[Videos] = mebibytes; }
    int countAppleStockApps() override {
        int count = 0;
        for (bool on : has) count += on;
        return count;
    }
    double selectedAppleStockAppsSize() override {
        double sum = 0;
        for (int kind = 0; kind < KindCount; ++kind) sum += has[kind] ? size[kind] : 0;
        return sum;
    }
    double backupTotalSize() override { return total; }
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

// A test of the core: virtual clock, an empty main queue, a recording shell runner, the stored settings cleared and
// no backend registered.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        fnd::MainQueue::reset();
        fnd::Clock::useVirtualClock();
        shell_ = std::make_shared<dev::RecordingShellRunner>();
        previousRunner_ = dev::setCurrentShellRunner(shell_);
        StorageEngineRegistry::shared().clear();
        clearStoredSettings();
    }
    void TearDown() override {
        fnd::MainQueue::reset();
        fnd::Clock::useRealClock();
        dev::setCurrentShellRunner(previousRunner_);
        StorageEngineRegistry::shared().clear();
        clearStoredSettings();
    }

    std::shared_ptr<dev::RecordingShellRunner> shell_;
    std::shared_ptr<dev::ShellRunner> previousRunner_;
};

} // namespace tessaly::testing
