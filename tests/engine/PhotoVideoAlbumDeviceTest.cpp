// The albums of the device template, measured and exported through the phone's own library.
#include "engine/AlbumTestSupport.h"

#include <gmock/gmock.h>

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;
using photos::testing::fileContents;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The expected sizes and bytes come from the files in this folder, not from constants, so the
// tests depend on the camera files' names but not on their contents.
const fs::path kCamera = fs::path(photos::kMediaFolder) / "DCIM/100APPLE";

// Sorted, because a directory iterator gives entries in no set order while ElementsAre compares by
// position. A missing folder throws here and so fails the test.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Adds up the bytes first and divides once at the end. file_size throws when a named file is
// missing, so a wrong name cannot pass as a size of zero.
double mebibytesOf(std::initializer_list<const char*> files) {
    double bytes = 0;
    for (const char* file : files) bytes += static_cast<double>(fs::file_size(kCamera / file));
    return bytes / SelectableItem::kBytesPerMiB;
}

class AlbumDeviceTest : public ::testing::Test {
protected:
    // GoogleTest calls this once, ahead of the suite's tests, so the library is in place before
    // the first listing.
    static void SetUpTestSuite() {
        photos::testing::ensureDevicePhotoLibrary();
    }

    // Builds new album records on each call. Their order is that of the group listing, and the
    // measuring test picks albums by that position.
    std::vector<std::shared_ptr<PhotoVideoAlbum>> albums() {
        std::vector<std::shared_ptr<PhotoVideoAlbum>> result;
        for (const auto& group : photos::testing::listGroups(library_).groups) result.push_back(albumOf(group));
        return result;
    }

    photos::AssetsLibrary library_;
    photos::testing::TemporaryFolder export_{"Photos"};
};

TEST_F(AlbumDeviceTest, MeasuresTheTemplatesAlbumsByTheirFiles) {
    const auto all = albums();
    ASSERT_EQ(all.size(), 4u);
    // Both kinds are chosen before measuring, since calculateSize takes back the choice of a kind
    // that comes to zero bytes. The checks on Sintra and "To print" rest on this.
    for (const auto& album : all) {
        album->setPhotoSelected(true);
        album->setVideoSelected(true);
        album->calculateSize();
    }
    const auto& roll = *all[0];
    EXPECT_EQ(roll.name(), "Camera Roll");
    EXPECT_EQ(roll.photoCount(), 3u);
    EXPECT_EQ(roll.videoCount(), 1u);
    EXPECT_DOUBLE_EQ(roll.photoSize(), mebibytesOf({"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}));
    EXPECT_DOUBLE_EQ(roll.videoSize(), mebibytesOf({"IMG_0004.MOV"}));
    EXPECT_FALSE(roll.isEditable());

    const auto& sintra = *all[1];
    EXPECT_DOUBLE_EQ(sintra.size(), mebibytesOf({"IMG_0001.JPG", "IMG_0002.JPG"}));
    EXPECT_FALSE(sintra.isVideoSelected()) << "Sintra holds no video";
    EXPECT_TRUE(sintra.isEditable());

    // Both files are in Camera Roll as well: a file counts in full in each album that holds it.
    const auto& market = *all[2];
    EXPECT_DOUBLE_EQ(market.photoSize(), mebibytesOf({"IMG_0003.JPG"}));
    EXPECT_DOUBLE_EQ(market.videoSize(), mebibytesOf({"IMG_0004.MOV"}));
    EXPECT_TRUE(market.isPhotoSelected() && market.isVideoSelected());

    const auto& toPrint = *all[3];
    EXPECT_EQ(toPrint.name(), "To print");
    EXPECT_FALSE(toPrint.isSelected());
}

TEST_F(AlbumDeviceTest, ExportsEveryAlbumsPhotosAndVideosByteForByte) {
    // Each kind gets a root of its own, because an album's folder below it is named after the
    // album alone. The flag picks photos with true and videos with false.
    const fs::path photosFolder = export_.path() / "Photos";
    const fs::path videosFolder = export_.path() / "Videos";
    for (const auto& album : albums()) {
        EXPECT_TRUE(album->prepareBackupInDirectory(photosFolder.string(), true)) << album->name();
        EXPECT_TRUE(album->prepareBackupInDirectory(videosFolder.string(), false)) << album->name();
    }
    EXPECT_THAT(entriesOf(photosFolder), ElementsAre("Camera Roll", "Market day", "Sintra", "To print"));
    EXPECT_THAT(entriesOf(photosFolder / "Camera Roll"), ElementsAre("IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"));
    EXPECT_THAT(entriesOf(photosFolder / "Sintra"), ElementsAre("IMG_0001.JPG", "IMG_0002.JPG"));
    EXPECT_THAT(entriesOf(photosFolder / "Market day"), ElementsAre("IMG_0003.JPG"));
    EXPECT_THAT(entriesOf(photosFolder / "To print"), IsEmpty());
    EXPECT_THAT(entriesOf(videosFolder / "Market day"), ElementsAre("IMG_0004.MOV"));
    EXPECT_THAT(entriesOf(videosFolder / "Sintra"), IsEmpty());

    // The comparison sits inside EXPECT_TRUE so that a mismatch prints the path and not the bytes
    // of two whole pictures.
    for (const auto& [folder, file] : std::vector<std::pair<fs::path, const char*>>{
             {photosFolder / "Sintra", "IMG_0001.JPG"},
             {photosFolder / "Sintra", "IMG_0002.JPG"},
             {photosFolder / "Market day", "IMG_0003.JPG"},
             {videosFolder / "Camera Roll", "IMG_0004.MOV"},
             {videosFolder / "Market day", "IMG_0004.MOV"}}) {
        EXPECT_TRUE(fileContents(folder / file) == fileContents(kCamera / file)) << folder / file;
    }
}

} // namespace
} // namespace tessaly::testing
