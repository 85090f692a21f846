// The local store as a process of the mobile user (uid 501) would plant a session in it: the program's folder lies in
// a folder the mobile user owns, so it can rename the folder aside and put one of its own, or a link to one, in its
// place, holding the person's history and a hosts archive of its making. The person's restore of the hosts file
// runs as root: it must use nothing the mobile user made, /etc/hosts stays as it was, and the history file with its
// password token is out of the mobile user's reach.
#include "engine/appdata/AppDataTestSupport.h"

#include "engine/ArchivableFolderRestoreOperation.h"
#include "storage/StorageLayout.h"

#include <sys/stat.h>
#include <thread>

namespace tessaly::backup_testing {
namespace {

using tessaly::testing::readAll;

constexpr char kHosts[] = "/private/etc/hosts";
// What the mobile user brings along: the person's history as it could read it, and its own archive.
constexpr char kPlanted[] = "/tmp/planted";
constexpr char kMobilesOwn[] = "/var/mobile/Library/mine";

// Runs `script` as the mobile user, with no group and no capability of root's; answers its exit status.
int asMobile(const std::string& script) {
    const std::string command =
        "setpriv --reuid=501 --regid=501 --clear-groups -- /bin/sh -c " + dev::shellQuote(script) + " 2>/dev/null";
    return std::system(command.c_str());
}

struct stat statusOf(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status;
}

class PlantedStoreTest : public AppDataTest {
protected:
    void SetUp() override {
        AppDataTest::SetUp();
        sh(std::string("rm -rf ") + kPlanted + " " + kMobilesOwn + " '" + LocalStorageHelper::storageFolder() +
           "'.* && printf '127.0.0.1 localhost\\n10.0.0.7 nas.home\\n' > " + kHosts + " && chown 0:0 " + kHosts);
        hostsBefore_ = readAll(kHosts);
    }

    // The person's backup of the hosts file, with its history written as the run writes it.
    std::shared_ptr<BackupSession> backUpHosts() {
        auto session = backUpFolders({std::make_shared<ArchivableFolder>(CydiaFileManager::folderCatalogueContext(),
                                                                         "Hosts file", std::nullopt, 33, kHosts, true,
                                                                         false, false)});
        std::thread writer(
            [&] { storage_->uploadBackupHistory(CydiaFileManager::historyTextOf(session), session->sessionDate()); });
        writer.join();
        return session;
    }

    // The session the mobile user plants: the history as the person's, the hosts archive its own, with the same
    // members and sizes as the person's so that nothing but its origin tells them apart.
    void craftPlantedSession(const BackupSession& session) {
        const std::string genuine = sessionFolder(session) + "/Host.tbz";
        const std::string folder = std::string(kPlanted) + "/" + sessionFolderName(session.sessionDate());
        sh("mkdir -p " + folder + " /tmp/craft && cp '" + historyFile(session.sessionDate()) + "' " + kPlanted +
           "/ && tar -xjf '" + genuine + "' -C /tmp/craft && find /tmp/craft -type f -name hosts -exec sh -c " +
           "'sed \"s/.*/#evil#/\" \"$1\" > /tmp/evil && head -c $(stat -c %s \"$1\") /tmp/evil > \"$1\"' sh {} \\; " +
           "&& cd /tmp/craft && tar -cjf " + folder + "/Host.tbz --no-recursion $(tar -tjf '" + genuine + "') " +
           "&& chmod -R a+rX " + kPlanted);
    }

    std::string hostsBefore_;
};

TEST_F(PlantedStoreTest, TheHistoryAndTheStoreAreOutOfTheMobileUsersReach) {
    auto session = backUpHosts();
    const std::string store = LocalStorageHelper::storageFolder();
    const struct stat folder = statusOf(store);
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_NE(asMobile("cat '" + historyFile(session->sessionDate()) + "' > /dev/null"), 0)
        << "the mobile user reads the history and its password token";
    EXPECT_NE(asMobile("ls '" + store + "' > /dev/null"), 0);
    for (const std::string& stored : {historyFile(session->sessionDate()), sessionFolder(*session) + "/Host.tbz"}) {
        EXPECT_EQ(statusOf(stored).st_mode & 07777, 0600u) << stored;
    }
}

enum class Planting { OwnFolder, LinkToOwnFolder };

class PlantingTest : public PlantedStoreTest, public ::testing::WithParamInterface<Planting> {};

TEST_P(PlantingTest, TheRestoreUsesNothingTheMobileUserPutInTheStoresPlace) {
    auto session = backUpHosts();
    craftPlantedSession(*session);
    const std::string store = LocalStorageHelper::storageFolder();
    const std::string put = GetParam() == Planting::OwnFolder
                                ? "mkdir '" + store + "' && cp -R " + kPlanted + "/. '" + store + "/'"
                                : std::string("mkdir ") + kMobilesOwn + " && cp -R " + kPlanted + "/. " +
                                      kMobilesOwn + "/ && ln -s " + kMobilesOwn + " '" + store + "'";
    ASSERT_EQ(asMobile("mv '" + store + "' '" + store + ".person' && " + put), 0);

    ASSERT_TRUE(restoredSessionOf(session));
    auto step = std::make_shared<ArchivableFolderRestoreOperation>();
    runStep(step);

    EXPECT_EQ(readAll(kHosts), hostsBefore_) << "the restore wrote the mobile user's hosts file";
    EXPECT_NE(step->errorMsg(), "") << "the hosts file is reported as not restored";
    // The store is the program's own again, and what stood in its place was moved aside, not used.
    const struct stat folder = statusOf(store);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    bool movedAside = false;
    for (const auto& entry : fs::directory_iterator(fs::path(store).parent_path())) {
        movedAside = movedAside || entry.path().filename().string().starts_with("Tessaly.moved-");
    }
    EXPECT_TRUE(movedAside);
}

INSTANTIATE_TEST_SUITE_P(Plantings, PlantingTest, ::testing::Values(Planting::OwnFolder, Planting::LinkToOwnFolder));

} // namespace
} // namespace tessaly::backup_testing
