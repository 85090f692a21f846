// The storage changed between runs, on a real FTP server (pyftpdlib): a server that lost this phone's sessions (as
// one restarted over an empty disk) no longer has them offered once a backup listed it again; and what a killed run
// left is removed from the server it was stored on, never looked for on another server chosen since.
#include "engine/backup/BackupTestSupport.h"

#include "FtpTestSupport.h"

#include "core/Alerts.h"

namespace tessaly::backup_testing {
namespace {

using tessaly::testing::FtpTestServer;
using tessaly::testing::deviceFolderOn;

constexpr char kInProgressKey[] = "BackupInProgress";

class BackupStorageChangedTest : public BackupTest {
protected:
    void TearDown() override {
        Supervisor::sharedSupervisor().setStorageBackendClass(kStorageFTP, nullptr);
        Supervisor::sharedSupervisor().setStorageToLocal();
        Supervisor::sharedSupervisor().persistStorageType();
        BackupTest::TearDown();
    }

    // The FTP backend on the server, chosen and stored as the server screen leaves it.
    static void useServer(const FtpTestServer& server) {
        tessaly::testing::serverSettingsOf(server).store();
        auto& supervisor = Supervisor::sharedSupervisor();
        supervisor.setStorageToFTP();
        std::shared_ptr<FTPHelper> helper;
        std::thread([&] { helper = FTPHelper::createFTPHelper(); }).join();
        supervisor.persistStorageType();
        supervisor.setStorageBackendClass(kStorageFTP, std::make_shared<StorageClass>(helper));
    }

    // The start's clean-up of what a killed run left, on a worker as the start runs it: whether it raised an alert.
    bool cleanUpAlerts() {
        bool alerted = false;
        std::thread([&] { alerted = runHoldingAlerts([&] { manager_->removeInterruptedBackupSession(); }); }).join();
        return alerted;
    }

    std::vector<double> offeredDates() const {
        std::vector<double> dates;
        for (const auto& session : manager_->backupSessions().items()) {
            dates.push_back(session->sessionDate().timeIntervalSinceReferenceDate());
        }
        return dates;
    }
};

TEST_F(BackupStorageChangedTest, ASessionTheServerLostIsNotOfferedAfterTheNextBackup) {
    FtpTestServer server;
    useServer(server);
    choose({StockAppKind::Calendar});
    const auto lost = runBackup();
    ASSERT_TRUE(lost);
    ASSERT_TRUE(fs::exists(deviceFolderOn(server) / historyFileName(lost->sessionDate())));

    // The server comes back over an empty disk.
    fs::remove_all(fs::path(server.root()) / "Tessaly");
    fnd::Clock::shared().advance(60);
    const auto next = runBackup();
    ASSERT_TRUE(next);
    ASSERT_TRUE(fs::exists(deviceFolderOn(server) / historyFileName(next->sessionDate())));

    // What the server lists is what the screens offer: the main screen's session and the history's list.
    EXPECT_EQ(offeredDates(), std::vector<double>{next->sessionDate().timeIntervalSinceReferenceDate()});
    ASSERT_TRUE(manager_->currentBackupSession());
    EXPECT_TRUE(manager_->currentBackupSession()->isEqual(*next));
}

TEST_F(BackupStorageChangedTest, AKilledRunsLeftoversAreRemovedFromTheServerTheyAreOnAlone) {
    FtpTestServer killedOn;
    FtpTestServer chosenSince;
    useServer(killedOn);
    // What a run killed while it stored its parts left: its record and a session folder without a history file.
    const fnd::Date date(480000000.0);
    manager_->markBackupSessionInProgress(date);
    manager_->endBackupSessionInProgress(date, false);
    fs::create_directories(deviceFolderOn(killedOn) / sessionFolderName(date));
    std::ofstream(deviceFolderOn(killedOn) / sessionFolderName(date) / "CALENDAR.tar") << "part";

    // Another server is chosen; the start's clean-up finds nothing of that run there and tells nothing.
    useServer(chosenSince);
    EXPECT_FALSE(cleanUpAlerts());
    EXPECT_TRUE(Supervisor::sharedSupervisor().lowLevelKeyExists(kInProgressKey));
    EXPECT_TRUE(fs::exists(deviceFolderOn(killedOn) / sessionFolderName(date)));

    // Back on the server it was stored on, the half session goes.
    useServer(killedOn);
    EXPECT_FALSE(cleanUpAlerts());
    EXPECT_FALSE(fs::exists(deviceFolderOn(killedOn) / sessionFolderName(date)));
    EXPECT_FALSE(Supervisor::sharedSupervisor().lowLevelKeyExists(kInProgressKey));
}

} // namespace
} // namespace tessaly::backup_testing
