// The connection paths of the FTP client against pyftpdlib: what a user sees when the server, the login or the
// listings are not what the program expects.
#include "FtpTestSupport.h"

#include <gmock/gmock.h>

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

namespace tessaly::testing {

namespace {

class FtpConnectTest : public ::testing::Test {
protected:
    void TearDown() override { Supervisor::shared().setStorageToLocal(); }

    std::shared_ptr<FTPHelper> connectTo(const FtpTestServer& server, std::optional<std::string> password = {}) {
        storeServer(server);
        if (password) {
            auto settings = serverSettingsOf(server);
            settings.password = *password;
            settings.store();
        }
        Supervisor::shared().setStorageToFTP();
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
    EXPECT_TRUE(Supervisor::shared().isStorageLocal());
}

TEST_F(FtpConnectTest, BareMissingFolderReplyFallsBackToTheLocalFolder) {
    FtpTestServer server(FtpTestServerOptions{.bareCwdFailure = true});
    auto helper = connectTo(server);
    EXPECT_FALSE(helper->isInitialized());
    EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr("550 Failed to change directory."));
    EXPECT_TRUE(Supervisor::shared().isStorageLocal());
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "Tessaly"));
}

TEST_F(FtpConnectTest, FolderNamedByTheDeviceIdentifierBecomesTheDeviceFolder) {
    FtpTestServer server;
    const fs::path root = fs::path(server.root()) / "Tessaly";
    writeFile(root / Supervisor::shared().deviceUID() / "2016-01-02_10~00~00.tessarc", "old");
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized());
    EXPECT_EQ(readFile(deviceFolderOn(server) / "2016-01-02_10~00~00.tessarc"), "old");
    EXPECT_FALSE(fs::exists(root / Supervisor::shared().deviceUID()));
    EXPECT_EQ(helper->availableDeviceBackups(), std::vector<std::string>{Supervisor::shared().deviceName()});
}

TEST_F(FtpConnectTest, HostileListingsNeverBecomeFoldersOrFiles) {
    FtpTestServer server(FtpTestServerOptions{.hostile = true});
    writeFile(deviceFolderOn(server) / "keep.tessarc", "keep");
    auto helper = connectTo(server);
    ASSERT_TRUE(helper->isInitialized()) << helper->errorMessage().value_or("");
    EXPECT_EQ(helper->availableDeviceBackups(), std::vector<std::string>{Supervisor::shared().deviceName()});
    const auto files = helper->existingFiles().value_or(std::vector<std::string>{});
    EXPECT_THAT(files, Contains("keep.tessarc"));
    EXPECT_THAT(files, Each(Not(HasSubstr("/"))));
    EXPECT_THAT(files, Each(Not(HasSubstr("\\"))));
    EXPECT_EQ(readFile(deviceFolderOn(server) / "keep.tessarc"), "keep");
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "escaped"));
}

TEST_F(FtpConnectTest, ClientMadeWhileAnotherStorageIsCurrentChangesNothing) {
    FtpTestServer server;
    storeServer(server);
    Supervisor::shared().setStorageToLocal();
    auto helper = makeFtpBackend();
    EXPECT_FALSE(helper->isInitialized());
    EXPECT_TRUE(Supervisor::shared().isStorageLocal());
    EXPECT_FALSE(fs::exists(fs::path(server.root()) / "Tessaly"));
    EXPECT_EQ(FtpServerSettings::loadStored().host, "127.0.0.1");
}

} // namespace tessaly::testing
