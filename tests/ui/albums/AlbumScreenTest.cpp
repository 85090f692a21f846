// The album screen over the real photo manager on the device's library ("Camera Roll": three photos and a movie;
// "Sintra": two photos; "Market day": a photo and the movie; "To print": empty): rows of albums still being measured
// until the refresh after their measurement, a tap that measures first, the options acting on one kind only, the
// default choice stored, and the screen of a session read back.
#include "AlbumsTestSupport.h"
#include "core/SizeText.h"

#include "ui/selection/AppStoreSelectableOptionsViewController.h"
#include "ui/selection/PhotoVideoViewController.h"

#include "engine/PhotoVideoManager.h"
#include "gui/NavigationItem.h"
#include "photos/PhotoTypes.h"
#include "platform/photos/PhotoTestSupport.h"

#include <cmath>
#include <filesystem>
#include <optional>

namespace tessaly::selection_testing {
namespace {

namespace fs = std::filesystem;

// Opens the album screen by tapping through the real tab, or over a decoded session, and compares
// its rows, timer and stored defaults with the album objects behind it. The set-up measures the
// whole library first, so a test that needs an unmeasured album marks it with holdMeasuring before
// opening the screen and may finish it with releaseMeasuring. The photo manager in photos_ is
// shared by the tab, the screen and the checks, which lets a tap be verified on the album itself.
// Time moves only when a test advances the driver, so a refresh comes exactly where the test asks
// for it.
class AlbumScreenTest : public AlbumsTest {
protected:
    static void SetUpTestSuite() {
        photos::testing::ensureDevicePhotoLibrary();
    }

    void SetUp() override {
        AlbumsTest::SetUp();
        // Both flags are on before the photo manager is made and measured, and the tear-down puts
        // them back to false for the tests that follow.
        fAutoScanPhotosEnabled = true;
        fAutoScanVideosEnabled = true;
        photos_ = PhotoVideoManager::createForTesting({});
        // The session tests create their session through manager_, so it has to hold the same
        // albums whose choices the tests change through photos_.
        manager_->setPhotoVideoManager(photos_);
        // Each of the library's four groups is measured and recomputed once; only then is no measuring left.
        int recomputed = 0;
        // The observer is added before the reset so that no notification is missed. It refers to a
        // local counter and must therefore be gone before SetUp returns normally.
        accounted_ = fnd::NotificationCenter::shared().addObserver(
            kAllAlbumsAccountedNotification, [&recomputed](const fnd::Notification&) { ++recomputed; });
        photos_->reset();
        ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return recomputed >= 4; }, 60, 60));
        fnd::NotificationCenter::shared().removeObserver(accounted_);
        // Zero means that no observer is registered, which tells TearDown that nothing is left to
        // remove.
        accounted_ = 0;
        fnd::MainQueue::runUntilIdle();
        // Four groups are recomputed but three albums are listed, as the empty one has no place
        // here. The row numbers used in the tests rest on this.
        ASSERT_EQ(photos_->photoVideoAlbums().size(), 3u);
        ASSERT_TRUE(photos_->isAllAcccounted());
    }

    void TearDown() override {
        // The token is still set only when the wait in SetUp failed and returned early. The
        // observer has to go then too, because its counter no longer exists.
        if (accounted_) fnd::NotificationCenter::shared().removeObserver(accounted_);
        AlbumsTest::TearDown();
        fAutoScanPhotosEnabled = false;
        fAutoScanVideosEnabled = false;
        std::error_code ignored;
        fs::remove_all(PhotoVideoManager::kRootMediaPath, ignored);
    }

    // An unknown name fails the test but still returns a new, empty album, so callers can use the
    // result without a null check.
    std::shared_ptr<PhotoVideoAlbum> album(const std::string& name) const {
        for (const auto& album : photos_->photoVideoAlbums()) {
            if (album->name() == name) return album;
        }
        ADD_FAILURE() << "no album " << name;
        return std::make_shared<PhotoVideoAlbum>(name);
    }

    // Marks albums as not measured yet, as they are while the background measures them.
    void holdMeasuring(std::initializer_list<const char*> names) {
        for (const char* name : names) album(name)->setFAllAccounted(false);
        // The manager has a flag of its own beside those of the albums. Both are cleared so that
        // the two levels agree that measuring is still going on.
        photos_->setFAllAccounted(false);
    }
    // Measures an album on another thread, as the photo manager's queue does.
    void releaseMeasuring(const char* name) {
        // The album is looked up on the calling thread, and the captured pointer keeps it alive
        // for the worker. After the join the size is complete, and only work queued for the main
        // thread can still be pending.
        std::thread measuring([held = album(name)] { held->calculateSize(); });
        measuring.join();
    }

    // From the Apple tab's Photos (Videos) row to the album screen.
    std::shared_ptr<PhotoVideoViewController> openAlbums(bool photoMode) {
        auto tab = openTabOf<AppStoreSelectableOptionsViewController>(true, photos_);
        if (!tab) return nullptr;
        driver_.tapRow(tab->dataTableView()->viewId(), {0, photoMode ? 7 : 8});
        driver_.settle();
        return std::dynamic_pointer_cast<PhotoVideoViewController>(navigation_->topViewController());
    }

    void choose(const std::shared_ptr<PhotoVideoViewController>& screen, const char* key) {
        // The option is found by its localized title on the sheet that this button opens. The
        // queue is then run until idle, so that the choice has taken effect when the method
        // returns.
        tapBarButton(screen->navigationItem()->rightBarButtonItem()->viewId());
        driver_.pressSheetButton(L(key));
        driver_.runUntilIdle();
    }

    // Builds the expected row text from the album, so the tests do not depend on the sizes of the
    // library's files. Two photos give "2 photos" and one gives "1 photo", followed by the size in
    // brackets. It is of use only once the album has been measured.
    static std::string measured(const PhotoVideoAlbum& album, bool photoMode) {
        const size_t count = photoMode ? album.photoCount() : album.videoCount();
        const std::string kind = std::string(photoMode ? "photo" : "video") + (count == 1 ? "" : "s");
        return fnd::format("%lu %@ (%@)", count, kind,
                           sizeTextFromMiB(photoMode ? album.photoSize() : album.videoSize()));
    }

    std::shared_ptr<PhotoVideoManager> photos_;
    fnd::NotificationCenter::Token accounted_ = 0;
};

TEST_F(AlbumScreenTest, RowsSayComputingUntilTheRefreshAfterTheirMeasurement) {
    holdMeasuring({"Sintra"});
    auto screen = openAlbums(true);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->title(), L("PHOTOS_LABEL"));
    auto table = screen->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 3) << "the empty album is not listed";
    EXPECT_EQ(textOf(*table, 0), "Camera Roll");
    EXPECT_EQ(detailOf(*table, 0), measured(*album("Camera Roll"), true));
    EXPECT_EQ(textOf(*table, 1), "Market day");
    EXPECT_EQ(textOf(*table, 2), "Sintra");
    // The number of photos is known before their size, so only the part in brackets waits for the
    // measurement.
    EXPECT_EQ(detailOf(*table, 2), "2 photos (Computing size...)");
    ASSERT_TRUE(screen->timer() && screen->timer()->isValid());

    releaseMeasuring("Sintra");
    // This delivers whatever the measurement queued, but the clock stands still and the timer
    // cannot fire.
    fnd::MainQueue::runUntilIdle();
    EXPECT_EQ(detailOf(*table, 2), "2 photos (Computing size...)") << "only the refresh shows it";
    // One full interval makes the refresh due once. It is enough both to show the size and to end
    // the timer, since Sintra was the only album held back.
    driver_.advance(PhotoVideoViewController::kRefreshInterval);
    driver_.runUntilIdle();
    EXPECT_EQ(detailOf(*table, 2), measured(*album("Sintra"), true));
    EXPECT_GT(album("Sintra")->photoSize(), 0);
    EXPECT_TRUE(photos_->isAllAcccounted());
    EXPECT_FALSE(screen->timer()) << "nothing is left to refresh once every album is measured";

    // The display's own commands reach the rows.
    const auto answer = driver_.perform({{"action", "tapRow"}, {"id", table->viewId()}, {"section", 0}, {"row", 2}});
    EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
    // Albums start out chosen, so a single tap on a measured row takes the choice away.
    EXPECT_FALSE(album("Sintra")->isPhotoSelected());
    EXPECT_NE(driver_.screenText().find("Sintra"), std::string::npos);
}

// A finger on a row while the screen's refresh comes round: the tap still chooses. With every album measured
// before the screen opens there is nothing to refresh, so no reload takes the row away from under the finger.
TEST_F(AlbumScreenTest, ATapThatSpansTheFirstSecondOfTheScreenChoosesItsAlbum) {
    auto screen = openAlbums(true);
    ASSERT_TRUE(screen);
    auto table = screen->tableView();
    ASSERT_EQ(textOf(*table, 2), "Sintra");
    auto cell = table->cellForRowAtIndexPath({0, 2});
    ASSERT_TRUE(cell);
    // Touches are sent in window coordinates, so the row's centre is converted from the cell's
    // own. It is taken before the clock moves, and the finger goes down and up at the same point.
    const gui::Point centre = cell->convertRect(cell->bounds(), nullptr).center();
    window_->sendTouch(gui::TouchPhase::Began, centre);
    // One and a half intervals put the moment of the first refresh between the two touches, well
    // away from either end.
    driver_.advance(PhotoVideoViewController::kRefreshInterval * 1.5);
    window_->sendTouch(gui::TouchPhase::Ended, centre);
    driver_.runUntilIdle();
    EXPECT_FALSE(album("Sintra")->isPhotoSelected()) << "the tap was lost";
}

TEST_F(AlbumScreenTest, GoingBackStopsTheRefreshOfAlbumsStillMeasured) {
    holdMeasuring({"Sintra"});
    auto screen = openAlbums(true);
    ASSERT_TRUE(screen && screen->timer());
    // The screen gives up its timer on the way back, so the test keeps its own pointer to see that
    // the timer was stopped and not merely let go.
    const auto timer = screen->timer();
    driver_.tapBack();
    driver_.settle();
    EXPECT_FALSE(timer->isValid()) << "no refresh after going back";
    EXPECT_FALSE(screen->timer());
    // The album's measurement ends after the screen has been left, with no timer remaining to show
    // it.
    releaseMeasuring("Sintra");
}

// The start of a PNG file, from which an image takes its size.
std::string pngHead(uint32_t width, uint32_t height) {
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // end.
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // Width comes first, then height, each as four bytes with the highest first: 120 becomes 00 00
    // 00 78. No picture data follows, so the result serves for reading a size and not for drawing.
    for (uint32_t value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
    }
    return bytes + std::string("\x08\x02\0\0\0\0\0\0\0", 9);
}

TEST_F(AlbumScreenTest, EveryPosterTakesOneSlotWithItsPictureWholeInIt) {
    // A wide, a tall and a small poster.
    photos::testing::TemporaryFolder folder("posters");
    const std::pair<const char*, gui::Size> posters[] = {
        {"Camera Roll", {120, 60}}, {"Market day", {30, 90}}, {"Sintra", {20, 20}}};
    for (const auto& [name, size] : posters) {
        const auto file = folder.path() / (std::string(name) + ".png");
        photos::testing::writeFile(file, pngHead(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height)));
        // The posters are set before the screen opens, so the rows are built with them from the
        // start.
        album(name)->setPosterImage(gui::Image::fromFile(file.string()));
    }
    auto screen = openAlbums(true);
    ASSERT_TRUE(screen);
    auto table = screen->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 3);
    const gui::Size slot = PhotoVideoCell::kPosterSlot;
    // Both are empty until the first row fills them, and the later rows are held against that
    // first row.
    std::optional<double> slotLeft, textLeft;
    for (int row = 0; row < 3; ++row) {
        auto cell = table->cellForRowAtIndexPath({0, row});
        ASSERT_TRUE(cell);
        cell->layoutSubviews();
        // The shape is compared by multiplying crosswise, which needs no division. A 120 by 60
        // poster shown at 40 by 20, for instance, gives 2400 on both sides.
        const gui::Size own = cell->imageView()->image().size();
        const gui::Rect shown = cell->imageView()->frame();
        SCOPED_TRACE(cell->textLabel()->text());
        // Scaled as a whole: the picture's shape, touching the slot on one side, centred in it.
        EXPECT_NEAR(shown.width * own.height, shown.height * own.width, 0.01);
        // One side has to fill the slot, and the two checks after this one keep the other side
        // from sticking out of it.
        EXPECT_TRUE(std::abs(shown.width - slot.width) < 0.01 || std::abs(shown.height - slot.height) < 0.01);
        EXPECT_LE(shown.width, slot.width + 0.01);
        EXPECT_LE(shown.height, slot.height + 0.01);
        // The slot is not a view that could be asked for its frame. As the picture is centred in
        // it, its left edge is the picture's middle less half the slot's width.
        const double left = shown.midX() - slot.width / 2;
        if (!slotLeft) slotLeft = left;
        EXPECT_NEAR(left, *slotLeft, 0.01) << "one slot on every row";
        EXPECT_NEAR(shown.midY(), cell->bounds().height / 2, 0.01);
        if (!textLeft) textLeft = cell->textLabel()->frame().x;
        EXPECT_NEAR(cell->textLabel()->frame().x, *textLeft, 0.01) << "the names line up";
        EXPECT_NEAR(cell->detailTextLabel()->frame().x, *textLeft, 0.01);
        EXPECT_GE(*textLeft, left + slot.width);
    }
}

TEST_F(AlbumScreenTest, TappingAnUnmeasuredAlbumMeasuresItAndKeepsItsChoice) {
    auto market = album("Market day");
    ASSERT_TRUE(market->isPhotoSelected());
    holdMeasuring({"Market day"});
    auto screen = openAlbums(true);
    ASSERT_TRUE(screen);
    auto table = screen->tableView();
    ASSERT_EQ(detailOf(*table, 1), "1 photo (Computing size...)") << "one photo, not \"1 photos\"";

    // Nothing else measures the album here: no worker runs and the clock does not move. The new
    // size therefore has to come from the tap itself, and the row shows it without waiting for a
    // refresh.
    driver_.tapRow(table->viewId(), {0, 1});
    EXPECT_TRUE(market->isAllAcccounted()) << "measured on the tap";
    EXPECT_TRUE(market->isPhotoSelected()) << "the first tap only measures";
    EXPECT_EQ(detailOf(*table, 1), measured(*market, true));
    driver_.tapRow(table->viewId(), {0, 1});
    EXPECT_FALSE(market->isPhotoSelected());
    EXPECT_TRUE(market->isVideoSelected()) << "the photo screen changes photo choices only";
}

TEST_F(AlbumScreenTest, OptionsActOnTheScreensKindAndTheDefaultIsStored) {
    auto screen = openAlbums(false);
    ASSERT_TRUE(screen);
    auto table = screen->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 2) << "the albums that hold the movie";
    EXPECT_EQ(textOf(*table, 0), "Camera Roll");
    EXPECT_EQ(detailOf(*table, 0), measured(*album("Camera Roll"), false));
    EXPECT_EQ(detailOf(*table, 1), measured(*album("Market day"), false));
    // One photo choice is made to differ from the others, so an option that touched photos by
    // mistake would show: choosing all or inverting would turn Sintra on again.
    album("Sintra")->setPhotoSelected(false);

    choose(screen, "NONE_BUTTON");
    EXPECT_EQ(photos_->selectedVideoCount(), 0);
    EXPECT_EQ(photos_->selectedVideoSize(), 0);
    EXPECT_TRUE(album("Camera Roll")->isPhotoSelected());
    choose(screen, "SET_AS_DEFAULT");
    // An empty list and no list are different results. The empty one records that nothing was
    // chosen, while a missing one is what remains when every album is chosen.
    EXPECT_EQ(storedList("Videos_Backup"), std::vector<std::string>{}) << "nothing chosen is an empty list";

    // Inverting after none turns on both movie albums, so the selected size must equal the total.
    choose(screen, "INVERT_BUTTON");
    EXPECT_TRUE(album("Camera Roll")->isVideoSelected());
    EXPECT_TRUE(album("Market day")->isVideoSelected());
    EXPECT_TRUE(album("Camera Roll")->isPhotoSelected());
    EXPECT_FALSE(album("Sintra")->isPhotoSelected()) << "photo choices untouched";
    EXPECT_DOUBLE_EQ(photos_->selectedVideoSize(), photos_->totalVideoSize());
    choose(screen, "SET_AS_DEFAULT");
    EXPECT_FALSE(storedList("Videos_Backup")) << "every album chosen stores no list";

    // Row 0 is Camera Roll, and tapping it off leaves Market day as the only name to store.
    driver_.tapRow(table->viewId(), {0, 0});
    choose(screen, "SET_AS_DEFAULT");
    EXPECT_EQ(storedList("Videos_Backup"), std::vector<std::string>{"Market day"});
    EXPECT_FALSE(storedList("Photos_Backup"));

    // Back on the tab, the Videos row shows the chosen part of the whole.
    driver_.tapBack();
    driver_.settle();
    auto tab = shownTab<AppStoreSelectableOptionsViewController>(tabs_);
    ASSERT_TRUE(tab);
    // Row 8 is the Videos row that openAlbums tapped to get here. It must now show the one chosen
    // album against both.
    EXPECT_EQ(detailOf(*tab->dataTableView(), 8),
              fnd::format("%@/%@", selection::megabytesText(album("Market day")->videoSize()),
                          selection::megabytesText(photos_->totalVideoSize())));
}

TEST_F(AlbumScreenTest, ASessionsAlbumsNeedNoMeasuringOrRefresh) {
    // The choice is dropped before the session is made, so the session holds photos of two albums
    // and Sintra gets no row.
    album("Sintra")->setPhotoSelected(false);
    const auto session = decodedSessionOfTheDevice();
    ASSERT_TRUE(session);
    // The session had to be made from the device first. The mode changes to restore only now,
    // before the screen over that session is built.
    fBackupMode = false;
    auto screen = makeAlbumScreen(session, true);
    navigation_->pushViewController(screen, false);
    driver_.settle();
    auto table = screen->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 2) << "the albums the backup took photos of";
    EXPECT_EQ(textOf(*table, 0), "Camera Roll");
    // The expected text comes from the device's album, while the row shows the session's decoded
    // one, so the size has to survive the archive.
    EXPECT_EQ(detailOf(*table, 0), measured(*album("Camera Roll"), true));
    EXPECT_EQ(textOf(*table, 1), "Market day");
    EXPECT_FALSE(screen->timer());

    choose(screen, "ALL_BUTTON");
    EXPECT_EQ(session->selectedPhotoCount(), static_cast<int32_t>(album("Camera Roll")->photoCount() +
                                                                  album("Market day")->photoCount()));
    // The screen of a session stores under the restore key, and again a full choice leaves no list
    // there.
    choose(screen, "SET_AS_DEFAULT");
    EXPECT_FALSE(storedList("Photos_Restore"));
    choose(screen, "NONE_BUTTON");
    EXPECT_EQ(session->selectedPhotoCount(), 0);
}

} // namespace
} // namespace tessaly::selection_testing
