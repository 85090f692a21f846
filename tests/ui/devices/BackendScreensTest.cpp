// The history and device-backups screens over real backends: an FTP server (pyftpdlib, one that refuses
// deletions too) and the Dropbox fake. Listing, dates, deleting (and a deletion the server refuses: the session
// stays), renaming onto a taken name refused, and the take-over: unavailable on FTP, one copy on Dropbox.
#include "DeviceScreenSupport.h"

#include "dropbox/DropboxTestAccount.h"
#include "ftp/FtpTestServer.h"
#include "ftp/FtpTestSupport.h"
#include "storage/ftp/FTPHelper.h"
#include "ui/selection/BackupSessionsViewController.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

namespace tessaly::testing {
namespace {

class BackendScreensTest : public DeviceScreenTest {
protected:
    // This device's three sessions and another device's one stored as backups leave them; the data manager knows
    // the newest only, as after a start-up load.
    void storeBackups(const std::function<void(const std::string& path, const std::string& bytes)>& put) {
        for (int number = 1; number <= 3; ++number) {
            const auto session = makeSession(number, {"pkg" + std::to_string(number)});
            put(deviceName() + "/" + historyFileName(session->sessionDate()), CydiaFileManager::historyTextOf(session));
            put(deviceName() + "/" + sessionFolderName(session->sessionDate()) + "/PACKAGES.txt", "x");
        }
        put("Other/" + historyFile(9), CydiaFileManager::historyTextOf(makeSession(9, {})));
        const auto newest = makeSession(3, {"pkg3"});
        manager()->backupSessions().replace({newest});
        manager()->setCurrentBackupSession(newest);
    }

    void openHistory() {
        history_ = std::make_shared<BackupSessionsViewController>();
        present(history_);
    }
    // Deletes the oldest session on the history screen.
    void deleteOldestSession() {
        if (history_->fadingView()->alpha() == 0) {
            driver_.tap(history_->backupTitle()->viewId());
            driver_.settle();
        }
        driver_.spinPicker(history_->backupSessionDatePicker()->viewId(),
                           static_cast<int>(history_->listBackupSessions().size()) - 1);
        driver_.tap(history_->deleteButton()->viewId());
        driver_.pressAlertButton(1);
        settle();
    }
    void closeHistory() {
        presenter_->dismissViewController(false);
        settle();
    }

    std::shared_ptr<BackupSessionsViewController> history_;
};

// ---- FTP ----

class FtpScreensTest : public BackendScreensTest {
protected:
    std::shared_ptr<FTPHelper> connect(const FtpTestServer& server) {
        storeServer(server);
        Supervisor::sharedSupervisor().setStorageToFTP();
        return makeFtpBackend();
    }
    static void put(const FtpTestServer& server, const std::string& path, const std::string& bytes) {
        const fs::path file = fs::path(server.root()) / "Tessaly" / path;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << bytes;
    }
    // A flush of the FTP backend rescans the server on a global queue, outside the backend's operation lock: a
    // screen's operation sent meanwhile would share the connection with it. Waits until the rescan is over.
    static void waitForRescan(const FTPHelper& helper) {
        using namespace std::chrono_literals;
        const auto until = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
            const auto end = std::chrono::steady_clock::now() + limit;
            while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        };
        until([&] { return !helper.isInitialized(); }, 300ms);
        until([&] { return helper.isInitialized(); }, 10s);
    }
    static fs::path deviceFolder(const FtpTestServer& server, const std::string& name) {
        return fs::path(server.root()) / "Tessaly" / name;
    }
};

TEST_F(FtpScreensTest, HistoryAndDeviceBackupsOverAnFtpServer) {
    FtpTestServer server;
    storeBackups([&](const std::string& path, const std::string& bytes) { put(server, path, bytes); });
    auto helper = connect(server);

    openHistory();
    ASSERT_EQ(history_->listBackupSessions().size(), 3u);
    EXPECT_FALSE(ProgressOverlay::isActive());
    deleteOldestSession();
    EXPECT_EQ(history_->listBackupSessions().size(), 2u);
    EXPECT_FALSE(fs::exists(deviceFolder(server, deviceName()) / historyFile(1)));
    EXPECT_TRUE(fs::exists(deviceFolder(server, deviceName()) / historyFile(2)));
    closeHistory();
    waitForRescan(*helper);

    open();
    ASSERT_THAT(screen_->deviceEntries(), UnorderedElementsAre(deviceName(), "Other"));
    EXPECT_EQ(chosenEntry(), deviceName());
    // In the server's listing order, which FTP leaves open.
    EXPECT_THAT(screen_->backupDates(), UnorderedElementsAre(display(3), display(2)));
    choose("Other");
    EXPECT_THAT(screen_->backupDates(), ElementsAre(display(9)));

    rename(" OTHER ");
    EXPECT_EQ(answerAlert(), fnd::localizedString("DUPLICATE_NAME_TITLE"));
    rename("Renamed");
    EXPECT_FALSE(ProgressOverlay::isActive());
    EXPECT_TRUE(fs::is_directory(deviceFolder(server, "Renamed")));
    EXPECT_FALSE(fs::exists(deviceFolder(server, "Other")));
    EXPECT_THAT(screen_->deviceEntries(), UnorderedElementsAre(deviceName(), "Renamed"));

    // FTP cannot copy another device's backups: closing says so and waits; Close closes without a take-over.
    choose("Renamed");
    close();
    EXPECT_TRUE(isOpen());
    EXPECT_EQ(answerAlert(), fnd::localizedString("TAKE_OVER_UNAVAILABLE_TITLE"));
    EXPECT_FALSE(isOpen());
    EXPECT_TRUE(fs::is_directory(deviceFolder(server, "Renamed")));
    EXPECT_EQ(reloads_, 2);
}

TEST_F(FtpScreensTest, DeletionsTheServerRefusesKeepTheSessionAndTheDevice) {
    FtpTestServerOptions options;
    options.noDelete = true;
    FtpTestServer server(options);
    storeBackups([&](const std::string& path, const std::string& bytes) { put(server, path, bytes); });
    connect(server);

    openHistory();
    ASSERT_EQ(history_->listBackupSessions().size(), 3u);
    deleteOldestSession();
    EXPECT_TRUE(answerAlert()) << "the storage shows its error";
    EXPECT_FALSE(ProgressOverlay::isActive());
    EXPECT_EQ(history_->listBackupSessions().size(), 3u);
    EXPECT_EQ(manager()->backupSessions().items().size(), 3u);
    EXPECT_TRUE(fs::exists(deviceFolder(server, deviceName()) / historyFile(1)));
    closeHistory();

    open();
    choose("Other");
    deleteChosen();
    EXPECT_TRUE(answerAlert());
    EXPECT_FALSE(ProgressOverlay::isActive());
    EXPECT_THAT(screen_->deviceEntries(), UnorderedElementsAre(deviceName(), "Other"));
    EXPECT_TRUE(fs::exists(deviceFolder(server, "Other") / historyFile(9)));
}

// ---- Dropbox ----

class DropboxScreensTest : public BackendScreensTest {
protected:
    void SetUp() override {
        BackendScreensTest::SetUp();
        fake_ = startDropboxFake();
    }
    void TearDown() override {
        // The screens' closing flushed the backend, which reloads its account in the background: that reload must
        // end while the fake still answers.
        if (helper_) fnd::globalQueue().sync([this] { (void)helper_->freeSpace(); });
        BackendScreensTest::TearDown();
        fake_.reset();
    }
    void put(const std::string& path, const std::string& bytes) { fake_->putFile("/Tessaly/" + path, bytes); }
    std::shared_ptr<DropboxHelper> connect() {
        // As the start-up load: the backend lists this device's history files.
        fnd::globalQueue().sync([&] {
            helper_ = makeDropboxBackend();
            helper_->loadMostRecentBackupSession();
        });
        return helper_;
    }

    std::unique_ptr<DropboxServiceFake> fake_;
    std::shared_ptr<DropboxHelper> helper_;
};

TEST_F(DropboxScreensTest, HistoryDeletionFailsThenSucceedsAndAnotherDevicesBackupsAreCopiedOnce) {
    storeBackups([&](const std::string& path, const std::string& bytes) { put(path, bytes); });
    connect();

    openHistory();
    ASSERT_EQ(history_->listBackupSessions().size(), 3u);
    // A refusal that cannot pass later: answered once, the session stays.
    fake_->api().injectStatus("POST", "/1/fileops/delete", 400, 1);
    deleteOldestSession();
    answerAlert();
    EXPECT_FALSE(ProgressOverlay::isActive());
    EXPECT_EQ(history_->listBackupSessions().size(), 3u);
    EXPECT_TRUE(fake_->exists("/Tessaly/" + deviceName() + "/" + historyFile(1)));
    deleteOldestSession();
    EXPECT_EQ(history_->listBackupSessions().size(), 2u);
    EXPECT_FALSE(fake_->exists("/Tessaly/" + deviceName() + "/" + historyFile(1)));
    closeHistory();

    // This device's own backups go, so that another device's may be taken over.
    open();
    ASSERT_THAT(screen_->deviceEntries(), UnorderedElementsAre(deviceName(), "Other"));
    deleteChosen();
    EXPECT_THAT(screen_->deviceEntries(), ElementsAre("Other"));
    manager()->backupSessions().clear();
    fake_->api().clearSeen();
    close();
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(answerAlert(), std::nullopt);
    EXPECT_EQ(fake_->api().countSeen("POST", "/1/fileops/copy"), 1u);
    EXPECT_TRUE(fake_->exists("/Tessaly/" + deviceName() + "/" + historyFile(9)));
    EXPECT_TRUE(fake_->exists("/Tessaly/Other/" + historyFile(9)));
}

} // namespace
} // namespace tessaly::testing
