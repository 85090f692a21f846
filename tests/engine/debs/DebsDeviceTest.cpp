// The package-file backup step with the device's real apt-get (downloads from a signed repository on loopback into a
// private cache) into the local folder, and the restore from those files with the real dpkg once the repository is
// gone.
#include "engine/backup/BackupTestSupport.h"
#include "engine/debs/LoopbackRepository.h"

#include "engine/DebsBackupOperation.h"
#include "engine/PackageVersion.h"
#include "engine/PackagesRestoreOperation.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "model/CydiaFile.h"

#include <gmock/gmock.h>

#include <set>

namespace tessaly::backup_testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tessaly::testing::LoopbackRepository;

constexpr char kRepository[] = "/tmp/repo";
constexpr char kAlpha[] = "tessaly-test-alpha";
constexpr char kEpoch[] = "tessaly-test-epoch";
constexpr char kPlus[] = "tessaly-test-plus";
// The repository offers both 1.0 and 1.1 of the first, and only 1.1 of the second.
constexpr char kTwoVersions[] = "tessaly-test-two";
constexpr char kNewer[] = "tessaly-test-newer";

std::shared_ptr<CydiaFile> package(const std::string& id, const std::string& version) {
    auto file = std::make_shared<CydiaFile>(id + "\t" + id + "\t" + version + "\tTest\tTweaks\t");
    file->setBackupSelected(true);
    return file;
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

class DebsTest : public BackupTest {
protected:
    static void SetUpTestSuite() {
        repository_ = new LoopbackRepository(kRepository, {{kAlpha, "1.0"},
                                                            {kEpoch, "1:2.0"},
                                                            {kPlus, "1.0+b1"},
                                                            {kTwoVersions, "1.0", {}, "two-1.0"},
                                                            {kTwoVersions, "1.1", {}, "two-1.1"},
                                                            {kNewer, "1.1"}});
    }
    static void TearDownTestSuite() { delete repository_; }

    void SetUp() override {
        BackupTest::SetUp();
        // The package steps' apt-get runs for real; the data manager's package-cache clean-up does not.
        auto real = std::make_shared<dev::SystemShellRunner>();
        shell_ = std::make_shared<dev::RecordingShellRunner>();
        for (const char* command : {"LC_ALL=C apt-get", "apt-get update", "apt-get -y -m install"}) {
            shell_->onCommandContaining(command, [real](const std::string& line) { return real->run(line); });
        }
        shell_->onCommandContaining("apt-get", [](const std::string&) { return 0; });
        shell_->setFallback(real);
        dev::setCurrentShellRunner(shell_);
        repository_->useAsOnlySource();
        fBackupDebsEnabled = true;
        fRestoreFromDebsEnabled = false;
    }

    void TearDown() override {
        fBackupDebsEnabled = false;
        fRestoreFromDebsEnabled = false;
        manager_->currentPackages().clear();
        manager_->oldPackages().clear();
        BackupTest::TearDown();
    }

    // One backup run of the packages, as the main screen starts it; answers whether it failed.
    bool backupFails(const std::vector<std::shared_ptr<CydiaFile>>& packages) {
        manager_->currentPackages().replace(packages);
        runBackup();
        return !runDone();
    }

    // The step alone on a session whose package text is `rawData`.
    std::shared_ptr<DebsBackupOperation> runStep(const std::string& rawData) {
        auto session = std::make_shared<BackupSession>(fnd::Date(800000000.0));
        session->setRawData(rawData);
        manager_->backupSessions().replace({session});
        manager_->currentPackages().replace({package(kAlpha, "1.0")});
        auto step = std::make_shared<DebsBackupOperation>();
        auto queue = fnd::OperationQueue::create("test.debs.step");
        queue->addOperation(step);
        queue->waitUntilAllOperationsAreFinished();
        return step;
    }

    static LoopbackRepository* repository_;
};

LoopbackRepository* DebsTest::repository_ = nullptr;

TEST_F(DebsTest, StoresThePackageFilesAndRestoresThemWithoutTheRepository) {
    const auto alpha = package(kAlpha, "1.0");
    const auto epoch = package(kEpoch, "1:2.0");
    const auto plus = package(kPlus, "1.0+b1");
    ASSERT_FALSE(backupFails({alpha, epoch, plus}));
    const auto session = manager_->backupSessions().items().back();

    // apt-get's cache names, lower-cased; packages of architecture "all" are kept.
    const std::string debs = sessionFolder(*session) + "/" + archive_layout::kDebs;
    EXPECT_EQ(namesIn(debs), (std::set<std::string>{"tessaly-test-alpha_1.0_all.deb", "tessaly-test-epoch_1%3a2.0_all.deb",
                                                    "tessaly-test-plus_1.0+b1_all.deb"}));
    // Downloaded in C, into the private cache and lists, the id quoted after "--", unforced.
    const std::string temporary = Supervisor::sharedSupervisor().temporaryDirectory();
    const auto downloads = shell_->commandsContaining("apt-get install -dy");
    ASSERT_EQ(downloads.size(), 3u);
    EXPECT_THAT(downloads[0], HasSubstr("LC_ALL=C apt-get install -dy --reinstall -o 'Dir::Cache=" + temporary +
                                        "/debs' -o 'Dir::State=" + temporary + "/debs/state' -- '" + kAlpha + "=1.0' 1>"));
    EXPECT_THAT(downloads[0], HasSubstr("< /dev/null"));
    EXPECT_THAT(downloads[0], Not(HasSubstr("--force-yes")));
    // Nothing of the device's own cache and lists changed, and the private cache is gone with the step.
    EXPECT_TRUE(commandOutput("ls /var/cache/apt/archives /var/lib/apt/lists 2>/dev/null | grep tessaly; "
                              "ls /var/lib/apt/lists 2>/dev/null | grep 127.0.0.1").empty());
    EXPECT_FALSE(fs::exists(temporary + "/debs"));

    // A device without the repository: nothing installed, no source.
    LoopbackRepository::run("rm -f /etc/apt/sources.list.d/*.list");
    for (const auto& saved : {alpha, epoch, plus}) {
        ASSERT_EQ(LoopbackRepository::installedStatus(saved->packageName()), "");
        saved->setRestoreSelected(true);
        saved->setTopLevel(true);
    }
    manager_->setCurrentBackupSession(session);
    manager_->oldPackages().replace({alpha, epoch, plus});
    fRestoreFromDebsEnabled = true;
    fBackupMode = false;
    auto restore = std::make_shared<PackagesRestoreOperation>();
    auto queue = fnd::OperationQueue::create("test.debs.restore");
    queue->addOperation(restore);
    queue->waitUntilAllOperationsAreFinished();

    for (const auto& saved : {alpha, epoch, plus}) {
        EXPECT_EQ(LoopbackRepository::installedStatus(saved->packageName()), "install ok installed")
            << saved->installLog();
        EXPECT_TRUE(fs::exists("/var/mobile/Library/tessaly-test/" + saved->packageName()));
    }
    EXPECT_EQ(shell_->commandsContaining("dpkg -i -- ").size(), 3u);
}

TEST_F(DebsTest, TheSettingOffStoresNothing) {
    fBackupDebsEnabled = false;
    ASSERT_FALSE(backupFails({package(kAlpha, "1.0")}));
    EXPECT_TRUE(shell_->commandsContaining("apt-get install -dy").empty());
    EXPECT_TRUE(storage_->callsStartingWith("uploadFile:DEBS/").empty());
}

TEST_F(DebsTest, RefusesHostileIdsAndReportsWhatWasNotSaved) {
    const std::vector<std::string> hostile = {"x;touch /tmp/owned", "$(touch /tmp/owned)", "-oAPT::Get::Foo=1",
                                              "x' 'y"};
    std::string rawData = "Alpha\t" + std::string(kAlpha) + "\t1.0\tT\tS\t\n";
    for (const auto& id : hostile) rawData += "Hostile\t" + id + "\t1.0\tT\tS\t\n";
    rawData += "Missing\ttessaly-test-missing\t1.0\tT\tS\t\n\n";
    const auto step = runStep(rawData);

    const std::string error = step->errorMsg();
    for (const auto& id : hostile) {
        EXPECT_THAT(error, HasSubstr("<" + id + "> is no valid package name"));
        EXPECT_TRUE(shell_->commandsContaining(id).empty()) << id;
    }
    EXPECT_FALSE(fs::exists("/tmp/owned"));
    // apt-get's own words on the package it could not fetch; the good package is stored all the same.
    EXPECT_THAT(error, HasSubstr("Unable to locate package tessaly-test-missing"));
    EXPECT_EQ(storage_->callsStartingWith("uploadFile:DEBS/"),
              std::vector<std::string>{"tessaly-test-alpha_1.0_all.deb"});
}

TEST_F(DebsTest, AnUploadTheStorageRefusesFailsTheBackup) {
    storage_->refuseUploads = true;
    EXPECT_TRUE(backupFails({package(kAlpha, "1.0")}));
    // A refusal is not sent again.
    EXPECT_EQ(storage_->uploadAttempts.load(), 1);
    EXPECT_EQ(storage_->callsStartingWith("uploadFile:DEBS/"),
              std::vector<std::string>{"tessaly-test-alpha_1.0_all.deb"});
    EXPECT_TRUE(manager_->backupSessions().items().empty());
}

// The reason the user reads: the repositories, not the storage, when apt-get cannot reach them; the package that a
// reachable repository lacks, or whose file it no longer serves, is told apart. apt-get's status is kept for the log
// (it ends with 0 too where it saved nothing: an installed package it cannot download again).
TEST_F(DebsTest, ABackupWhosePackagesCannotBeFetchedSaysWhy) {
    struct Case {
        const char* name;
        const char* source;
        const char* id;
        bool fileGone;
        const char* cause;
        const char* logged;
    };
    const Case cases[] = {
        {"unreachable", "deb [trusted=yes] http://127.0.0.1:9/ ./", kAlpha, false, "BACKUP_REPOSITORIES_UNREACHABLE",
         "> was not saved (apt-get status "},
        {"unknown package", nullptr, "tessaly-test-missing", false, "BACKUP_PACKAGES_NOT_DOWNLOADED",
         "> was not saved (apt-get status 100):\n"},
        {"file gone", nullptr, kAlpha, true, "BACKUP_PACKAGES_NOT_DOWNLOADED", "404  Not Found"},
    };
    const std::string file = std::string(kRepository) + "/" + kAlpha + ".deb";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.source) {
            commandOutput(std::string("echo '") + c.source + "' > /etc/apt/sources.list.d/tessaly-test.list");
        } else {
            repository_->useAsOnlySource();
        }
        if (c.fileGone) fs::rename(file, file + ".away");
        fnd::Clock::shared().advance(10);
        EXPECT_TRUE(backupFails({package(c.id, "1.0")}));
        EXPECT_EQ(runCause(), fnd::localizedString(c.cause));
        EXPECT_TRUE(manager_->backupSessions().items().empty());
        EXPECT_TRUE(storage_->callsStartingWith("uploadFile:DEBS/").empty());
        // The step's error text names the package and keeps apt-get's words for the log.
        const auto step = runStep(std::string("P\t") + c.id + "\t1.0\tT\tS\t\n");
        if (c.fileGone) fs::rename(file + ".away", file);
        EXPECT_THAT(step->errorMsg(), HasSubstr(std::string("<") + c.id + "> was not saved"));
        EXPECT_THAT(step->errorMsg(), HasSubstr(c.logged));
        EXPECT_EQ(step->failureCause(), fnd::localizedString(c.cause));
        manager_->backupSessions().clear();
    }
    repository_->useAsOnlySource();
}

// The restore looks a package's file up by the version the session records: that version is saved, not the
// repository's newest, and a package whose version the repositories no longer offer fails the backup by name.
TEST_F(DebsTest, SavesTheVersionTheDeviceHasAndNamesThePackageWhoseVersionIsGone) {
    LoopbackRepository::buildPackage("/tmp/installed", kNewer, "1.0");
    LoopbackRepository::run("dpkg -i /tmp/installed/tessaly-test-newer.deb > /dev/null");
    ASSERT_EQ(LoopbackRepository::installedStatus(kNewer), "install ok installed");

    ASSERT_FALSE(backupFails({package(kTwoVersions, "1.0")}));
    const auto session = manager_->backupSessions().items().back();
    EXPECT_EQ(namesIn(sessionFolder(*session) + "/" + archive_layout::kDebs),
              std::set<std::string>{"tessaly-test-two_1.0_all.deb"});
    EXPECT_THAT(shell_->commandsContaining("apt-get install -dy").back(), HasSubstr("-- 'tessaly-test-two=1.0' 1>"));
    manager_->backupSessions().clear();

    shell_->clear();
    EXPECT_TRUE(backupFails({package(kAlpha, "1.0"), package(kNewer, "1.0")}));
    EXPECT_EQ(runCause(), fnd::localizedFormat("BACKUP_PACKAGE_VERSIONS_GONE", "tessaly-test-newer 1.0"));
    EXPECT_TRUE(manager_->backupSessions().items().empty());
    EXPECT_THAT(storage_->callsStartingWith("uploadFile:DEBS/"), Not(::testing::Contains(HasSubstr(kNewer))));

    const auto step = runStep(std::string("N\t") + kNewer + "\t1.0\tT\tS\t\n");
    EXPECT_THAT(step->errorMsg(), HasSubstr(std::string("<") + kNewer + "> was not saved: its repositories no longer "
                                                                        "offer version 1.0"));
    // A version dpkg would refuse never reaches apt-get.
    const auto hostile = runStep(std::string("A\t") + kAlpha + "\t1.0' -o 'APT::Foo=1\tT\tS\t\n");
    EXPECT_THAT(hostile->errorMsg(), HasSubstr("is no valid package version"));
    EXPECT_TRUE(shell_->commandsContaining("APT::Foo").empty());
    LoopbackRepository::run("dpkg --purge tessaly-test-newer > /dev/null");
}

TEST(PackageVersions, FollowDpkgsRules) {
    for (const char* valid : {"1.0", "1:2.0", "1.0-1", "1.0+b1", "2.0~rc1", "1:2.0-3ubuntu1", "0.9.8-1-2"}) {
        EXPECT_TRUE(isValidPackageVersion(valid)) << valid;
    }
    for (const char* invalid : {"", "a1.0", ":1.0", "x:1.0", "1.0-", "1.0 1", "1.0'", "1.0-1:2", "1.0;x", "-1"}) {
        EXPECT_FALSE(isValidPackageVersion(invalid)) << invalid;
    }
    const struct {
        const char* older;
        const char* newer;
    } ordered[] = {{"1.0", "1.1"}, {"1.0~rc1", "1.0"}, {"1.9", "1.10"}, {"1.0", "1.0-1"}, {"2.0", "1:1.0"},
                   {"1.0a", "1.0b"}, {"1.0", "1.0a"}, {"1.0-1", "1.0-1+b1"}, {"1.0+b1", "1.0.1"}};
    for (const auto& pair : ordered) {
        EXPECT_LT(comparePackageVersions(pair.older, pair.newer), 0) << pair.older << " < " << pair.newer;
        EXPECT_GT(comparePackageVersions(pair.newer, pair.older), 0) << pair.newer << " > " << pair.older;
    }
    EXPECT_EQ(comparePackageVersions("0:1.0-1", "1.0-1"), 0);
    EXPECT_EQ(comparePackageVersions("1.01", "1.1"), 0);
}

TEST(DebsNames, CacheAndStoredNamesMatchWhatTheRestoreLooksFor) {
    // apt-get's cache name escapes the epoch colon; the stored form lower-cases it and keeps the "+".
    EXPECT_EQ(DebsBackupOperation::cacheFileName("Foo.Bar", "1:2.0+B1", "iphoneos-arm"),
              "Foo.Bar_1%3a2.0+B1_iphoneos-arm.deb");
    EXPECT_EQ(DebsBackupOperation::storedFileName("Foo.Bar_1%3a2.0+B1_iphoneos-arm.deb"),
              "foo.bar_1%3a2.0+b1_iphoneos-arm.deb");
    EXPECT_EQ(PackagesRestoreOperation::debFileNames(CydiaFile("N\tFoo.Bar\t1:2.0+B1\tM\tS\t"), "iphoneos-arm"),
              (std::vector<std::string>{"foo.bar_1%3a2.0%2bb1_iphoneos-arm.deb", "foo.bar_1%3a2.0+b1_iphoneos-arm.deb",
                                        "foo.bar_1%3a2.0%2bb1_all.deb", "foo.bar_1%3a2.0+b1_all.deb"}));
    EXPECT_TRUE(DebsBackupOperation::isKeptPackageFile("a_1_all.deb", "iphoneos-arm"));
    EXPECT_TRUE(DebsBackupOperation::isKeptPackageFile("a_1_iphoneos-arm.deb", "iphoneos-arm"));
    EXPECT_FALSE(DebsBackupOperation::isKeptPackageFile("a_1_amd64.deb", "iphoneos-arm"));
    EXPECT_FALSE(DebsBackupOperation::isKeptPackageFile("lock", "iphoneos-arm"));
}

} // namespace
} // namespace tessaly::backup_testing
