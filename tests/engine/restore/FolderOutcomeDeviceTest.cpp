// A folder whose items can be picked (the ringtones), backed up by its step into the local folder and restored from
// the session as it decodes: an item gone since the scan is not listed by the session, and a chosen item the
// archive does not hold, or an inner archive that lists nothing, is reported by name instead of called back.
#include "engine/appdata/AppDataTestSupport.h"

#include "engine/ArchivableFolderRestoreOperation.h"
#include "model/ArchivableFolder.h"

#include <gmock/gmock.h>

namespace tessaly::backup_testing {
namespace {

constexpr char kRingtones[] = "/var/mobile/Media/iTunes_Control/Ringtones";
constexpr char kRingtonesName[] = "RINGTONES_ITUNES";

class FolderOutcomeTest : public AppDataTest {
protected:
    void SetUp() override {
        AppDataTest::SetUp();
        sh(std::string("echo alpha > ") + kRingtones + "/Alpha.m4r && echo beta > " + kRingtones + "/Beta.m4r");
    }

    // The ringtones as the scan finds them, with the items named chosen.
    static std::shared_ptr<ArchivableFolder> ringtones(const std::vector<std::string>& chosen) {
        auto folder = std::make_shared<ArchivableFolder>(CydiaFileManager::folderCatalogueContext(), kRingtonesName,
                                                         std::nullopt, 26, kRingtones, false, true, false);
        for (const auto& item : folder->contentItems()) {
            item->setSelected(std::find(chosen.begin(), chosen.end(), item->name()) != chosen.end());
        }
        return folder;
    }

    // The session as a restore reads it, with the folder and every item it lists chosen, and `extra` chosen too.
    std::shared_ptr<BackupSession> restoredSession(const std::shared_ptr<BackupSession>& session,
                                                   const std::optional<std::string>& extra = std::nullopt) {
        return restoredSessionOf(session, [&](ArchivableFolder& folder) {
            if (!extra) return;
            auto contents = folder.folderContents().value_or(ArchivableFolder::Contents{});
            ArchivableFolder::createSelectableItemFrom(*extra, std::string(kRingtones) + "/" + *extra, contents.items);
            folder.setFolderContents(contents);
        });
    }

    static std::vector<std::string> itemNames(const BackupSession& session) {
        std::vector<std::string> names;
        for (const auto& folder : session.archivableFolders()) {
            for (const auto& item : folder->contentItems()) names.push_back(item->name());
        }
        return names;
    }

    static std::optional<RestoreReason> reasonOf(const DataRestoreOperation& step, const std::string& item) {
        for (const auto& problem : step.problems()) {
            if (problem.item == item) return problem.reason;
        }
        return std::nullopt;
    }
};

// What went between the scan and the backup, a chosen item or a whole folder, is neither listed by the session nor
// passed over in silence: the run names it for its end alert.
TEST_F(FolderOutcomeTest, AnItemGoneSinceTheScanIsNotListedByTheSessionAndIsNamed) {
    constexpr char kBlacklist[] = "/var/mobile/Library/iBlacklist";
    sh(std::string("mkdir -p ") + kBlacklist + " && echo blocked > " + kBlacklist + "/blocked.txt");
    auto blacklist = std::make_shared<ArchivableFolder>(CydiaFileManager::folderCatalogueContext(), "iBlackList",
                                                        std::nullopt, 17, kBlacklist, false, false, false);
    auto folder = ringtones({"Alpha.m4r", "Beta.m4r"});
    sh(std::string("rm ") + kRingtones + "/Beta.m4r && rm -r " + kBlacklist);

    auto session = backUpFolders({blacklist, folder});

    EXPECT_THAT(itemNames(*session), ::testing::Contains("Alpha.m4r"));
    EXPECT_THAT(itemNames(*session), ::testing::Not(::testing::Contains("Beta.m4r")));
    ASSERT_EQ(session->archivableFolders().size(), 1u);
    using Named = std::pair<std::string, LeftOutItem::Reason>;
    std::vector<Named> leftOut;
    for (const auto& item : folderLeftOut_) leftOut.emplace_back(item.name, item.reason);
    const auto gone = LeftOutItem::Reason::GoneSinceScan;
    EXPECT_THAT(leftOut, ::testing::ElementsAre(Named{"iBlackList", gone}, Named{"Beta.m4r of " + folder->name(), gone}));
}

TEST_F(FolderOutcomeTest, AChosenItemTheArchiveDoesNotHoldIsReportedByName) {
    auto session = backUpFolders({ringtones({"Alpha.m4r"})});
    sh(std::string("rm -f ") + kRingtones + "/Alpha.m4r " + kRingtones + "/Beta.m4r");
    ASSERT_TRUE(restoredSession(session, std::string("Beta.m4r")));

    auto step = std::make_shared<ArchivableFolderRestoreOperation>();
    runStep(step);

    EXPECT_TRUE(fs::exists(std::string(kRingtones) + "/Alpha.m4r"));
    EXPECT_EQ(reasonOf(*step, "Beta.m4r"), RestoreReason::NotInBackup);
    EXPECT_EQ(reasonOf(*step, "Alpha.m4r"), std::nullopt);
    EXPECT_EQ(reasonOf(*step, kRingtonesName), std::nullopt) << "the rest of the folder came back";
}

TEST_F(FolderOutcomeTest, AnInnerArchiveThatListsNothingIsReportedNotCalledBack) {
    auto session = backUpFolders({ringtones({"Alpha.m4r"})});
    // The same archive with an inner tar that lists nothing.
    const std::string stored = sessionFolder(*session) + "/RingtonesiTunes.tbz";
    const std::string inner = linesOf(commandOutput("tar -tjf '" + stored + "'")).front();
    sh("rm -rf /tmp/empty-inner && mkdir -p \"/tmp/empty-inner/$(dirname '" + inner + "')\" && tar -cf '/tmp/empty-inner/" +
       inner + "' -T /dev/null && tar -cjf '" + stored + "' -C /tmp/empty-inner '" + inner + "'");
    sh(std::string("rm -f ") + kRingtones + "/Alpha.m4r");
    ASSERT_TRUE(restoredSession(session));

    auto step = std::make_shared<ArchivableFolderRestoreOperation>();
    runStep(step);

    EXPECT_FALSE(fs::exists(std::string(kRingtones) + "/Alpha.m4r"));
    EXPECT_EQ(reasonOf(*step, kRingtonesName), RestoreReason::NotInBackup);
    EXPECT_EQ(reasonOf(*step, "Alpha.m4r"), RestoreReason::NotInBackup);
}

} // namespace
} // namespace tessaly::backup_testing
