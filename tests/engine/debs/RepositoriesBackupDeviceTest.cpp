// The repositories a backup keeps, over several backups of one run of the program: each backup made current marks
// its repositories for a restore, which must leave the device's own repositories chosen for the next backup.
#include "engine/backup/BackupTestSupport.h"

#include "model/CydiaFile.h"
#include "model/RepositorySource.h"

#include <gmock/gmock.h>

namespace tessaly::backup_testing {
namespace {

class RepositoriesBackupTest : public BackupTest {
protected:
    void TearDown() override {
        manager_->currentPackages().clear();
        manager_->currentUserRepoSources().clear();
        manager_->oldPackages().clear();
        BackupTest::TearDown();
    }
};

TEST_F(RepositoriesBackupTest, EveryBackupOfTheRunStoresTheDevicesRepositories) {
    const auto onDevice = RepositorySource::userSourcesFromSettingsFile().value_or(
        std::vector<std::shared_ptr<RepositorySource>>{});
    ASSERT_GE(onDevice.size(), 2u);
    manager_->currentUserRepoSources().replace(onDevice);
    auto package = std::make_shared<CydiaFile>("Alpha\ttessaly-test-alpha\t1.0\tTest\tTweaks\t");
    package->setBackupSelected(true);
    manager_->currentPackages().replace({package});

    std::vector<std::string> links;
    for (const auto& source : onDevice) links.push_back(source->link());
    for (int backup = 1; backup <= 3; ++backup) {
        SCOPED_TRACE(backup);
        fnd::Clock::shared().advance(60);
        const auto session = runBackup();
        ASSERT_TRUE(session && runDone());
        std::vector<std::string> stored;
        for (const auto& source : session->repositorySources()) stored.push_back(source->link());
        EXPECT_THAT(stored, ::testing::UnorderedElementsAreArray(links));
        // Made current, the session offers for a restore none of what the device has; the device's stay chosen.
        EXPECT_EQ(manager_->currentBackupSession(), session);
        for (const auto& source : session->repositorySources()) EXPECT_FALSE(source->isSelected()) << source->link();
        for (const auto& source : manager_->currentUserRepoSources().items()) {
            EXPECT_TRUE(source->isSelected()) << source->link();
        }
    }
    EXPECT_EQ(manager_->backupSessions().size(), 3u);
}

} // namespace
} // namespace tessaly::backup_testing
