// The photo library on a media folder of the test's own: groups and their closing report, access refused, saving
// into the saved photos, albums, reads at an offset, and stores that were tampered with.
#include "platform/photos/PhotoTestSupport.h"

#include "fnd/values/PropertyList.h"

#include <gmock/gmock.h>
#include <sqlite3.h>

namespace photos::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the photo library on a temporary media folder with a database as its store, and checks
// both its answers and the files it leaves. The first permitted listing creates the store and
// takes in the media already in the camera folder; files added later stay unlisted, so the tests
// place theirs with that order in mind. The library answers through callbacks away from the main
// thread, and helpers such as this one wait for them and return plain values. Other tests prepare
// the access file, the counter file or the store by hand before calling the library.
std::shared_ptr<Asset> assetForURL(AssetsLibrary& library, const std::string& url) {
    // The callbacks share ownership of the promise, so an answer that comes after the timeout
    // still has a valid place to go.
    auto promise = std::make_shared<std::promise<std::shared_ptr<Asset>>>();
    library.assetForURL(
        url, [promise](const std::shared_ptr<Asset>& asset) { promise->set_value(asset); },
        [promise](const Error&) { promise->set_value(nullptr); });
    auto future = promise->get_future();
    // A timeout, a reported failure and an unknown address all come out as a null asset.
    if (future.wait_for(kAnswerTimeout) != std::future_status::ready) return nullptr;
    return future.get();
}

// Changes the store behind the library's back, to plant rows that its own calls would not write.
// The tables must exist already, because sqlite3_open would otherwise create an empty database.
void runSQL(const fs::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    // SQLite allocated the message, so SQLite must free it; a null pointer is fine here.
    sqlite3_free(message);
    sqlite3_close(db);
}

class PhotoLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lengths differ, so a size or content taken from the wrong file is noticed.
        photo1_ = mediaBytes(AssetType::Photo, 5000, 1);
        photo2_ = mediaBytes(AssetType::Photo, 7000, 2);
        video_ = mediaBytes(AssetType::Video, 30000, 3);
        test_.addCameraFile("IMG_0001.JPG", photo1_);
        test_.addCameraFile("IMG_0002.JPG", photo2_);
        test_.addCameraFile("IMG_0003.MOV", video_);
        // Lies among the media but is none, so the listings below must hold three files and not
        // four.
        test_.addCameraFile("notes.txt", "not a medium");
    }

    fs::path storePath() const { return test_.mediaFolder() / kStoreFile; }

    TestLibrary test_;
    std::string photo1_, photo2_, video_;
};

TEST_F(PhotoLibraryTest, ListsEveryGroupOnceThenClosesWithOneEmptyReportOffTheMainThread) {
    ASSERT_TRUE(createAlbum(test_.library(), "Sintra").group);
    ASSERT_TRUE(createAlbum(test_.library(), "Empty").group);

    const GroupListing all = listGroups(test_.library());
    EXPECT_FALSE(all.failure);
    EXPECT_EQ(all.closingReports, 1);
    EXPECT_FALSE(all.answeredOnMainThread);
    // The saved photos come first, then the albums in the order they were created, not by name.
    EXPECT_THAT(all.names(), ElementsAre(kSavedPhotosName, "Sintra", "Empty"));

    EXPECT_THAT(listGroups(test_.library(), group_type::kAlbum).names(), ElementsAre("Sintra", "Empty"));
    EXPECT_THAT(listGroups(test_.library(), group_type::kSavedPhotos).names(), ElementsAre(kSavedPhotosName));
    // A group type with nothing in it is no failure: the listing is empty and still ends with its
    // one closing report.
    const GroupListing none = listGroups(test_.library(), group_type::kFaces);
    EXPECT_THAT(none.names(), IsEmpty());
    EXPECT_EQ(none.closingReports, 1);
}

TEST_F(PhotoLibraryTest, AFreshStoreTakesTheCameraFolderIntoTheSavedPhotos) {
    // This first listing is what creates the store and fills it from the camera folder.
    const auto roll = listGroups(test_.library()).named(kSavedPhotosName);
    ASSERT_TRUE(roll);
    EXPECT_FALSE(roll->isEditable());
    EXPECT_TRUE(fs::exists(storePath()));
    EXPECT_THAT(fileNamesOf(*roll), ElementsAre("IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.MOV"));

    roll->setAssetsFilter(AssetsFilter::AllPhotos);
    EXPECT_THAT(fileNamesOf(*roll), ElementsAre("IMG_0001.JPG", "IMG_0002.JPG"));
    roll->setAssetsFilter(AssetsFilter::AllVideos);
    EXPECT_EQ(roll->numberOfAssets(), 1u);
    const auto video = assetsOf(*roll).at(0);
    EXPECT_EQ(video->type(), AssetType::Video);
    EXPECT_EQ(video->defaultRepresentation()->size(), static_cast<int64_t>(video_.size()));
    // The poster is the last photo, not the newer movie, even while the group is filtered to
    // videos.
    EXPECT_EQ(roll->posterImageFile(), (test_.mediaFolder() / "DCIM/100APPLE/IMG_0002.JPG").string());
}

struct AccessCase {
    const char* setting;  // the file's text
    // The error code that each call must report under this setting.
    int64_t code;
    // GoogleTest prints the parameter when a case fails; without this operator it would show the
    // bytes of the struct.
    friend std::ostream& operator<<(std::ostream& out, const AccessCase& c) { return out << c.setting; }
};

class PhotoLibraryAccessTest : public PhotoLibraryTest, public ::testing::WithParamInterface<AccessCase> {};

TEST_P(PhotoLibraryAccessTest, RefusedAccessFailsEveryCallWithThePlatformsCode) {
    // Written before the first call to the library, so a store found later could only have come
    // from a refused call.
    writeFile(test_.accessFile(), GetParam().setting);

    const GroupListing listing = listGroups(test_.library());
    ASSERT_TRUE(listing.failure);
    EXPECT_EQ(listing.failure->code, GetParam().code);
    EXPECT_EQ(listing.failure->domain, kErrorDomain);
    EXPECT_THAT(listing.groups, IsEmpty());
    // A failure takes the place of the closing report; a caller gets one or the other.
    EXPECT_EQ(listing.closingReports, 0);
    EXPECT_FALSE(listing.answeredOnMainThread);

    const WriteResult write = waitForWrite(
        [&](auto completion) { test_.library().writeImageDataToSavedPhotosAlbum(photo1_, completion); });
    ASSERT_TRUE(write.error);
    EXPECT_EQ(write.error->code, GetParam().code);
    EXPECT_FALSE(write.url);

    const GroupAnswer album = createAlbum(test_.library(), "Sintra");
    ASSERT_TRUE(album.failure);
    EXPECT_EQ(album.failure->code, GetParam().code);

    // Access is decided before the store is opened or created.
    EXPECT_FALSE(fs::exists(storePath())) << "a refused library is not touched";
    // Number 4 would be the next free name after the three camera files.
    EXPECT_FALSE(fs::exists(test_.mediaFolder() / "DCIM/100APPLE/IMG_0004.JPG"));
}

// Only a clear answer lets access in: an unknown word and a file that cannot be parsed both count
// as denied, and restricted has a code of its own.
INSTANTIATE_TEST_SUITE_P(
    Settings, PhotoLibraryAccessTest,
    ::testing::Values(
        AccessCase{R"(<plist version="1.0"><dict><key>Access</key><string>denied</string></dict></plist>)", -3311},
        AccessCase{R"(<plist version="1.0"><dict><key>Access</key><string>restricted</string></dict></plist>)", -3312},
        AccessCase{R"(<plist version="1.0"><dict><key>Access</key><string>maybe</string></dict></plist>)", -3311},
        AccessCase{"not a property list", -3311}));

TEST_F(PhotoLibraryTest, AllowedAccessInTheFileLetsTheLibraryWork) {
    writeFile(test_.accessFile(), R"(<plist version="1.0"><dict><key>Access</key><string>allowed</string></dict></plist>)");
    EXPECT_EQ(test_.library().authorizationStatus(), AuthorizationStatus::Authorized);
    EXPECT_FALSE(listGroups(test_.library()).failure);
}

TEST_F(PhotoLibraryTest, SavesIntoTheSavedPhotosUnderTheNextFreeCameraName) {
    // The counter says 4 although the files end at 3, so the first save must take 5: the counter
    // is respected, not just the files found.
    fs::create_directories((test_.mediaFolder() / kCameraCountersFile).parent_path());
    fnd::writePropertyListFile((test_.mediaFolder() / kCameraCountersFile).string(),
                               fnd::Value::dictionary({{"LastFileNumber", 4}, {"LastDirectoryNumber", 100}}),
                               fnd::PlistFormat::Binary);
    // Creates the store now, so that the file added next is not taken in with the others.
    ASSERT_FALSE(listGroups(test_.library()).failure);
    // Left by someone else, unlisted, under the number that comes second: the number is skipped.
    test_.addCameraFile("IMG_0006.JPG", "someone else's file");
    const std::string image = mediaBytes(AssetType::Photo, 12345, 7);

    const WriteResult first = waitForWrite(
        [&](auto completion) { test_.library().writeImageDataToSavedPhotosAlbum(image, completion); });
    ASSERT_FALSE(first.error) << first.error->description();
    ASSERT_TRUE(first.url);
    EXPECT_FALSE(first.answeredOnMainThread);
    EXPECT_TRUE(fileContents(test_.mediaFolder() / "DCIM/100APPLE/IMG_0005.JPG") == image);

    // The address from the completion must lead back to the saved asset.
    const auto saved = assetForURL(test_.library(), *first.url);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->type(), AssetType::Photo);
    EXPECT_EQ(saved->defaultRepresentation()->filename(), "IMG_0005.JPG");

    // The movie lies outside the media folder, so saving it has to bring its bytes into the camera
    // folder.
    const fs::path movie = test_.mediaFolder().parent_path() / "clip.mov";
    writeFile(movie, video_);
    const WriteResult second = waitForWrite(
        [&](auto completion) { test_.library().writeVideoAtPathToSavedPhotosAlbum(movie.string(), completion); });
    ASSERT_FALSE(second.error) << second.error->description();
    // Number 6 is taken by a .JPG, yet the movie skips it too: a number counts as used whatever
    // the extension.
    EXPECT_TRUE(fileContents(test_.mediaFolder() / "DCIM/100APPLE/IMG_0007.MOV") == video_);
    EXPECT_EQ(fileContents(test_.mediaFolder() / "DCIM/100APPLE/IMG_0006.JPG"), "someone else's file");
    // The counter moves to the number really used, 7, and not just one on from 5.
    EXPECT_EQ(fnd::readPropertyListFile((test_.mediaFolder() / kCameraCountersFile).string())["LastFileNumber"]
                  .asInteger(),
              7);

    const auto roll = listGroups(test_.library()).named(kSavedPhotosName);
    // The file with number 6 is still missing here, as it was neither saved by the library nor
    // there when the store was made.
    EXPECT_THAT(fileNamesOf(*roll),
                ElementsAre("IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.MOV", "IMG_0005.JPG", "IMG_0007.MOV"));
}

TEST_F(PhotoLibraryTest, RefusesToSaveWhatIsNoImageOrNoMovie) {
    const WriteResult image = waitForWrite(
        [&](auto completion) { test_.library().writeImageDataToSavedPhotosAlbum("plain text", completion); });
    ASSERT_TRUE(image.error);
    EXPECT_EQ(image.error->code, error_code::kWriteInvalidData);

    const fs::path text = test_.mediaFolder().parent_path() / "clip.mov";
    // The name fits a movie but the content does not; the content decides.
    writeFile(text, "plain text, long enough to have a head");
    EXPECT_FALSE(test_.library().videoAtPathIsCompatibleWithSavedPhotosAlbum(text.string()));
    const WriteResult movie = waitForWrite(
        [&](auto completion) { test_.library().writeVideoAtPathToSavedPhotosAlbum(text.string(), completion); });
    ASSERT_TRUE(movie.error);
    EXPECT_EQ(movie.error->code, error_code::kWriteIncompatibleData);

    const WriteResult missing = waitForWrite([&](auto completion) {
        test_.library().writeVideoAtPathToSavedPhotosAlbum((test_.mediaFolder() / "gone.mov").string(), completion);
    });
    ASSERT_TRUE(missing.error);
    // A movie that does not exist is invalid data, while one that exists with the wrong content is
    // incompatible data.
    EXPECT_EQ(missing.error->code, error_code::kWriteInvalidData);

    // None of the refused saves may leave an asset behind.
    EXPECT_EQ(listGroups(test_.library()).named(kSavedPhotosName)->numberOfAssets(), 3u);
}

TEST_F(PhotoLibraryTest, AlbumsTakeAssetsInOrderOnceAndOnlyWhenEditable) {
    const auto album = createAlbum(test_.library(), "Market day").group;
    ASSERT_TRUE(album);
    EXPECT_TRUE(album->isEditable());
    EXPECT_FALSE(createAlbum(test_.library(), "Market day").group) << "a second album of the same name";
    EXPECT_TRUE(createAlbum(test_.library(), "").failure);

    const auto roll = listGroups(test_.library()).named(kSavedPhotosName);
    const auto assets = assetsOf(*roll);
    ASSERT_EQ(assets.size(), 3u);
    EXPECT_TRUE(album->addAsset(*assets[2]));
    EXPECT_TRUE(album->addAsset(*assets[0]));
    // Adding an asset again succeeds but changes nothing: adding the third, the first and the
    // third once more leaves IMG_0003.MOV and then IMG_0001.JPG.
    EXPECT_TRUE(album->addAsset(*assets[2]));
    EXPECT_FALSE(roll->addAsset(*assets[1])) << "the saved photos are not editable";

    // The other library holds a file with the same name and bytes, so the refusal must rest on
    // which library the asset belongs to.
    TestLibrary other;
    other.addCameraFile("IMG_0001.JPG", photo1_);
    const auto foreign = assetsOf(*listGroups(other.library()).named(kSavedPhotosName));
    ASSERT_EQ(foreign.size(), 1u);
    EXPECT_FALSE(album->addAsset(*foreign[0])) << "an asset of another library";

    // Listing afresh shows that the order was stored, not just kept in the album object.
    EXPECT_THAT(fileNamesOf(*listGroups(test_.library()).named("Market day")),
                ElementsAre("IMG_0003.MOV", "IMG_0001.JPG"));
}

TEST_F(PhotoLibraryTest, ReadsAtAnOffsetAndReportsFailedReads) {
    auto reader = std::make_shared<ScriptedReader>();
    TestLibrary scripted(reader);
    scripted.addCameraFile("IMG_0001.JPG", photo1_);
    const auto representation =
        assetsOf(*listGroups(scripted.library()).named(kSavedPhotosName)).at(0)->defaultRepresentation();
    ASSERT_TRUE(representation);
    ASSERT_EQ(representation->size(), 5000);

    std::vector<uint8_t> buffer(1000);
    Error error;
    // From offset 4500 only 500 of the 5000 bytes are left, so the count is smaller than the
    // buffer of 1000.
    EXPECT_EQ(representation->getBytes(buffer, 4500, &error), 500u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 500), photo1_.substr(4500));

    // The reader now hands out at most 300 bytes a call. getBytes does not loop to fill the
    // buffer, so a caller must go on from the returned count.
    reader->maxChunk = 300;
    EXPECT_EQ(representation->getBytes(buffer, 100, &error), 300u) << "a short read passes through";
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 300), photo1_.substr(100, 300));

    EXPECT_EQ(representation->getBytes(buffer, 5000, &error), 0u) << "the end";
    // One past the end also returns 0, so the count alone does not tell it from the end; the error
    // does.
    EXPECT_EQ(representation->getBytes(buffer, 5001, &error), 0u);
    EXPECT_EQ(error.code, error_code::kDataUnavailable);

    // The script names calls by number, so one more than the count so far makes the very next read
    // fail.
    reader->failingCalls = {reader->calls() + 1};
    // The error still holds the same code from the read at 5001; without a fresh one the check
    // below would pass on the leftover.
    error = Error();
    EXPECT_EQ(representation->getBytes(buffer, 0, &error), 0u);
    EXPECT_EQ(error.code, error_code::kDataUnavailable);

    // The asset stays listed because its row is still in the store; only its representation is
    // gone.
    fs::remove(scripted.mediaFolder() / "DCIM/100APPLE/IMG_0001.JPG");
    EXPECT_FALSE(assetsOf(*listGroups(scripted.library()).named(kSavedPhotosName)).at(0)->defaultRepresentation())
        << "an asset whose file is gone has no representation";
}

TEST_F(PhotoLibraryTest, AssetRowsThatPointOutsideTheMediaFolderAreNotReported) {
    // Creating the album also makes the store, whose tables the SQL below needs.
    ASSERT_TRUE(createAlbum(test_.library(), "Sintra").group);
    // A real photo outside the media folder: if row A is left out, it is for its path and not for
    // a missing or unreadable file.
    writeFile(test_.mediaFolder().parent_path() / "secret.JPG", photo1_);
    // Row A climbs out of the media folder, B is an absolute path, C has a dot as a component and
    // D has a kind unlike the photos and movies. A is also put into the album, so that the album's
    // own listing is tested.
    runSQL(storePath(), "INSERT INTO asset (uuid, kind, path, added) VALUES ('A', 0, '../secret.JPG', 0),"
                        " ('B', 0, '/etc/passwd', 0), ('C', 0, 'DCIM/./IMG_0001.JPG', 0), ('D', 7, 'DCIM/x.JPG', 0);"
                        "INSERT INTO album_asset SELECT album.id, asset.id, 1 FROM album, asset"
                        " WHERE album.name = 'Sintra' AND asset.uuid = 'A';");

    const GroupListing listing = listGroups(test_.library());
    EXPECT_THAT(fileNamesOf(*listing.named(kSavedPhotosName)),
                ElementsAre("IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.MOV"));
    EXPECT_EQ(listing.named("Sintra")->numberOfAssets(), 0u);
}

TEST_F(PhotoLibraryTest, AStoreThatIsNoDatabaseFailsTheEnumerationAndIsKept) {
    writeFile(storePath(), "this is not a database, but it is someone's file");
    const GroupListing listing = listGroups(test_.library());
    ASSERT_TRUE(listing.failure);
    EXPECT_EQ(listing.failure->code, error_code::kDataUnavailable);
    // The library must not put a new store in place of a file it cannot read.
    EXPECT_EQ(fileContents(storePath()), "this is not a database, but it is someone's file");
}

TEST_F(PhotoLibraryTest, ConcurrentEnumerationReportsEveryAssetOnceAndClosesLast) {
    for (int i = 10; i < 30; ++i) test_.addCameraFile("IMG_00" + std::to_string(i) + ".JPG", photo1_);
    const auto roll = listGroups(test_.library()).named(kSavedPhotosName);
    const size_t count = roll->numberOfAssets();
    // The loop adds numbers 10 to 29, which is 20 files, to the three from the set-up.
    ASSERT_EQ(count, 23u);

    // Concurrent callbacks may run at the same time, so the list and the flag are touched only
    // under this lock.
    std::mutex mutex;
    std::vector<size_t> seen;
    bool closedAfterAll = false;
    roll->enumerateAssetsWithOptions(EnumerationOptions::Concurrent, [&](const std::shared_ptr<Asset>& asset,
                                                                         size_t index, bool&) {
        std::lock_guard guard(mutex);
        if (!asset) {
            // The closing report has no asset and the index kNotFound, and must come after all 23
            // assets were seen.
            closedAfterAll = index == kNotFound && seen.size() == count;
            return;
        }
        seen.push_back(index);
    });
    // Read without the lock, as the call returns only once the closing report has been made.
    EXPECT_TRUE(closedAfterAll);
    // The order of concurrent reports is open. Once sorted, each index must equal its position,
    // which rules out both gaps and repeats.
    std::sort(seen.begin(), seen.end());
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(seen.at(i), i);

    std::vector<size_t> reversed;
    int closingReports = 0;
    roll->enumerateAssetsWithOptions(EnumerationOptions::Reverse, [&](const std::shared_ptr<Asset>& asset,
                                                                      size_t index, bool& stop) {
        if (!asset) ++closingReports;
        reversed.push_back(index);
        // Stopping at the second report leaves indexes 22 and 21 of the 23 assets.
        stop = reversed.size() == 2;
    });
    EXPECT_THAT(reversed, ElementsAre(count - 1, count - 2));
    EXPECT_EQ(closingReports, 0) << "a stopped enumeration has no closing report";
}

} // namespace
} // namespace photos::testing
