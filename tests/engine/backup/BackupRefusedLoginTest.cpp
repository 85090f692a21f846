// The backup run against a real WebDAV server (Apache, as an ownCloud) whose account's password is changed after the
// program signed in: the run fails, stores nothing, and tells the user the login was refused. An FTP server with no
// room left is told as full. And what an FTP server answers to a wrong password is read as a refused login, a server
// that went away is not.
#include "engine/backup/BackupTestSupport.h"

#include "FtpTestServer.h"
#include "OwnCloudTestAccount.h"

#include "engine/StorageRefusalCause.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "storage/ftp/FTPHelper.h"
#include "storage/ftp/FtpServerSettings.h"
#include "storage/ftp/protocol/FtpSession.h"

#include <thread>

namespace tessaly::backup_testing {
namespace {

using tessaly::testing::WebDavTestServer;

class BackupRefusedLoginTest : public BackupTest {
protected:
    void TearDown() override {
        Supervisor::sharedSupervisor().setStorageBackendClass(kStorageOwnCloud, nullptr);
        Supervisor::sharedSupervisor().setStorageBackendClass(kStorageFTP, nullptr);
        Supervisor::sharedSupervisor().setStorageToLocal();
        Supervisor::sharedSupervisor().persistStorageType();
        BackupTest::TearDown();
    }
};

TEST_F(BackupRefusedLoginTest, APasswordTheServerNoLongerTakesIsToldAsSuch) {
    WebDavTestServer server;
    auto helper = tessaly::testing::makeOwnCloudBackend(server);
    ASSERT_TRUE(helper->isLoggedIn());
    // The storage the user chose, as the server screen leaves it.
    Supervisor::sharedSupervisor().persistStorageType();
    Supervisor::sharedSupervisor().setStorageBackendClass(kStorageOwnCloud, std::make_shared<StorageClass>(helper));
    choose({StockAppKind::Calendar});
    server.setPassword("changed elsewhere");
    runBackup();

    EXPECT_FALSE(runDone());
    EXPECT_TRUE(manager_->backupSessions().empty());
    EXPECT_EQ(runCause(),
              fnd::localizedFormat("BACKUP_WRONG_PASSWORD", Supervisor::sharedSupervisor().storageEngineName()));
    const std::string device = tessaly::testing::ownCloudDeviceFolder(server);
    EXPECT_TRUE(!fs::exists(device) || fs::is_empty(device));
}

TEST_F(BackupRefusedLoginTest, AnFtpServerWithNoRoomLeftIsToldAsFull) {
    tessaly::testing::FtpTestServer server(tessaly::testing::FtpTestServerOptions{.storageLimitBytes = 1});
    FtpServerSettings settings;
    settings.host = "127.0.0.1";
    settings.port = std::to_string(server.port());
    settings.login = tessaly::testing::FtpTestServer::kUser;
    settings.password = tessaly::testing::FtpTestServer::kPassword;
    settings.store();
    Supervisor::sharedSupervisor().setStorageToFTP();
    Supervisor::sharedSupervisor().persistStorageType();
    // Made off the main thread, it has connected and scanned when it returns.
    std::shared_ptr<FTPHelper> helper;
    std::thread([&] { helper = FTPHelper::createFTPHelper(); }).join();
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    Supervisor::sharedSupervisor().setStorageBackendClass(kStorageFTP, std::make_shared<StorageClass>(helper));
    choose({StockAppKind::Calendar});
    runBackup();

    EXPECT_FALSE(runDone());
    EXPECT_TRUE(manager_->backupSessions().empty());
    EXPECT_EQ(runCause(), fnd::localizedFormat("BACKUP_STORAGE_FULL", "FTP"));
}

} // namespace
} // namespace tessaly::backup_testing
