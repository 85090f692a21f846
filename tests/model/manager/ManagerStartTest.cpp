// What the data manager takes from the start-up and gives to the usage hook: the reusable backup password, which
// start-up has stored before the mirrors are filled, and the usage event of each folder a new session carries.
#include "ManagerTestSupport.h"

#include "model/ArchivableFolder.h"

#include "core/PreferenceKeys.h"
#include "fnd/settings/Keychain.h"

#include <tuple>

namespace tessaly {
namespace {

using manager_testing::ManagerTest;

class ManagerStartTest : public ManagerTest {
protected:
    void TearDown() override {
        fnd::Keychain::shared().remove(kBackupEncryptionKeyItem);
        Supervisor::sharedSupervisor().setTrackActionObserverForTesting({});
        ArchivableFolder::clearCatalogue();
        fAutoScanOtherOptionsEnabled = false;
        ManagerTest::TearDown();
    }
};

TEST_F(ManagerStartTest, TheReusablePasswordIsThereFromTheStartWhateverTheMirrorsSayYet) {
    fnd::Keychain::shared().write(kBackupEncryptionKeyItem, fnd::Value("correct horse battery staple"));
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    for (const bool reused : {true, false}) {
        SCOPED_TRACE(reused);
        supervisor.lowLevelStorePreferencesData(fnd::Value(reused), kUseSameEncryptionKeyEnabled);
        fUseSameEncryptionKeyEnabled = false; // start-up fills the mirrors after it has made the data manager
        const auto made = CydiaFileManager::create();
        EXPECT_EQ(made->encryptionKey(),
                  reused ? std::optional<std::string>("correct horse battery staple") : std::nullopt);
    }
}

TEST_F(ManagerStartTest, ANewSessionSendsTheUsageEventOfEachFolderItCarries) {
    fBackupMode = true;
    fAutoScanOtherOptionsEnabled = true;
    Supervisor::sharedSupervisor().setStorageToLocal();
    ArchivableFolder::resetFolder(CydiaFileManager::folderCatalogueContext());
    const auto catalogue = ArchivableFolder::folders();
    ASSERT_TRUE(catalogue);
    for (const auto& folder : *catalogue) {
        if (folder->name() == "biteSMS") folder->setSelected(true); // a folder taken whole, whatever it holds
    }
    std::vector<std::tuple<std::string, std::string, int64_t>> sent;
    Supervisor::sharedSupervisor().setTrackActionObserverForTesting(
        [&](const std::string& action, const std::string& label, int64_t value) {
            sent.emplace_back(action, label, value);
        });
    const auto session = manager_->createBackupSession(true);
    ASSERT_TRUE(session);
    std::vector<std::tuple<std::string, std::string, int64_t>> expected;
    for (const auto& folder : session->archivableFolders()) {
        if (const auto event = folder->trackIt()) expected.emplace_back(event->action, event->label, event->value);
    }
    ASSERT_FALSE(expected.empty()) << "the session carries the chosen folder";
    EXPECT_EQ(sent, expected);
}

} // namespace
} // namespace tessaly
