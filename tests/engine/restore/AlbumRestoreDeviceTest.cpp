// The albums of a restored photo archive, on the device template's library ("Sintra": IMG_0001, IMG_0002): a
// session whose archive holds each photo once gets its albums back from the file names it records; a session of an
// earlier version, whose archive carries the exported album folders under another device's temporary folder, still
// brings them back; a session whose photo archive is gone reports its chosen albums as not restored.
#include "RestoreTestSupport.h"

#include "engine/IndexedDataRestoreOperation.h"
#include "engine/RestoreOperation.h"
#include "engine/RestoreOperationReport.h"
#include "engine/PhotoVideoAlbum.h"
#include "engine/PhotoVideoManager.h"
#include "platform/photos/PhotoTestSupport.h"
#include "ui/selection/RestoreLogViewController.h"

namespace tessaly::testing {
namespace {

// The file names of the assets of the library's album of that name; none when there is no such album.
std::optional<std::vector<std::string>> albumFiles(const std::string& name) {
    photos::AssetsLibrary library;
    for (const auto& group : photos::testing::listGroups(library).groups) {
        if (group->name() == name) {
            auto files = photos::testing::fileNamesOf(*group);
            std::sort(files.begin(), files.end());
            return files;
        }
    }
    return std::nullopt;
}

std::shared_ptr<BackupSessionAlbum> albumNaming(const std::string& name, std::vector<std::string> photos) {
    auto album = std::make_shared<PhotoVideoAlbum>(name);
    PhotoVideoAlbum::Entries entries(photos.begin(), photos.end());
    album->setPhotos(std::move(entries));
    return album;
}

class AlbumRestoreTest : public RestoreTest {
protected:
    void SetUp() override {
        RestoreTest::SetUp();
        photos::testing::ensureDevicePhotoLibrary();
    }

    // A session with Photos chosen and `albums`, whose PHOTOS archive holds the camera folders and the album list
    // as they are now, and the `extra` members laid out below /tmp/legacy.
    void storePhotos(const std::vector<std::shared_ptr<BackupSessionAlbum>>& albums, const std::string& extra = {}) {
        auto session = makeCurrentSession();
        session->setPhotoVideoAlbums(albums);
        session->setHasPhotosData(true);
        std::string command = "tar -cf /tmp/photos.tar -C / var/mobile/Media/DCIM var/mobile/Media/PhotoData";
        if (!extra.empty()) command += " && tar -rf /tmp/photos.tar -C /tmp/legacy " + extra;
        sh(command);
        storeArchive(*session, "PHOTOS", "/tmp/photos.tar", 1 << 20);
    }
};

TEST_F(AlbumRestoreTest, AnAlbumComesBackFromTheNamesTheSessionRecords) {
    ASSERT_FALSE(albumFiles("Lisbon"));
    storePhotos({albumNaming("Lisbon", {"IMG_0002.JPG", "IMG_0003.JPG"}), albumNaming("Sintra", {"IMG_0001.JPG"})});

    auto step = std::make_shared<IndexedDataRestoreOperation>();
    runOffMainThread(step);

    EXPECT_EQ(step->errorMsg(), "");
    EXPECT_EQ(albumFiles("Lisbon"), (std::vector<std::string>{"IMG_0002.JPG", "IMG_0003.JPG"}));
    // An album the library holds keeps what it had; nothing is saved a second time.
    EXPECT_EQ(albumFiles("Sintra"), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"}));
    EXPECT_EQ(albumFiles("Camera Roll")->size(), 4u);
}

TEST_F(AlbumRestoreTest, ASessionWithExportedAlbumFoldersOfAnotherDeviceStillRestoresThem) {
    ASSERT_FALSE(albumFiles("Porto"));
    // Where the backing-up device kept its temporary folder, which this one does not have.
    sh("rm -rf /tmp/legacy && mkdir -p '/tmp/legacy/private/var/tmp/com.ondrevo.tessaly.0/Photos/Porto' && "
       "cp /var/mobile/Media/DCIM/100APPLE/IMG_0003.JPG '/tmp/legacy/private/var/tmp/com.ondrevo.tessaly.0/Photos/Porto/'");
    storePhotos({albumNaming("Porto", {"IMG_0003.JPG"})}, "private/var/tmp/com.ondrevo.tessaly.0/Photos");

    auto step = std::make_shared<IndexedDataRestoreOperation>();
    runOffMainThread(step);

    EXPECT_EQ(step->errorMsg(), "");
    EXPECT_EQ(albumFiles("Porto"), (std::vector<std::string>{"IMG_0003.JPG"}));
    EXPECT_EQ(albumFiles("Camera Roll")->size(), 4u) << "the exported copy is not saved a second time";
    EXPECT_FALSE(fs::exists("/private/var/tmp/com.ondrevo.tessaly.0/Photos"));
}

TEST_F(AlbumRestoreTest, TheAlbumsOfAPhotosKindThatFailedAreReportedAndNotListedAsRestored) {
    // The run's own clean-up and update must not reach the network.
    sh("rm -f /etc/apt/sources.list.d/*.list");
    auto lisbon = albumNaming("Lisbon", {"IMG_0002.JPG"});
    auto sintra = albumNaming("Sintra", {"IMG_0001.JPG"});
    auto porto = albumNaming("Porto", {"IMG_0003.JPG"});
    lisbon->setPhotoSelected(true);
    sintra->setPhotoSelected(true);
    storePhotos({lisbon, sintra, porto});
    auto session = CydiaFileManager::sharedCydiaFileManager()->currentBackupSession();
    // The storage lost the kind's parts.
    fs::remove_all(sessionFolder(*session) / "PHOTOS");

    const auto run = runRestore();

    const auto report = lastReport();
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->isComplete());
    std::vector<std::pair<std::string, RestoreReason>> problems;
    for (const auto& problem : report->problems) problems.emplace_back(problem.item, problem.reason);
    // The chosen albums, with the kind's reason; the album not chosen is not the restore's to report.
    EXPECT_THAT(problems, ::testing::UnorderedElementsAre(
                              std::pair<std::string, RestoreReason>{stockAppName(StockAppKind::Photos),
                                                                    RestoreReason::NotFetched},
                              std::pair<std::string, RestoreReason>{"Lisbon", RestoreReason::NotFetched},
                              std::pair<std::string, RestoreReason>{"Sintra", RestoreReason::NotFetched}));
    EXPECT_THAT(report->problemLines(), ::testing::HasSubstr("Lisbon: "));
    // The restore log lists them among what did not come back, and not among what did.
    const auto log = std::make_shared<RestoreLogViewController>(report);
    std::vector<std::string> notRestored;
    for (const auto& problem : log->problemList()) notRestored.push_back(problem.item);
    EXPECT_THAT(notRestored, ::testing::IsSupersetOf({"Lisbon", "Sintra"}));
    for (const auto& item : log->restoredList()) {
        EXPECT_NE(item.kind, RestoreItemKind::Album) << item.name;
    }
}

} // namespace
} // namespace tessaly::testing
