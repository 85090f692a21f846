// The photo library of the device template, through the phone's own paths: its albums, their files, a save that
// goes to the mobile user, and access refused by the device's privacy file.
#include "platform/photos/PhotoTestSupport.h"

#include "fnd/values/PropertyList.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace photos::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr uid_t kMobileUser = 501;
const fs::path kCamera = fs::path(kMediaFolder) / "DCIM/100APPLE";

class PhotoLibraryDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::ensureDevicePhotoLibrary();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove(kAccessFile, ec);
    }

    AssetsLibrary library_;
};

TEST_F(PhotoLibraryDeviceTest, TheTemplateHoldsTheCameraRollAndThreeAlbums) {
    const GroupListing listing = listGroups(library_);
    ASSERT_FALSE(listing.failure) << listing.failure->description();
    EXPECT_EQ(listing.closingReports, 1);
    EXPECT_THAT(listing.names(), ElementsAre("Camera Roll", "Sintra", "Market day", "To print"));

    EXPECT_THAT(fileNamesOf(*listing.named("Camera Roll")),
                ElementsAre("IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.MOV"));
    EXPECT_THAT(fileNamesOf(*listing.named("Sintra")), ElementsAre("IMG_0001.JPG", "IMG_0002.JPG"));
    const auto market = listing.named("Market day");
    market->setAssetsFilter(AssetsFilter::AllVideos);
    EXPECT_THAT(fileNamesOf(*market), ElementsAre("IMG_0004.MOV"));
    market->setAssetsFilter(AssetsFilter::AllPhotos);
    EXPECT_THAT(fileNamesOf(*market), ElementsAre("IMG_0003.JPG"));
    EXPECT_EQ(listing.named("To print")->numberOfAssets(), 0u);
    EXPECT_FALSE(listing.named("Camera Roll")->isEditable());
    EXPECT_TRUE(listing.named("To print")->isEditable());
    EXPECT_EQ(listing.named("Sintra")->posterImageFile(), (kCamera / "IMG_0002.JPG").string());

    // Every asset reads back as its file, byte for byte.
    for (const auto& asset : assetsOf(*listing.named("Camera Roll"))) {
        const auto representation = asset->defaultRepresentation();
        ASSERT_TRUE(representation);
        const std::string expected = fileContents(kCamera / representation->filename());
        ASSERT_EQ(representation->size(), static_cast<int64_t>(expected.size()));
        std::vector<uint8_t> buffer(expected.size());
        ASSERT_EQ(representation->getBytes(buffer, 0), expected.size());
        EXPECT_TRUE(std::string(buffer.begin(), buffer.end()) == expected) << representation->filename();
    }
}

TEST_F(PhotoLibraryDeviceTest, ASavedPhotoGoesToTheMobileUserAndIntoAnAlbum) {
    const std::string image = fileContents(kCamera / "IMG_0001.JPG");
    const WriteResult write =
        waitForWrite([&](auto completion) { library_.writeImageDataToSavedPhotosAlbum(image, completion); });
    ASSERT_FALSE(write.error) << write.error->description();

    const fs::path saved = kCamera / "IMG_0005.JPG";
    EXPECT_TRUE(fileContents(saved) == image);
    struct stat info {};
    ASSERT_EQ(::stat(saved.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kMobileUser);
    EXPECT_EQ(fnd::readPropertyListFile(std::string(kMediaFolder) + "/" + kCameraCountersFile)["LastFileNumber"]
                  .asInteger(),
              5);

    const GroupListing listing = listGroups(library_);
    const auto roll = assetsOf(*listing.named("Camera Roll"));
    ASSERT_EQ(roll.size(), 5u);
    EXPECT_EQ(roll.back()->url(), *write.url);
    EXPECT_TRUE(listing.named("To print")->addAsset(*roll.back()));
    EXPECT_THAT(fileNamesOf(*listGroups(library_).named("To print")), ElementsAre("IMG_0005.JPG"));
}

TEST_F(PhotoLibraryDeviceTest, ThePrivacyFileOfTheDeviceRefusesAccess) {
    fs::create_directories(fs::path(kAccessFile).parent_path());
    fnd::writePropertyListFile(kAccessFile, fnd::Value::dictionary({{kAccessKey, kAccessDenied}}),
                               fnd::PlistFormat::Binary);
    const GroupListing listing = listGroups(library_);
    ASSERT_TRUE(listing.failure);
    EXPECT_EQ(listing.failure->code, error_code::kAccessUserDenied);
}

} // namespace
} // namespace photos::testing
