// How the ownCloud client connects: to a server without a root, which the first thing stored makes, and connections
// that fail saying why (a refused password, an untrusted certificate, plain http off this machine, no server at all).
#include "OwnCloudTestAccount.h"

#include "core/Supervisor.h"
#include "fnd/threads/MainQueue.h"

#include <gmock/gmock.h>

#include "storage/StorageLayout.h"
#include "storage/owncloud/OwnCloudPaths.h"

#include <filesystem>
#include <fstream>
#include <thread>

using ::testing::HasSubstr;

namespace tessaly::testing {
namespace {

class OwnCloudConnectTest : public ::testing::Test {
protected:
    void TearDown() override { fnd::MainQueue::reset(); }
};

TEST_F(OwnCloudConnectTest, AServerWithoutTheRootConnectsAndGetsNothingMadeOnIt) {
    WebDavTestServer server;
    auto helper = makeOwnCloudBackend(server);

    EXPECT_TRUE(helper->isLoggedIn());
    EXPECT_TRUE(helper->client()->fInitialized());
    EXPECT_FALSE(std::filesystem::exists(server.documentRoot() + "/Tessaly"));
    EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageOwnCloud());
    EXPECT_EQ(helper->accountName(), server.origin() + kOwnCloudTestRoot);
}

TEST_F(OwnCloudConnectTest, FailedConnectionsSayWhyAndFallBackToTheLocalFolder) {
    struct Case {
        const char* name;
        WebDavTestServerOptions options;
        std::string password;
        // The address used in place of the server's own, when set.
        std::string host;
        std::string expectedText;
    };
    const Case cases[] = {
        {"wrong password", {}, "not the password", "", "You have entered bad credentials. Request failed: unauthorized (401)"},
        {"untrusted certificate", {true, true}, WebDavTestServer::kPassword, "", "certificate"},
        {"plain http elsewhere", {}, WebDavTestServer::kPassword, "http://backup.example.invalid",
         OwnCloudWebDavClient::kPlainHttpRefused},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        WebDavTestServer server(item.options);
        storeOwnCloudServer(item.host.empty() ? server.origin() : item.host, WebDavTestServer::kUser, item.password);
        Supervisor::sharedSupervisor().setStorageToOwnCloud();
        auto helper = OwnCloudHelper::createOwnCloudHelper();
        helper->client()->waitForConnection();

        EXPECT_THAT(helper->errorMessage().value_or(""), HasSubstr(item.expectedText));
        EXPECT_FALSE(helper->client()->fInitialized());
        EXPECT_FALSE(helper->isLoggedIn());
        EXPECT_TRUE(Supervisor::sharedSupervisor().isStorageLocal());
        // The stored login stays while ownCloud was the storage: a failure does not lose it.
        EXPECT_TRUE(Supervisor::sharedSupervisor().lowLevelGetStringPreferencesDataForKey(kOwnCloudLoginKey));
        EXPECT_FALSE(std::filesystem::exists(server.documentRoot() + "/Tessaly"));
    }
}

TEST_F(OwnCloudConnectTest, AServerStoppedMidwayFailsTheOperationAndKeepsWhatWasStored) {
    WebDavTestServer server;
    auto helper = makeOwnCloudBackend(server);
    const fnd::Date date(500000000.0);
    std::shared_ptr<int> caller = std::make_shared<int>(0);
    int answers[2] = {0, 0};
    const auto call = [&](const std::function<void()>& operation) {
        answers[0] = answers[1] = 0;
        std::thread([&] {
            helper->setSuccessSelector([&](const StorageResult&) { ++answers[0]; },
                                       [&](const StorageResult&) { ++answers[1]; }, caller);
            operation();
        }).join();
    };
    call([&] { helper->createDirectoryDated(date); });
    EXPECT_EQ(answers[0], 1);
    server.kill();
    const std::string local = Supervisor::sharedSupervisor().temporaryDirectory() + "/NOTES.idx";
    std::ofstream(local) << "NOTES-000\n";
    call([&] { helper->uploadFile(local, date, std::nullopt); });
    EXPECT_EQ(answers[1], 1);
    EXPECT_TRUE(helper->hasError());
    EXPECT_TRUE(std::filesystem::is_directory(ownCloudDeviceFolder(server) + "/" + sessionFolderName(date)));
}

TEST_F(OwnCloudConnectTest, AStoredRootThatEndsInTheServiceFolderNameIsKeptAndItsBackupsFound) {
    // An earlier version saved roots as typed: one ending in "...Tessaly" is where that server's backups are.
    WebDavTestServer server;
    const std::string device = Supervisor::sharedSupervisor().deviceName();
    const std::string stored = historyFileName(fnd::Date(500000000.0));
    std::filesystem::create_directories(server.documentRoot() + "/MyTessaly/" + device);
    std::ofstream(server.documentRoot() + "/MyTessaly/" + device + "/" + stored) << "history";
    storeOwnCloudServer(server.origin(), WebDavTestServer::kUser, WebDavTestServer::kPassword,
                        "owncloud/remote.php/webdav/MyTessaly ");
    Supervisor::sharedSupervisor().setStorageToOwnCloud();
    auto helper = OwnCloudHelper::createOwnCloudHelper();
    helper->client()->waitForConnection();

    EXPECT_EQ(helper->accountName(), server.origin() + "/owncloud/remote.php/webdav/MyTessaly");
    std::thread([&] { helper->loadMostRecentBackupSession(); }).join();
    EXPECT_THAT(helper->existingFiles().value_or(std::vector<std::string>{}), ::testing::ElementsAre(stored));
    EXPECT_FALSE(std::filesystem::exists(server.documentRoot() + "/MyTessaly/Tessaly"));

    // The server screen saves a root as a folder of its own below what was typed, unless that is "Tessaly" itself.
    const std::pair<std::string, std::string> saved[] = {
        {" /dav/MyTessaly", "/dav/MyTessaly/Tessaly"}, {"dav/Tessaly", "/dav/Tessaly"}, {"", "/Tessaly"}};
    for (const auto& [typed, root] : saved) EXPECT_EQ(ownCloudNormalizedRoot(typed), root) << typed;
    EXPECT_EQ(ownCloudCompletedRoot("/dav/Tessaly/"), "/dav/Tessaly/");
    EXPECT_EQ(ownCloudCompletedRoot("/dav/backups"), "/dav/backups/Tessaly");
}

} // namespace
} // namespace tessaly::testing
