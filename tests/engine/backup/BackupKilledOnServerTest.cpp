// The program killed (SIGKILL) while it stores a session on a server, a WebDAV server as an ownCloud and an FTP
// server, then started again and asked for a backup: the start's clean-up removes the half session from the server,
// the next backup is whole, and the earlier session lies there as it was.
#include "engine/backup/BackupTestSupport.h"

#include "FtpTestServer.h"
#include "OwnCloudTestAccount.h"

#include "engine/ArchiveLayout.h"
#include "storage/ftp/FTPHelper.h"
#include "storage/ftp/FtpServerSettings.h"

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <map>
#include <sys/wait.h>

namespace tessaly::backup_testing {
namespace {

using tessaly::testing::FtpTestServer;
using tessaly::testing::WebDavTestServer;

// The server the killed child stores into: "ftp:<port>" or "owncloud:<origin>".
constexpr char kServerVariable[] = "TESSALY_KILLED_ON_SERVER";
constexpr char kFtpPrefix[] = "ftp:";
constexpr char kOwnCloudPrefix[] = "owncloud:";

// The program's backend on the server; the storage chosen and stored, as the server screen leaves it.
std::shared_ptr<StorageHelperProtocol> useServer(const std::string& server) {
    auto& supervisor = Supervisor::sharedSupervisor();
    std::shared_ptr<AbstractStorageHelper> helper;
    StorageType type = kStorageFTP;
    if (server.starts_with(kFtpPrefix)) {
        FtpServerSettings settings;
        settings.host = "127.0.0.1";
        settings.port = server.substr(std::strlen(kFtpPrefix));
        settings.login = FtpTestServer::kUser;
        settings.password = FtpTestServer::kPassword;
        settings.passive = true;
        settings.store();
        supervisor.setStorageToFTP();
        std::thread([&] { helper = FTPHelper::createFTPHelper(); }).join();
    } else {
        tessaly::testing::storeOwnCloudServer(server.substr(std::strlen(kOwnCloudPrefix)), WebDavTestServer::kUser,
                                              WebDavTestServer::kPassword);
        supervisor.setStorageToOwnCloud();
        auto ownCloud = OwnCloudHelper::createOwnCloudHelper();
        ownCloud->client()->waitForConnection();
        helper = ownCloud;
        type = kStorageOwnCloud;
    }
    supervisor.persistStorageType();
    supervisor.setStorageBackendClass(type, std::make_shared<StorageClass>(helper));
    return helper;
}

// Every file below a folder with its bytes, by its path below it.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[fs::relative(entry.path(), folder).string()] = bytes.str();
    }
    return files;
}

class BackupKilledOnServerTest : public BackupTest {
protected:
    void TearDown() override {
        for (StorageType type : {kStorageFTP, kStorageOwnCloud}) {
            Supervisor::sharedSupervisor().setStorageBackendClass(type, nullptr);
        }
        Supervisor::sharedSupervisor().setStorageToLocal();
        Supervisor::sharedSupervisor().persistStorageType();
        BackupTest::TearDown();
    }

    // One earlier backup, then a child process that is killed while it stores the next one, then the start and a
    // backup in this process. `deviceFolder` is where the server keeps this device's sessions.
    void killMidBackupThenStartAndBackUp(const std::string& server, const fs::path& deviceFolder) {
        useServer(server);
        choose({StockAppKind::Calendar, StockAppKind::Notes});
        auto earlier = runBackup();
        ASSERT_TRUE(earlier);
        const std::string earlierFolder = sessionFolderName(earlier->sessionDate());
        const auto earlierFiles = filesBelow(deviceFolder / earlierFolder);
        ASSERT_FALSE(earlierFiles.empty());

        ASSERT_TRUE(childWasKilled(std::string(kServerVariable) + "='" + server + "'",
                                   "BackupKilledOnServerTest.DISABLED_KilledWhileStoringTheNotes"));
        std::vector<std::string> folders;
        std::vector<std::string> histories;
        for (const auto& entry : fs::directory_iterator(deviceFolder)) {
            (entry.is_directory() ? folders : histories).push_back(entry.path().filename().string());
        }
        ASSERT_EQ(folders.size(), 2u) << "the child left a half session";
        ASSERT_EQ(histories, std::vector<std::string>{historyFileName(earlier->sessionDate())});

        // Started again: the settings as the child left them, and the main screen's load on a worker.
        takeSettingsLeftOnTheDevice();
        ASSERT_TRUE(Supervisor::sharedSupervisor().lowLevelKeyExists("BackupInProgress"));
        manager_->backupSessions().clear();
        manager_->setCurrentBackupSession(nullptr);
        useServer(server);
        fAutoScanPkgEnabled = true;
        std::thread([&] { manager_->loadPackages(); }).join();
        fAutoScanPkgEnabled = false;
        EXPECT_TRUE(fnd::MainQueue::runUntil(
            [] { return !Supervisor::sharedSupervisor().lowLevelKeyExists("BackupInProgress"); }, 120, 300));
        std::vector<std::string> leftOver;
        for (const auto& entry : fs::directory_iterator(deviceFolder)) leftOver.push_back(entry.path().filename().string());
        std::sort(leftOver.begin(), leftOver.end());
        EXPECT_EQ(leftOver, (std::vector<std::string>{earlierFolder, historyFileName(earlier->sessionDate())}))
            << "the half session is gone";

        choose({StockAppKind::Calendar, StockAppKind::Notes});
        fnd::Clock::shared().advance(60); // later than the child's session
        auto next = runBackup();
        ASSERT_TRUE(next);
        EXPECT_TRUE(runDone());
        EXPECT_TRUE(fs::exists(deviceFolder / historyFileName(next->sessionDate())));
        EXPECT_EQ(filesBelow(deviceFolder / earlierFolder), earlierFiles);
        EXPECT_FALSE(Supervisor::sharedSupervisor().lowLevelKeyExists("BackupInProgress"));
    }
};

// The child: one backup on the server, killed once the notes' stage begins (the calendar is on the server by then).
TEST_F(BackupKilledOnServerTest, DISABLED_KilledWhileStoringTheNotes) {
    const char* server = std::getenv(kServerVariable);
    if (!server) GTEST_SKIP();
    useServer(server);
    choose({StockAppKind::Calendar, StockAppKind::Notes});
    fnd::Clock::shared().advance(10);
    const std::string notes = archive_layout::kindLabel(archive_layout::kNotes);
    fnd::NotificationCenter::shared().addObserver(kUpdateProgressTextNotification, [notes](const fnd::Notification& n) {
        if (auto text = n.objectAs<std::string>(); text && text->starts_with(notes)) ::raise(SIGKILL);
    });
    runBackup();
}

TEST_F(BackupKilledOnServerTest, OnAWebDavServer) {
    WebDavTestServer server(tessaly::testing::WebDavTestServerOptions{false});
    killMidBackupThenStartAndBackUp(kOwnCloudPrefix + server.origin(), tessaly::testing::ownCloudDeviceFolder(server));
}

TEST_F(BackupKilledOnServerTest, OnAnFtpServer) {
    FtpTestServer server;
    killMidBackupThenStartAndBackUp(kFtpPrefix + std::to_string(server.port()),
                                    fs::path(server.root()) / "Tessaly" / Supervisor::sharedSupervisor().deviceName());
}

// The server goes once the calendar is stored: the notes' upload fails once its repeats are spent, the run stops
// there (the kind after it never starts), and its cause is the storage's own words about the lost server. The
// clean-up tries each of its requests once: the run ends within a minute of the loss, its repeats counted once.
TEST_F(BackupKilledOnServerTest, AServerLostMidBackupEndsTheRunAtTheKindThatFailed) {
    FtpTestServer server;
    useServer(kFtpPrefix + std::to_string(server.port()));
    choose({StockAppKind::Calendar, StockAppKind::Notes, StockAppKind::Safari});
    std::atomic<bool> killed{false};
    std::atomic<double> killedAt{0};
    shell_->onCommandContaining("\"/var/mobile/Library/Notes\"", [&](const std::string& line) {
        if (!killed.exchange(true)) {
            server.kill();
            killedAt = fnd::Clock::shared().now();
        }
        return dev::SystemShellRunner().run(line);
    });
    testing::NotificationLog log({kUpdateProgressTextNotification});

    runBackup();

    EXPECT_TRUE(killed);
    EXPECT_LE(fnd::Clock::shared().now() - killedAt, 60.0) << "the run's end came long after the server went";
    const auto& entries = log.entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& entry) { return entry.find("Retrying 1/") != std::string::npos; }),
              1)
        << "the repeats were counted more than once";
    EXPECT_TRUE(manager_->backupSessions().empty());
    for (const std::string& entry : log.entries()) {
        EXPECT_EQ(entry.find("SAFARI"), std::string::npos) << entry;
        EXPECT_EQ(entry.find("Safari"), std::string::npos) << entry;
    }
    ASSERT_TRUE(runCause());
    EXPECT_EQ(runCause()->rfind("FTP", 0), 0u) << *runCause();
    EXPECT_NE(runCause()->find("could not be reached"), std::string::npos) << *runCause();
}

} // namespace
} // namespace tessaly::backup_testing
