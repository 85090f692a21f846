// The photo library of the device template, through the phone's own paths: its albums, their files, a save that
// goes to the mobile user, and access refused by the device's privacy file, also when the mobile user puts a link
// or a FIFO in its place.
#include "platform/photos/PhotoTestSupport.h"

#include "engine/restore/MobileRacer.h"

#include "fnd/Log.h"
#include "fnd/values/PropertyList.h"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace photos::testing {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::MobileRacer;
using ::testing::ElementsAre;

// Runs the photo library on the phone's fixed paths, which need root to prepare. The suite sets up
// the device library once, and the tests share it: clean-up removes the privacy file but not a
// saved photo, so the test that expects four camera files stands before the one that saves a
// fifth. The later tests let user 501 own the privacy folder, swap it or its file for links and a
// FIFO, and check that access is refused and that nothing from root's folder reaches the log.
constexpr uid_t kMobileUser = 501;
const fs::path kCamera = fs::path(kMediaFolder) / "DCIM/100APPLE";

class PhotoLibraryDeviceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::ensureDevicePhotoLibrary();
    }
    void TearDown() override {
        // The overload with an error code does not throw when the removal fails.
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
    // The filter belongs to this group object and replaces the one before it: the album holds one
    // movie and one photo, and each filter shows just one of them.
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
        // Comparing inside EXPECT_TRUE keeps the raw image bytes out of the failure message.
        EXPECT_TRUE(std::string(buffer.begin(), buffer.end()) == expected) << representation->filename();
    }
}

TEST_F(PhotoLibraryDeviceTest, ASavedPhotoGoesToTheMobileUserAndIntoAnAlbum) {
    const std::string image = fileContents(kCamera / "IMG_0001.JPG");
    const WriteResult write =
        waitForWrite([&](auto completion) { library_.writeImageDataToSavedPhotosAlbum(image, completion); });
    ASSERT_FALSE(write.error) << write.error->description();

    // The template's camera files end at number 4, so the save takes number 5 and the counter file
    // must record it.
    const fs::path saved = kCamera / "IMG_0005.JPG";
    EXPECT_TRUE(fileContents(saved) == image);
    struct stat info {};
    ASSERT_EQ(::stat(saved.c_str(), &info), 0);
    // The owner has to be the mobile user even though the process that saves runs as root.
    EXPECT_EQ(info.st_uid, kMobileUser);
    EXPECT_EQ(fnd::readPropertyListFile(std::string(kMediaFolder) + "/" + kCameraCountersFile)["LastFileNumber"]
                  .asInteger(),
              5);

    const GroupListing listing = listGroups(library_);
    const auto roll = assetsOf(*listing.named("Camera Roll"));
    ASSERT_EQ(roll.size(), 5u);
    // A saved photo is listed last, and the address handed to the completion is the one the
    // listing reports for it.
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

const std::string kTCC = fs::path(kAccessFile).parent_path().string();
const std::string kRootOnlyFolder = "/var/root/photos-access-secret";
const std::string kSecret = "root's own secret";

// Returns void because ASSERT_EQ needs it. A failed command ends only this helper, while the
// calling test runs on.
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// A reader still waiting for a writer on the FIFO at `path` gets its end of file.
void releaseReadersOf(const std::string& path) {
    struct stat status {};
    // lstat looks at the path itself, so a link is not followed, and anything other than a FIFO is
    // left alone.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISFIFO(status.st_mode)) return;
    // With O_NONBLOCK the open fails at once when nobody is reading, instead of hanging the test.
    // If a reader waits, opening lets it proceed and closing gives it the end of file.
    if (const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
}

// The extra entry marks the contents: plain XML keeps the text searchable should any of it end up
// in the log.
void writeSetting(const std::string& path, const std::string& access) {
    fnd::writePropertyListFile(path, fnd::Value::dictionary({{kAccessKey, access}, {"Secret", kSecret}}),
                               fnd::PlistFormat::Xml);
}

// What the mobile user puts in the place of the privacy file or of its folder (as root, then given to that user).
struct AccessSwap {
    const char* what;
    std::string command;
};

class PhotoAccessSwapTest : public PhotoLibraryDeviceTest {
protected:
    void SetUp() override {
        // Root's own: a folder only root may enter, with a setting that lets every application in.
        sh("rm -rf " + kTCC + " " + kRootOnlyFolder + " && mkdir -m 0700 " + kRootOnlyFolder);
        // This setting would grant access, so a library that followed a link to it would be caught
        // by its answer.
        writeSetting(kRootOnlyFolder + "/PhotosAccess.plist", kAccessAllowed);
        // Here the access value itself is the marker, which catches a reader that logs an answer
        // it does not know.
        writeSetting(kRootOnlyFolder + "/secret-access.plist", kSecret);
        sh("chmod 0600 " + kRootOnlyFolder + "/*");
        sh("mkdir " + kTCC + " && chown 501:501 " + kTCC);
        ASSERT_TRUE(fnd::setLogFile(log_.path() / "tessaly.log"));
    }
    // Replaces the base class's clean-up, which is covered because the privacy file goes with its
    // folder. Logging is detached first, before the temporary folder that holds the log is
    // destroyed.
    void TearDown() override {
        fnd::setLogFile("");
        sh("rm -rf " + kTCC + " " + MobileRacer::linkOf(kTCC) + " " + kRootOnlyFolder);
    }
    std::string logged() const { return fileContents(log_.path() / "tessaly.log"); }

    TemporaryFolder log_;
};

TEST_F(PhotoAccessSwapTest, APrivacyFileSwappedForALinkOrAFifoIsNoAnswerAndRootReadsNothingOfItsOwn) {
    const std::string file = kAccessFile;
    const AccessSwap swaps[] = {
        {"the file for a link to a root-only setting that lets access in",
         "ln -s " + kRootOnlyFolder + "/PhotosAccess.plist " + file + " && chown -h 501:501 " + file},
        {"the file for a link to a root-only setting whose answer is a secret",
         "ln -s " + kRootOnlyFolder + "/secret-access.plist " + file + " && chown -h 501:501 " + file},
        {"the file for a FIFO", "mkfifo " + file + " && chown 501:501 " + file},
        {"the folder for a link to a root-only folder",
         "rmdir " + kTCC + " && ln -s " + kRootOnlyFolder + " " + kTCC + " && chown -h 501:501 " + kTCC},
    };
    for (const AccessSwap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        // The file goes first because rmdir in the last swap needs an empty folder.
        sh("rm -f " + file + " && " + swap.command);
        // The log grows over all swaps; searching from this length on ties a match to the current
        // one.
        const size_t loggedBefore = logged().size();
        const GroupListing listing = listGroups(library_);
        // A read of the FIFO may still be blocked in its open; releasing it here keeps it from
        // lasting into the next swap.
        releaseReadersOf(file);
        EXPECT_EQ(listing.failure ? listing.failure->code : 0, error_code::kAccessUserDenied);
        EXPECT_EQ(listing.groups.size(), 0u);
        EXPECT_EQ(logged().find(kSecret, loggedBefore), std::string::npos) << logged();
        // For the last swap the folder is a link, and rm removes the link and not the folder it
        // leads to. Each round then starts from a real, empty folder owned by user 501.
        sh("rm -rf " + kTCC + " && mkdir " + kTCC + " && chown 501:501 " + kTCC);
    }
}

TEST_F(PhotoAccessSwapTest, APrivacyFolderSwappedForALinkWhileItIsReadNeverLetsAccessIn) {
    // The true folder says denied while root's says allowed, so any other status in the rounds
    // below means that the link was followed.
    writeSetting(kAccessFile, kAccessDenied);
    sh("chown 501:501 " + std::string(kAccessFile));
    int granted = 0;
    {
        MobileRacer racer({{kTCC, kRootOnlyFolder}});
        ASSERT_TRUE(racer.started());
        for (int round = 0; round < 2000; ++round) {
            granted += library_.authorizationStatus() != AuthorizationStatus::Denied;
        }
        // Without activity from the racer, the 2000 rounds would prove nothing.
        EXPECT_GT(racer.stop(), 0);
    }
    EXPECT_EQ(granted, 0);
    // With the racer gone, the real setting must still be found and read.
    EXPECT_EQ(library_.authorizationStatus(), AuthorizationStatus::Denied);
}

} // namespace
} // namespace photos::testing
