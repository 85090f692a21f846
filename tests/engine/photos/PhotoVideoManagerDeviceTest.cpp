// The photo and video manager on the device template's library ("Camera Roll": IMG_0001-0003.JPG and
// IMG_0004.MOV; "Sintra": 0001, 0002; "Market day": 0003 and the movie; "To print": empty), with the real shell.
#include "engine/PhotoVideoManager.h"

#include "core/Mirrors.h"
#include "core/NotificationNames.h"
#include "core/Supervisor.h"
#include "dev/RecordingShellRunner.h"
#include "dev/ShellRunner.h"
#include "fnd/settings/Settings.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/values/PropertyList.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "model/CydiaFileManager.h"
#include "model/DefaultSelections.h"
#include "engine/restore/MobileRacer.h"
#include "platform/photos/PhotoTestSupport.h"

#include "core/CoreTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;
using photos::testing::fileContents;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The template's original files lie here. The tests read expected sizes and bytes from them, so no
// size or checksum is written into the test code.
const fs::path kCamera = fs::path(photos::kMediaFolder) / "DCIM/100APPLE";
const fs::path kRootMedia = PhotoVideoManager::kRootMediaPath;
constexpr char kCreateLink[] = "rm -rf /var/root/Media; ln -sf /var/mobile/Media /var/root/Media";
// This text is also the beginning of kCreateLink, so a search for it finds both commands, and an
// empty result rules out both.
constexpr char kRemoveLink[] = "rm -rf /var/root/Media; ";

// Adds up whole bytes and divides once at the end, so the sum itself is not rounded file by file.
// A file that is not there makes file_size throw, which fails the test.
double mebibytesOf(std::initializer_list<const char*> files) {
    double bytes = 0;
    for (const char* file : files) bytes += static_cast<double>(fs::file_size(kCamera / file));
    return bytes / SelectableItem::kBytesPerMiB;
}

// Keeps the order of the list, so a comparison with ElementsAre checks the sorting of the albums
// as well as their names.
std::vector<std::string> namesOf(const std::vector<std::shared_ptr<PhotoVideoAlbum>>& albums) {
    std::vector<std::string> names;
    for (const auto& album : albums) names.push_back(album->name());
    return names;
}

// Names of files and folders directly in the folder, sorted because a directory iterator promises
// no order. A missing folder throws, so an empty result also shows that the folder itself is still
// there.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes of every asset a group holds now.
std::vector<std::string> contentsOf(const photos::AssetsGroup& group) {
    std::vector<std::string> contents;
    for (const auto& asset : photos::testing::assetsOf(group)) {
        auto representation = asset->defaultRepresentation();
        // The buffer gets the asset's full size first, and the read then starts at offset 0, so
        // the string made from it is the whole file and can be compared with the original's bytes.
        std::vector<uint8_t> bytes(static_cast<size_t>(representation->size()));
        representation->getBytes(bytes, 0);
        contents.emplace_back(bytes.begin(), bytes.end());
    }
    return contents;
}

// A manager of a library with no file yet, as on a freshly set-up device.
std::shared_ptr<PhotoVideoManager> managerOfEmptyLibrary(const fs::path& folder) {
    // The media folder and the access file both lie under the given folder, which keeps these
    // tests off the device's own library. Only the media folder is created here. Declare the
    // temporary folder before the manager, as the tests do, so that it is destroyed after it.
    photos::LibraryOptions options;
    options.mediaFolder = (folder / "Media").string();
    options.accessFile = (folder / "PhotosAccess.plist").string();
    fs::create_directories(options.mediaFolder);
    return PhotoVideoManager::createForTesting(options);
}

// Gives each test a new manager of the device's library, while the settings, the main queue, the
// supervisor and the data manager are shared by the whole process. SetUp and TearDown therefore
// put that shared state back. Tests that import use a library of their own, because the counts
// expected of the device's library hold only while it stays as the template made it.
class PhotoVideoManagerTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so what one test changed in this library would be seen by the
    // tests after it.
    static void SetUpTestSuite() {
        photos::testing::ensureDevicePhotoLibrary();
    }

    void SetUp() override {
        fnd::MainQueue::reset();
        gui::Application::shared().resetForTesting();
        // A list of chosen albums saved by an earlier test would otherwise decide the selection in
        // this one.
        fnd::Settings::shared().removePersistentDomain();
        shell_ = std::make_shared<dev::RecordingShellRunner>();
        // The data manager's package-cache clean-up at its start would rewrite the device's packages.
        shell_->onCommandContaining("apt-get", [](const std::string&) { return 0; });
        // Commands other than the apt-get ones really run and are recorded too, so a test can
        // check both the command text and what it did to the file system.
        shell_->setFallback(std::make_shared<dev::SystemShellRunner>());
        // Must come before the first use of the data manager below, whose start would otherwise
        // send its clean-up to the real shell.
        dev::setCurrentShellRunner(shell_);
        Supervisor::sharedSupervisor().resetCancelStatus();
        // Both kinds are switched on before the manager is made. With both off, a scan lists
        // nothing and posts nothing that scan() could wait for.
        fAutoScanPhotosEnabled = true;
        fAutoScanVideosEnabled = true;
        // The observers hold a bare pointer to this fixture, so their tokens are kept and TearDown
        // removes them before the fixture is destroyed.
        tokens_.push_back(fnd::NotificationCenter::shared().addObserver(
            kAlbumAccountedNotification, [this](const fnd::Notification&) { ++albumPosts_; }));
        tokens_.push_back(fnd::NotificationCenter::shared().addObserver(
            kAllAlbumsAccountedNotification, [this](const fnd::Notification&) { ++allPosts_; }));
        manager_ = PhotoVideoManager::createForTesting({});
        // The data manager outlives the single test, so each test hands it the manager just made.
        // The tests then read the photo and video flags and sizes from it.
        CydiaFileManager::sharedCydiaFileManager()->setPhotoVideoManager(manager_);
    }

    void TearDown() override {
        for (auto token : tokens_) fnd::NotificationCenter::shared().removeObserver(token);
        fAutoScanPhotosEnabled = false;
        fAutoScanVideosEnabled = false;
        // The export test leaves the shared supervisor cancelled, which would make later exports
        // refuse to run.
        Supervisor::sharedSupervisor().resetCancelStatus();
        std::error_code ignored;
        // The access test leaves a refusal in this file, and the next test's scan would be refused
        // with it. The error_code form keeps a failed removal from throwing out of TearDown.
        fs::remove(photos::kAccessFile, ignored);
        // Removes either a link or a real folder left by a test. For a link, remove_all deletes
        // the link itself and does not follow it, so the media folder it points to stays.
        fs::remove_all(kRootMedia, ignored);
        fnd::MainQueue::reset();
    }

    // Saves the names as the default choice for one kind, photos or videos. Call it before scan(),
    // which applies the choice. A kind without a saved list gets every album chosen.
    static void chooseByDefault(const std::string& stem, std::vector<std::string> names) {
        fnd::Value list = fnd::Value::array();
        for (const auto& name : names) list.append(name);
        Supervisor::sharedSupervisor().lowLevelStorePreferencesData(list, defaultSelectionKey(stem, true));
    }

    // Scans and waits until every one of the template's four albums has been measured and recomputed.
    void scan() {
        // The counter runs on through the whole test, so each scan counts from where it stands: a
        // second scan starts at 4 and waits for 8. The empty album is one of the four, although it
        // is not listed.
        const int before = allPosts_;
        manager_->reset();
        ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return allPosts_ - before >= 4; }, 60, 60));
        // Delivers what is still queued, so that a surplus notification would show up in the exact
        // counts a test checks afterwards.
        fnd::MainQueue::runUntilIdle();
    }

    // Only builds the path and creates nothing. An export's folder bears the name given to
    // prepareBackupWithName, so the same name finds it here.
    static std::string temporaryFolder(const std::string& name) {
        return (fs::path(Supervisor::sharedSupervisor().temporaryDirectory()) / name).string();
    }

    std::shared_ptr<dev::RecordingShellRunner> shell_;
    std::shared_ptr<PhotoVideoManager> manager_;
    std::atomic<int> albumPosts_{0};
    // Goes up once for each recomputation after an album was measured. scan() waits on this
    // counter rather than on albumPosts_, because the totals are up to date only after the
    // recomputation.
    std::atomic<int> allPosts_{0};
    std::vector<fnd::NotificationCenter::Token> tokens_;
};

TEST_F(PhotoVideoManagerTest, MeasuresTheListedAlbumsAndChoosesThemByTheSavedDefaults) {
    // Names compare exactly: "camera roll" does not choose the "Camera Roll".
    chooseByDefault(kPhotosDefaultsStem, {"Sintra", "Market day", "camera roll"});
    scan();

    // The empty album is measured but not listed; the saved photos come first.
    EXPECT_THAT(namesOf(manager_->photoVideoAlbums()), ElementsAre("Camera Roll", "Market day", "Sintra"));
    EXPECT_TRUE(manager_->isAllAcccounted());
    // The Camera Roll holds every file and the other albums list them again: 3 + 2 + 1 photos make
    // 6, and the movie counts once in the Camera Roll and once in "Market day".
    EXPECT_EQ(manager_->totalPhotoCount(), 6);
    EXPECT_EQ(manager_->totalVideoCount(), 2);
    // Two photos of "Sintra" and one of "Market day". Had "camera roll" matched, this would be 6.
    EXPECT_EQ(manager_->selectedPhotoCount(), 3);
    EXPECT_EQ(manager_->selectedVideoCount(), 2) << "without a saved video list every album is chosen";
    EXPECT_DOUBLE_EQ(manager_->totalPhotoSize(),
                     mebibytesOf({"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) * 2);
    EXPECT_DOUBLE_EQ(manager_->selectedPhotoSize(), mebibytesOf({"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}));
    // The movie's size counts twice, because both albums that hold it are chosen.
    EXPECT_DOUBLE_EQ(manager_->selectedVideoSize(), mebibytesOf({"IMG_0004.MOV"}) * 2);
    EXPECT_TRUE(manager_->hasDefaultPhotos());
    EXPECT_FALSE(manager_->hasDefaultVideos());
    auto data = CydiaFileManager::sharedCydiaFileManager();
    EXPECT_TRUE(data->hasPhotosData() && data->hasVideosData());
    EXPECT_DOUBLE_EQ(data->photosDataSize(), manager_->selectedPhotoSize());

    // The link is held for the scan and released once it has ended.
    EXPECT_FALSE(shell_->commandsContaining(kCreateLink).empty());
    // symlink_status looks at the link itself. A plain exists() would follow it and also report
    // false for a link whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(kRootMedia)));

    // A second scan lists each album once, and every measured album leads to exactly one recomputation.
    scan();
    EXPECT_EQ(manager_->photoVideoAlbums().size(), 3u);
    // Two scans of four albums each, the empty one included.
    EXPECT_EQ(albumPosts_.load(), 8);
    EXPECT_EQ(allPosts_.load(), 8);
}

TEST_F(PhotoVideoManagerTest, WithNeitherKindScannedTheListStaysEmptyAndTheLibraryIsNotTouched) {
    fAutoScanPhotosEnabled = false;
    fAutoScanVideosEnabled = false;
    auto data = CydiaFileManager::sharedCydiaFileManager();
    // Set beforehand, so that the false below shows that reset() cleared it and not that it was
    // never set.
    data->setHasPhotosData(true);
    // Calls reset() directly, since scan() would wait for four albums that are never measured
    // here.
    manager_->reset();
    fnd::MainQueue::runUntilIdle();
    EXPECT_THAT(manager_->photoVideoAlbums(), IsEmpty());
    EXPECT_FALSE(data->hasPhotosData());
    EXPECT_THAT(shell_->commandsContaining(kCreateLink), IsEmpty());
}

TEST_F(PhotoVideoManagerTest, ExportsTheChosenAlbumsByteForByteAndRestoresTheProgressText) {
    chooseByDefault(kPhotosDefaultsStem, {"Sintra"});
    // The two kinds get different albums, so an export that mixed up the lists would show. The
    // photo in "Market day" must not turn up in the photo export.
    chooseByDefault(kVideosDefaultsStem, {"Market day"});
    scan();
    auto& supervisor = Supervisor::sharedSupervisor();
    supervisor.notifyProgress(std::nullopt, "Backing up");
    // Delivers this text's own notification before the log starts to listen, so the log holds only
    // what the export posts.
    fnd::MainQueue::runUntilIdle();
    NotificationLog log({kUpdateProgressTextNotification});

    // The flag picks the kind, true for photos and false for videos, and the name becomes the
    // export's folder.
    ASSERT_TRUE(manager_->prepareBackupWithName("Photos", true));
    ASSERT_TRUE(manager_->prepareBackupWithName("Videos", false));
    fnd::MainQueue::runUntilIdle();

    const fs::path photosFolder = temporaryFolder("Photos");
    const fs::path videosFolder = temporaryFolder("Videos");
    EXPECT_THAT(entriesOf(photosFolder), ElementsAre("Sintra"));
    EXPECT_THAT(entriesOf(photosFolder / "Sintra"), ElementsAre("IMG_0001.JPG", "IMG_0002.JPG"));
    EXPECT_THAT(entriesOf(videosFolder), ElementsAre("Market day"));
    EXPECT_THAT(entriesOf(videosFolder / "Market day"), ElementsAre("IMG_0004.MOV"));
    for (const auto& file : {photosFolder / "Sintra/IMG_0001.JPG", photosFolder / "Sintra/IMG_0002.JPG",
                             videosFolder / "Market day/IMG_0004.MOV"}) {
        // Compares inside EXPECT_TRUE so that a failure prints the file's path and not the binary
        // contents of both files.
        EXPECT_TRUE(fileContents(file) == fileContents(kCamera / file.filename())) << file;
    }

    const auto texts = log.entries();
    const std::string text = std::string(kUpdateProgressTextNotification) + ":";
    const std::string kept = text + "Backing up";
    EXPECT_NE(std::find(texts.begin(), texts.end(), text + "Sintra: Backing up"), texts.end());
    ASSERT_FALSE(texts.empty());
    // While an album is exported its name stands before the text, as in "Sintra: Backing up". The
    // last entry must be the plain text again, without an album's name.
    EXPECT_EQ(texts.back(), kept);
    EXPECT_FALSE(fs::exists(fs::symlink_status(kRootMedia)));

    // Cancelled: nothing more is written, and the old export is gone.
    supervisor.setFCanceled(true);
    EXPECT_FALSE(manager_->prepareBackupWithName("Photos", true));
    EXPECT_FALSE(fs::exists(photosFolder));
}

// Saves an exported backup back into an empty library, as on a freshly set-up device.
TEST_F(PhotoVideoManagerTest, ImportsExportedAlbumsIntoAFreshLibrary) {
    chooseByDefault(kPhotosDefaultsStem, {"Sintra", "Market day"});
    chooseByDefault(kVideosDefaultsStem, {"Market day"});
    scan();
    ASSERT_TRUE(manager_->prepareBackupWithName("Photos", true));
    ASSERT_TRUE(manager_->prepareBackupWithName("Videos", false));

    photos::testing::TemporaryFolder fresh("fresh");
    auto restoring = managerOfEmptyLibrary(fresh.path());
    auto& library = *restoring->assetsLibrary();
    // An album that differs only in case takes the files; no second one is made.
    ASSERT_TRUE(photos::testing::createAlbum(library, "market DAY").group);

    // The session's albums carry only names. The files come from the export folder passed along
    // with each of them.
    const std::vector<std::shared_ptr<BackupSessionAlbum>> session = {std::make_shared<PhotoVideoAlbum>("Sintra"),
                                                                      std::make_shared<PhotoVideoAlbum>("Market day")};
    for (const auto& album : session) restoring->restorePhotoVideoAlbum(album, temporaryFolder("Photos"), true);
    // The video export has no "Sintra" folder, since only "Market day" was chosen for videos, so
    // this also covers an album with nothing to import.
    for (const auto& album : session) restoring->restorePhotoVideoAlbum(album, temporaryFolder("Videos"), false);
    // The imports may still be running when the restore calls return. The library and the export
    // folders may be looked at only after this wait.
    PhotoVideoManager::waitForAlbumImports();

    const auto groups = photos::testing::listGroups(library);
    EXPECT_THAT(groups.names(), ElementsAre("Camera Roll", "market DAY", "Sintra"));
    const auto original = [](const char* file) { return fileContents(kCamera / file); };
    // The Camera Roll was not exported. It holds all four files because each file saved for an
    // album also goes into the saved photos.
    EXPECT_THAT(contentsOf(*groups.named("Camera Roll")),
                UnorderedElementsAre(original("IMG_0001.JPG"), original("IMG_0002.JPG"), original("IMG_0003.JPG"),
                                     original("IMG_0004.MOV")));
    EXPECT_THAT(contentsOf(*groups.named("Sintra")),
                UnorderedElementsAre(original("IMG_0001.JPG"), original("IMG_0002.JPG")));
    // The photo comes from the photo export and the movie from the video export, and both end up
    // in the one album that was there already.
    EXPECT_THAT(contentsOf(*groups.named("market DAY")),
                UnorderedElementsAre(original("IMG_0003.JPG"), original("IMG_0004.MOV")));
    // Every file saved is gone, and with it each emptied album folder.
    EXPECT_THAT(entriesOf(temporaryFolder("Photos")), IsEmpty());
    EXPECT_THAT(entriesOf(temporaryFolder("Videos")), IsEmpty());
}

TEST_F(PhotoVideoManagerTest, TheCameraRollGoesIntoTheSavedPhotosOnlyAndAFailedSaveKeepsItsFile) {
    photos::testing::TemporaryFolder fresh("fresh");
    auto restoring = managerOfEmptyLibrary(fresh.path());
    photos::testing::TemporaryFolder imports("imports");
    // Differs from "Camera Roll" only in case, so it must be taken for the saved photos and no
    // album of this name may appear.
    const fs::path folder = imports.path() / "camera ROLL";
    const std::string photo = photos::testing::mediaBytes(photos::AssetType::Photo, 3000, 7);
    photos::testing::writeFile(folder / "IMG_0100.JPG", photo);
    photos::testing::writeFile(folder / "broken.JPG", "no picture at all");

    restoring->restorePhotoVideoAlbum(std::make_shared<PhotoVideoAlbum>("camera ROLL"), imports.path().string(), true);
    PhotoVideoManager::waitForAlbumImports();

    const auto groups = photos::testing::listGroups(*restoring->assetsLibrary());
    EXPECT_THAT(groups.names(), ElementsAre("Camera Roll"));
    EXPECT_THAT(contentsOf(*groups.named("Camera Roll")), ElementsAre(photo));
    // The saved photo's file is gone while the one that could not be saved remains, and with it
    // the folder, which is removed only when emptied.
    EXPECT_THAT(entriesOf(folder), ElementsAre("broken.JPG"));
}

TEST_F(PhotoVideoManagerTest, RefusedAccessShowsTheAccessErrorAndListsNothing) {
    for (const char* access : {photos::kAccessDenied, photos::kAccessRestricted}) {
        SCOPED_TRACE(access);
        // Takes away the first round's alert, which would otherwise satisfy the wait of the second
        // round at once.
        gui::Application::shared().resetForTesting();
        fs::create_directories(fs::path(photos::kAccessFile).parent_path());
        // The manager already exists when this file is written, so the test relies on reset()
        // finding the access state as it is now.
        fnd::writePropertyListFile(photos::kAccessFile, fnd::Value::dictionary({{photos::kAccessKey, access}}),
                                   fnd::PlistFormat::Xml);
        manager_->reset();
        std::shared_ptr<gui::AlertView> alert;
        // The alert arrives through the main queue, so the queue has to run while waiting. The
        // cast gives null for no dialog or one of another type, and the wait goes on.
        ASSERT_TRUE(fnd::MainQueue::runUntil([&] {
            alert = std::dynamic_pointer_cast<gui::AlertView>(gui::Application::shared().frontDialog());
            return alert != nullptr;
        }, 30, 30));
        EXPECT_EQ(alert->title(), "Photo Library Access Error");
        EXPECT_EQ(alert->message(),
                  "The user has denied access to it. Try enabling it from Settings>Privacy>Photos>Tessaly");
        EXPECT_THAT(manager_->photoVideoAlbums(), IsEmpty());
        EXPECT_FALSE(CydiaFileManager::sharedCydiaFileManager()->hasPhotosData());
    }
}

TEST_F(PhotoVideoManagerTest, RootsMediaFolderIsReplacedOnlyWhenItIsALinkOrMissing) {
    // Missing: the link is made and removed again.
    PhotoVideoManager::createSymlink();
    ASSERT_TRUE(fs::is_symlink(kRootMedia));
    EXPECT_EQ(fs::read_symlink(kRootMedia), photos::kMediaFolder);
    PhotoVideoManager::removeSymlink();
    EXPECT_FALSE(fs::exists(fs::symlink_status(kRootMedia)));

    // A real folder with somebody's files stays as it is through the link's whole use.
    photos::testing::writeFile(kRootMedia / "keep.txt", "mine");
    // Drops the commands recorded in the first half, which name the same path, so the empty lists
    // below speak only of the real folder.
    shell_->clear();
    PhotoVideoManager::createSymlink();
    // A scan takes and releases the link itself, so here it does so between the outer create and
    // remove, and none of the three may touch the folder.
    scan();
    PhotoVideoManager::removeSymlink();
    EXPECT_FALSE(fs::is_symlink(kRootMedia));
    EXPECT_EQ(fileContents(kRootMedia / "keep.txt"), "mine");
    EXPECT_THAT(shell_->commandsContaining("/var/root/Media"), IsEmpty());
    EXPECT_THAT(shell_->commandsContaining(kRemoveLink), IsEmpty());
}

// A restore puts the library's store back under the running program, and brings the exported albums along with the
// files the library then holds already.
TEST_F(PhotoVideoManagerTest, AStorePutBackUnderTheProgramIsReadAnewAndNoFileIsSavedTwice) {
    photos::testing::TemporaryFolder fresh("fresh");
    auto restoring = managerOfEmptyLibrary(fresh.path());
    auto& library = *restoring->assetsLibrary();
    photos::testing::TemporaryFolder imports("imports");
    const std::string photo = photos::testing::mediaBytes(photos::AssetType::Photo, 3000, 11);
    // Writes the photo anew each time because an import removes the file once it is in the
    // library. It also waits for the import to end, so the store can be copied or replaced between
    // two calls.
    auto importAlbum = [&](const std::string& album) {
        photos::testing::writeFile(imports.path() / album / "IMG_0100.JPG", photo);
        restoring->restorePhotoVideoAlbum(std::make_shared<PhotoVideoAlbum>(album), imports.path().string(), true);
        PhotoVideoManager::waitForAlbumImports();
    };
    importAlbum("Trip");
    const fs::path store = fresh.path() / "Media" / photos::kStoreFile;
    fs::copy_file(store, fresh.path() / "saved.sqlite");
    importAlbum("Later");
    // Makes sure that "Later" is in the library first. Without that, its absence after the store
    // is put back would prove nothing.
    ASSERT_THAT(photos::testing::listGroups(library).names(), ElementsAre("Camera Roll", "Trip", "Later"));

    // The store as it was before "Later", put in place as tar unpacks a file: a new file under the old name.
    fs::remove(store);
    fs::copy_file(fresh.path() / "saved.sqlite", store);
    // Uses the same library object as before. A handle kept open on the removed file would go on
    // reading the old data and still list "Later".
    EXPECT_THAT(photos::testing::listGroups(library).names(), ElementsAre("Camera Roll", "Trip"));

    // The same photo again, for the album that holds it and for a new one: the library keeps one copy.
    importAlbum("Trip");
    importAlbum("Again");
    const auto groups = photos::testing::listGroups(library);
    // The store put back already held the photo from "Trip", and it was then offered twice more.
    // One copy here, listed in both albums, shows that the known file was linked and not saved
    // again.
    EXPECT_THAT(contentsOf(*groups.named("Camera Roll")), ElementsAre(photo));
    EXPECT_THAT(contentsOf(*groups.named("Trip")), ElementsAre(photo));
    EXPECT_THAT(contentsOf(*groups.named("Again")), ElementsAre(photo));
    EXPECT_FALSE(fs::exists(imports.path() / "Again")) << "the file found in the library is not left behind";
}

// The photo library is the mobile user's, who may put a link to /etc in the place of its camera folder, its
// counters' folder or its store's folder at any moment of an import. Root then writes nothing where the link leads,
// and nothing there becomes the mobile user's; what the import did save lies in the library, the mobile user's.
TEST_F(PhotoVideoManagerTest, ALibrarySwappedForLinksDuringAnImportWritesNothingWhereTheLinksLead) {
    const fs::path media = "/var/mobile/Raced/Media";
    photos::testing::TemporaryFolder imports("imports");
    // Where a swap falls within the import is a matter of chance, so the race is run several
    // times, each round on a new library.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::error_code ignored;
        fs::remove_all(media.parent_path(), ignored);
        for (const char* folder : {"DCIM/100APPLE", "DCIM/.MISC", "PhotoData"}) fs::create_directories(media / folder);
        // The racer acts as the mobile user, who can replace these folders only when their parent
        // folders are his. The check on the exit status stops the test where the chown fails.
        ASSERT_EQ(std::system(("chown -R 501:501 " + media.parent_path().string()).c_str()), 0);
        photos::LibraryOptions options;
        options.mediaFolder = media.string();
        options.accessFile = (media.parent_path() / "PhotosAccess.plist").string();
        auto restoring = PhotoVideoManager::createForTesting(options);
        const fs::path album = imports.path() / "Raced";
        // Each photo of the whole test gets a different last number: round 2, photo 5 gives 205 in
        // the file IMG_1005.JPG. The library keeps one copy of equal files, so repeated contents
        // would cut down the writes that the race needs.
        for (unsigned photo = 0; photo < 30; ++photo) {
            photos::testing::writeFile(album / ("IMG_" + std::to_string(1000 + photo) + ".JPG"),
                                       photos::testing::mediaBytes(photos::AssetType::Photo, 3000, 100 * round + photo));
        }
        // Taken before the racer starts, since a later picture could already contain a change made
        // through a link.
        const auto etc = pictureOf("/etc");
        {
            // Lives only in this block, so the swapping is over before /etc is compared and the
            // library is walked.
            MobileRacer racer({{(media / "DCIM/100APPLE").string(), "/etc"},
                               {(media / "DCIM/.MISC").string(), "/etc"},
                               {(media / "PhotoData").string(), "/etc"}});
            ASSERT_TRUE(racer.started());
            restoring->restorePhotoVideoAlbum(std::make_shared<PhotoVideoAlbum>("Raced"), imports.path().string(),
                                              true);
            PhotoVideoManager::waitForAlbumImports();
            // A round in which the racer achieved nothing would pass without proving anything, so
            // the number must be above zero.
            EXPECT_GT(racer.stop(), 0);
        }
        EXPECT_EQ(changedEntries(etc, pictureOf("/etc")), std::vector<std::string>{});
        // The iterator does not enter linked folders, and lstat reads the link's own owner. A link
        // left behind by the racer is therefore checked as an entry of the library, and /etc is
        // not walked.
        for (const auto& entry : fs::recursive_directory_iterator(media)) {
            struct stat status {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
            EXPECT_EQ(status.st_uid, 501u) << entry.path();
        }
        // Clears away files whose save failed during the race, so the next round imports only its
        // own thirty.
        fs::remove_all(album, ignored);
    }
}

} // namespace
} // namespace tessaly::testing
