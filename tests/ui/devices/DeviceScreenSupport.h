#pragma once
// Shared by the device-backups screen's tests: a scripted storage of device folders (each a list of file names)
// whose device operations fail, or answer with no selector at all, as a test asks; and a fixture that opens the
// screen and drives its picker, its alerts and its closing.
#include "HistoryScreenSupport.h"

#include "fnd/Localization.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/AlertView.h"
#include "gui/TextField.h"
#include "storage/StorageLayout.h"
#include "ui/selection/DeviceBackupsViewController.h"
#include "ui/selection/SelectionTexts.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace tessaly::testing {

class DeviceFolderStorage : public ScriptedStorageHelper {
public:
    using Folders = std::map<std::string, std::vector<std::string>>;

    void setFolders(Folders folders) {
        std::lock_guard guard(foldersLock_);
        folders_ = std::move(folders);
    }
    Folders folders() const {
        std::lock_guard guard(foldersLock_);
        return folders_;
    }
    std::vector<std::string> calls() const {
        std::lock_guard guard(foldersLock_);
        return calls_;
    }
    size_t callsOf(const std::string& prefix) const {
        const auto made = calls();
        return static_cast<size_t>(std::count_if(made.begin(), made.end(),
                                                 [&](const std::string& call) { return call.starts_with(prefix); }));
    }

    // The next `count` device operations fail on the server.
    std::atomic<int> failures{0};
    // Operations end without any selector and without an error, as some services' backends do.
    std::atomic<bool> silent{false};
    bool copies = false;

    void loadAvailableDeviceBackups() override {
        answer("list", [this] {
            std::vector<std::string> names;
            for (const auto& [name, files] : folders_) names.push_back(name);
            setAvailableDeviceBackups(std::move(names));
        });
    }
    void loadBackupDetailsForDevice(const std::string& device) override {
        std::vector<std::string> files;
        answer("details " + device, [&] { files = folders_[device]; }, true, &files);
    }
    void deleteBackupForDeviceId(const std::string& device) override {
        answer("delete " + device, [&] { folders_.erase(device); });
    }
    void moveFromPath(const std::string& from, const std::string& to) override {
        answer("move " + from + " > " + to, [&] {
            folders_[to] = folders_[from];
            folders_.erase(from);
        });
    }
    bool respondsToCopyFromPath() const override { return copies; }
    void copyFromPath(const std::string& from, const std::string& to) override {
        answer("copy " + from + " > " + to, [&] { folders_[to] = folders_[from]; });
    }

private:
    void answer(const std::string& call, const std::function<void()>& change, bool withFiles = false,
                const std::vector<std::string>* files = nullptr) {
        runOperation([&] {
            bool failed = false;
            {
                std::lock_guard guard(foldersLock_);
                calls_.push_back(call);
                failed = failures > 0;
                if (failed) --failures;
                else change();
            }
            if (failed) {
                performFailureSelector(StorageFailure::of(StorageFailureCause::Other, kErrorText));
                return;
            }
            setErrorMessage(std::nullopt);
            if (silent) return;
            if (withFiles) sendSuccessSelector(StorageResult::ofFileNames(*files));
            else performSuccessSelector();
        });
    }

    mutable std::mutex foldersLock_;
    Folders folders_;
    std::vector<std::string> calls_;
};

class DeviceScreenTest : public ScreenTest {
protected:
    static std::string deviceName() { return Supervisor::sharedSupervisor().deviceName(); }
    static std::string display(int number) {
        return fnd::DateFormatter::withFormat(fnd::displayDateFormat).stringFromDate(makeSession(number, {})->sessionDate());
    }
    static std::string historyFile(int number) { return historyFileName(makeSession(number, {})->sessionDate()); }

    void open() {
        screen_ = std::make_shared<AvailableDeviceBackupController>();
        presenter_->presentViewController(screen_, false);
        settleScreen();
    }
    // Until the screen's storage work has come back and the overlay has gone.
    void settleScreen() {
        for (int round = 0; round < 3; ++round) {
            fnd::MainQueue::runUntil(
                [this] { return !ProgressOverlay::isActive() && !(screen_ && screen_->hasPendingStorageWork()); }, 120,
                30);
            settle();
        }
    }
    void showPicker() {
        if (screen_->fadingView()->alpha() != 0) return;
        driver_.tap(screen_->deviceIdLabel()->viewId());
        driver_.settle();
    }
    // Select: the picker goes and the chosen entry shows under the title.
    void hidePicker() {
        if (screen_->fadingView()->alpha() == 0) return;
        driver_.tap(screen_->selectButton()->viewId());
        driver_.settle();
    }
    bool isOpen() const { return presenter_->presentedViewController() != nullptr; }
    // The wheel turned to an entry, as a user spins it.
    void choose(const std::string& entry) {
        const auto& entries = screen_->deviceEntries();
        const auto found = std::find(entries.begin(), entries.end(), entry);
        ASSERT_NE(found, entries.end()) << entry;
        showPicker();
        driver_.spinPicker(screen_->deviceBackupPickerView()->viewId(), static_cast<int>(found - entries.begin()));
        settleScreen();
    }
    std::optional<std::string> chosenEntry() const {
        const int row = screen_->deviceBackupPickerView()->selectedRowInComponent(0);
        if (row < 0) return std::nullopt;
        return screen_->deviceEntries().at(static_cast<size_t>(row));
    }
    void rename(const std::string& text) {
        showPicker();
        driver_.tap(screen_->renameButton()->viewId());
        auto alert = driver_.frontAlert();
        ASSERT_TRUE(alert);
        driver_.replaceText(alert->textFieldAtIndex(0)->viewId(), text);
        driver_.pressAlertButton(1);
        settleScreen();
        // A name the screen takes is confirmed once more, as a person reads what the rename does.
        if (auto confirm = driver_.frontAlert(); confirm && confirm->tag() == AvailableDeviceBackupController::kRenameConfirmAlertTag) {
            driver_.pressAlertButton(1);
            settleScreen();
        }
    }
    void deleteChosen() {
        showPicker();
        driver_.tap(screen_->deleteButton()->viewId());
        ASSERT_TRUE(driver_.frontAlert());
        EXPECT_EQ(driver_.frontAlert()->message(), fnd::localizedString("DELETE_DEVICE_BACKUP_CONFIRMATION_MESSAGE"));
        driver_.pressAlertButton(1);
        settleScreen();
    }
    void close() {
        hidePicker();
        driver_.tap(screen_->closeButton()->viewId());
        settleScreen();
    }
    // The title of the alert in front, which is then answered with its first button.
    std::optional<std::string> answerAlert() {
        auto alert = driver_.frontAlert();
        if (!alert) return std::nullopt;
        std::string title = alert->title();
        driver_.pressAlertButton(0);
        settleScreen();
        return title;
    }

    std::shared_ptr<AvailableDeviceBackupController> screen_;
};

} // namespace tessaly::testing
