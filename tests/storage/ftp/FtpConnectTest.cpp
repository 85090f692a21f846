// The connection paths of the FTP client against pyftpdlib: what a user sees when the server, the login or the
// listings are not what the program expects.
#include "FtpTestSupport.h"
#include "StorageCallRecorder.h"

#include "core/NotificationNames.h"
#include "fnd/threads/NotificationCenter.h"
#include "storage/StorageLayout.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

namespace tessaly::testing {

namespace {

class FtpConnectTest : public ::testing::Test {
protected:
    void TearDown() override {
        Supervisor::sharedSupervisor().setStorageToLocal();
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(), kFTPTimeout);
    }

    std::shared_ptr<FTPHelper> connectTo(const FtpTestServer& server, std::optional<std::string> password = {},
                                         bool passive = true) {
        storeServer(server, passive);
        if (password) {
            auto settings = serverSettingsOf(server, passive);
            settings.password = *password;
            settings.store();
        }
        Supervisor::sharedSupervisor().setStorageToFTP();
        return makeFtpBackend();
    }
};

} // namespace

TEST_F(FtpConnectTest, WrongPasswordFallsBackWithoutShowingThePassword) {
    FtpTestServer server;
    auto helper = connectTo(server, std::string("wrong-Pa55word"));
    EXPECT_FALSE(helper->isInitialized());
    EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("530"));
    EXPECT_THAT(helper->errorMessage().value_or(""), Not(HasSubstr("wrong-Pa55word")));
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
}

TEST_F(FtpConnectTest, BareMissingFolderReplyFallsBackToTheLocalFolder) {
    FtpTestServer server(FtpTestServerOptions{.bareCwdFailure = true});
    auto helper = connectTo(server);
    EXPECT_FALSE(helper->isInitialized());
    EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("550 Failed to change directory."));
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "Tessaly"));
}

TEST_F(FtpConnectTest, FolderNamedByTheDeviceIdentifierBecomesTheDeviceFolder) {
    FtpTestServer server;
    const fs::path root = fs::path(server.root()) / "Tessaly";
    writeFile(root / Supervisor::sharedSupervisor().deviceUID() / "2016-01-02_10~00~00.tessarc", "old");
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized());
    EXPECT_EQ(readFile(deviceFolderOn(server) / "2016-01-02_10~00~00.tessarc"), "old");
    EXPECT_FALSE(fs::exists(root / Supervisor::sharedSupervisor().deviceUID()));
    EXPECT_EQ(helper->availableDeviceBackups(), std::vector<std::string>{Supervisor::sharedSupervisor().deviceName()});
}

TEST_F(FtpConnectTest, HostileListingsNeverBecomeFoldersOrFiles) {
    FtpTestServer server(FtpTestServerOptions{.hostile = true});
    writeFile(deviceFolderOn(server) / "keep.tessarc", "keep");
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    EXPECT_EQ(helper->availableDeviceBackups(), std::vector<std::string>{Supervisor::sharedSupervisor().deviceName()});
    const auto files = helper->existingFiles().value_or(std::vector<std::string>{});
    EXPECT_THAT(files, Contains("keep.tessarc"));
    EXPECT_THAT(files, Each(Not(HasSubstr("/"))));
    EXPECT_THAT(files, Each(Not(HasSubstr("\\"))));
    EXPECT_EQ(readFile(deviceFolderOn(server) / "keep.tessarc"), "keep");
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "escaped"));
}

// The device-backups screen deletes this device's folder, or renames another device's onto it, and the main screen
// goes on before any flush: a backup stores into this device's folder made again, and a data load finds the renamed
// backups.
TEST_F(FtpConnectTest, DeletingOrRenamingThisDevicesFolderKeepsTheBackendUpToDate) {
    FtpTestServer server;
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    const std::string device = Supervisor::sharedSupervisor().deviceName();
    const fs::path root = fs::path(server.root()) / "Tessaly";
    const auto succeeds = [&](const std::function<void()>& operation) {
        return StorageCallRecorder::callOnWorker(*helper, operation)->successCount() == 1;
    };
    ASSERT_TRUE(succeeds([&] { helper->createDirectoryDated(session(1)); }));
    // This device's folder holds no history yet: the data load finds none, and knows it.
    EXPECT_FALSE(succeeds([&] { helper->loadMostRecentBackupSession(); }));

    ASSERT_TRUE(succeeds([&] { helper->deleteBackupForDeviceId(device); }));
    ASSERT_FALSE(fs::exists(root / device));
    EXPECT_TRUE(succeeds([&] { helper->createDirectoryDated(session(2)); }));
    EXPECT_TRUE(fs::is_directory(root / device / sessionFolderName(session(2))));

    const std::string history = "2016-01-01_10~00~00.tessarc";
    writeFile(root / "Other" / history, "other");
    ASSERT_TRUE(succeeds([&] { helper->deleteBackupForDeviceId(device); }));
    ASSERT_TRUE(succeeds([&] { helper->moveFromPath("Other", device); }));
    EXPECT_THAT(helper->availableDeviceBackups(), ::testing::ElementsAre(device));
    EXPECT_TRUE(succeeds([&] { helper->loadMostRecentBackupSession(); }));
    EXPECT_EQ(readFile(Supervisor::sharedSupervisor().temporaryDirectory() + "/" + history), "other");
}

TEST_F(FtpConnectTest, ClientMadeWhileAnotherStorageIsCurrentChangesNothing) {
    FtpTestServer server;
    storeServer(server);
    Supervisor::sharedSupervisor().setStorageToLocal();
    auto helper = makeFtpBackend();
    EXPECT_FALSE(helper->isInitialized());
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "Tessaly"));
    EXPECT_EQ(FtpServerSettings::loadStored().host, "127.0.0.1");
}

TEST_F(FtpConnectTest, CertificateTheTestAuthorityDidNotSignIsRefused) {
    for (const FtpDaemon daemon : {FtpDaemon::Pyftpdlib, FtpDaemon::ProFTPD}) {
        SCOPED_TRACE(daemon == FtpDaemon::ProFTPD ? "ProFTPD" : "pyftpdlib");
        FtpTestServer server(FtpTestServerOptions{.daemon = daemon, .untrustedCertificate = true});
        Supervisor::sharedSupervisor().setStorageToFTP();
        auto helper = connectTo(server);
        EXPECT_FALSE(helper->isInitialized());
        EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("certificate of 127.0.0.1 is not trusted"));
        EXPECT_THAT(helper->errorMessage().value_or(""), Not(HasSubstr(FtpTestServer::kPassword)));
        EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
        EXPECT_FALSE(fs::exists(fs::path(server.root()) / "Tessaly"));
    }
}

TEST_F(FtpConnectTest, TlsInActiveModeIsRefusedWithTheReason) {
    FtpTestServer server(FtpTestServerOptions{.tls = true});
    auto helper = connectTo(server, std::nullopt, false);
    EXPECT_FALSE(helper->isInitialized());
    EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("needs passive mode"));
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
}

// The server dies while a part is on its way: the upload ends with its one failure, and the part is still on the
// device for the next attempt.
TEST_F(FtpConnectTest, ServerKilledDuringAnUploadFailsItOnceAndKeepsTheLocalFile) {
    for (const FtpDaemon daemon : {FtpDaemon::Pyftpdlib, FtpDaemon::ProFTPD}) {
        SCOPED_TRACE(daemon == FtpDaemon::ProFTPD ? "ProFTPD" : "pyftpdlib");
        FtpTestServer server(FtpTestServerOptions{.daemon = daemon, .uploadBytesPerSecond = 256 * 1024});
        auto helper = connectTo(server);
        ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
        const fnd::Date date = session(1);
        const std::string name = "CONTACTS-000";
        const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/" + name;
        const std::string bytes(2 << 20, 'c');
        writeFile(local, bytes);
        onWorker([&] { helper->createDirectoryDated(date); });

        const fs::path partial = deviceFolderOn(server) / sessionFolderName(date) / name;
        std::atomic<bool> done{false};
        std::thread killer([&] {
            std::error_code ec;
            while (!done && !(fs::exists(partial, ec) && fs::file_size(partial, ec) > 0)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            server.kill();
        });
        const auto caller = StorageCallRecorder::callOnWorker(*helper, [&] { helper->uploadFile(local, date, {}); });
        done = true;
        killer.join();

        EXPECT_EQ(caller->successCount(), 0u);
        EXPECT_EQ(caller->failureCount(), 1u);
        EXPECT_TRUE(helper->hasError());
        EXPECT_EQ(readFile(local), bytes);
        EXPECT_LT(fs::file_size(partial), bytes.size());
    }
}

// The server answers an upload as complete but keeps less of it: the size the server gives makes it a failure.
TEST_F(FtpConnectTest, UploadTheServerKeptShortOfFails) {
    FtpTestServer server(FtpTestServerOptions{.shortUploads = true});
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    const fnd::Date date = session(1);
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/CONTACTS-000";
    writeFile(local, std::string(64 << 10, 'c'));
    onWorker([&] { helper->createDirectoryDated(date); });
    const auto caller = StorageCallRecorder::callOnWorker(*helper, [&] { helper->uploadFile(local, date, {}); });
    EXPECT_EQ(caller->successCount(), 0u);
    EXPECT_EQ(caller->failureCount(), 1u);
    EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("incomplete: the server holds 32768 of 65536 bytes"));
}

// A listing whose data connection stays silent ends at the stall limit of the settings, or at once on a cancel; in
// both cases the scan fails and says so.
TEST_F(FtpConnectTest, StalledListingEndsAtTheStallLimitOrOnACancel) {
    {
        SCOPED_TRACE("stall limit");
        FtpTestServer server(FtpTestServerOptions{.stallListings = true});
        fs::create_directories(fs::path(server.root()) / "Tessaly");
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(int64_t{2}), kFTPTimeout);
        auto helper = connectTo(server);
        EXPECT_FALSE(helper->isInitialized());
        EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("Listing </Tessaly> failed"));
        EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
    }
    {
        SCOPED_TRACE("cancel");
        FtpTestServer server(FtpTestServerOptions{.stallListings = true});
        fs::create_directories(fs::path(server.root()) / "Tessaly");
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(fnd::Value(int64_t{600}), kFTPTimeout);
        std::shared_ptr<FTPHelper> helper;
        std::thread connecting([&] { helper = connectTo(server); });
        while (!fs::exists(server.stalledMarker())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        fnd::NotificationCenter::shared().post(kOperationCanceledNotification);
        connecting.join();
        EXPECT_FALSE(helper->isInitialized());
        EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("Transfer aborted"));
    }
}

} // namespace tessaly::testing
