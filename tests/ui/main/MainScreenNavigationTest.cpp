// Where the main screen leads, over the real data manager and the local folder in a fresh device: the data
// configuration of each mode, the storage and help buttons, and the share sheet with one activity run.
#include "MainScreenTestSupport.h"

#include "app/ScreenWiring.h"
#include "core/ProgressOverlay.h"
#include "core/Mirrors.h"
#include "gui/ActionSheet.h"
#include "gui/ActivityViewController.h"
#include "gui/Pasteboard.h"
#include "gui/PopoverController.h"
#include "gui/TabBarController.h"
#include "model/BackupSession.h"
#include "fnd/text/DateFormatter.h"
#include "storage/StorageLayout.h"
#include "ui/main/MainScreenActivator.h"
#include "ui/main/MainScreenSharing.h"
#include "ui/main/WebViewController.h"
#include "ui/selection/AppStoreSelectableOptionsViewController.h"
#include "ui/selection/CydiaSelectableOptionsViewController.h"
#include "ui/selection/FilesSelectableOptionsViewController.h"
#include "ui/selection/BackupSessionsViewController.h"
#include "ui/selection/OtherSelectableOptionsViewController.h"

#include <gmock/gmock.h>

#include <unistd.h>

namespace tessaly {
namespace {

using namespace testing_main;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr char kHelpLinkForTest[] = "https://127.0.0.1:9/help.html";

class MainScreenNavigationTest : public MainScreenTest {
protected:
    void SetUp() override {
        MainScreenTest::SetUp();
        wireScreens();
        fnd::Settings::shared().setObject(fnd::Value(kHelpLinkForTest), "HelpLink");
        for (auto* flag : {&fAutoScanAppStoreAppsEnabled, &fAutoScanStockAppsEnabled, &fAutoScanOtherOptionsEnabled,
                           &fAutoScanPhotosEnabled, &fAutoScanVideosEnabled})
            *flag = false;
    }
    void TearDown() override {
        gui::Device::current().setProvider(nullptr);
        MainScreenTest::TearDown();
    }
    std::shared_ptr<gui::NavigationController> navigation() const {
        return std::dynamic_pointer_cast<gui::NavigationController>(window_->rootViewController());
    }
    // The kinds of tab of the data-configuration screen on top of the navigation stack, in order.
    std::vector<std::string> shownTabs() const {
        auto tabs = std::dynamic_pointer_cast<gui::TabBarController>(navigation()->topViewController());
        if (!tabs) return {"(no tab bar)"};
        std::vector<std::string> kinds;
        for (const auto& tab : tabs->viewControllers()) {
            auto wrapper = std::dynamic_pointer_cast<gui::NavigationController>(tab);
            auto root = wrapper ? wrapper->viewControllers().front() : tab;
            if (std::dynamic_pointer_cast<AppStoreSelectableOptionsViewController>(root)) kinds.push_back("apple");
            else if (std::dynamic_pointer_cast<CydiaSelectableOptionsViewController>(root)) kinds.push_back("packages");
            else if (std::dynamic_pointer_cast<FilesSelectableOptionsViewController>(root)) kinds.push_back("files");
            else if (std::dynamic_pointer_cast<OtherSelectableOptionsViewController>(root)) kinds.push_back("folders");
            else kinds.push_back("other");
        }
        return kinds;
    }
    // A session of this device with nothing in it, as the current one: enough for restore mode.
    void addEmptySession() {
        auto session = std::make_shared<BackupSession>(fnd::Date(fnd::Clock::shared().wallTime()));
        session->setTitle(std::string("Empty"));
        manager()->backupSessions().append(session);
        manager()->setCurrentBackupSession(session);
    }
    // The bar places an item it has just been given at its next layout pass.
    void tapShareButton() {
        window_->layoutIfNeeded();
        driver_.tap(screen_->rightBarButtonItem()->viewId());
        driver_.settle();
    }
    std::shared_ptr<gui::ActivityViewController> presentedSheet() const {
        return std::dynamic_pointer_cast<gui::ActivityViewController>(navigation()->presentedViewController());
    }
};

TEST_F(MainScreenNavigationTest, DetailsOpensTheTabsOfTheModeAndBackLeadsHome) {
    start();
    tap(screen_->backUpButton());
    ASSERT_EQ(screen_->quickLeftButton()->currentTitle(), L("DETAILS_LBL"));
    const struct {
        const char* what;
        std::function<void()> scans;
        std::vector<std::string> tabs;
    } cases[] = {
        {"packages only", [] {}, {"packages", "files"}},
        {"with folders", [] { fAutoScanOtherOptionsEnabled = true; }, {"packages", "files", "folders"}},
        {"with stock apps", [] { fAutoScanStockAppsEnabled = true; }, {"apple", "packages", "files"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.scans();
        tap(screen_->quickLeftButton());
        EXPECT_THAT(shownTabs(), ElementsAreArray(c.tabs));
        EXPECT_TRUE(fBackupMode);
        driver_.tapBack();
        driver_.settle();
        EXPECT_EQ(navigation()->topViewController(), screen_);
        fAutoScanOtherOptionsEnabled = fAutoScanStockAppsEnabled = false;
    }
    // Still in backup mode after coming back.
    EXPECT_FALSE(screen_->restoreButton()->isEnabled());
    tap(screen_->backUpButton());

    // In restore mode the session's content decides: an empty session has nothing to choose.
    addEmptySession();
    tap(screen_->restoreButton());
    ASSERT_FALSE(fBackupMode);
    tap(screen_->quickLeftButton());
    EXPECT_EQ(navigation()->topViewController(), screen_);
    EXPECT_EQ(takeAlertMessage(), L("NOTHING_TO_RESTORE"));
    EXPECT_FALSE(fBackupMode);
}

TEST_F(MainScreenNavigationTest, TheStorageButtonReloadsInNeutralAndOffersTheHistoryInRestoreMode) {
    start();
    int loads = 0;
    auto token = fnd::NotificationCenter::shared().addObserver(kDataLoadedNotification,
                                                               [&](const fnd::Notification&) { ++loads; });
    tap(screen_->storageButton());
    waitForLoad();
    if (alertTagged(MainViewController::kLoadProblemAlert)) driver_.pressAlertButton(0);
    fnd::NotificationCenter::shared().removeObserver(token);
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(driver_.frontSheet());

    addEmptySession();
    tap(screen_->restoreButton());
    ASSERT_TRUE(screen_->storageButton()->isEnabled());
    tap(screen_->storageButton());
    auto sheet = driver_.frontSheet();
    ASSERT_TRUE(sheet);
    // On the local folder there is no other device to take backups from.
    std::vector<std::string> titles;
    for (int i = 0; i < sheet->numberOfButtons(); ++i) titles.push_back(sheet->buttonTitleAtIndex(i));
    EXPECT_THAT(titles, ::testing::UnorderedElementsAre(L("BACKUP_HISTORY"), L("CANCEL_BUTTON")));
    driver_.pressSheetButton(L("BACKUP_HISTORY"));
    driver_.settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<BackupSessionsViewController>(screen_->presentedViewController()));
}

// A session chosen in the history is the one restore mode shows after a reload, the one a deletion in the history
// asks for and the one the storage button's asks for alike, while the storage holds it; once it is gone the newest
// is shown.
TEST_F(MainScreenNavigationTest, TheSessionChosenInTheHistoryOutlastsReloadsWhileItIsStored) {
    start();
    std::vector<fnd::Date> dates;
    for (int backup = 0; backup < 3; ++backup) {
        fnd::Clock::shared().advance(10);
        tap(screen_->quickLeftButton());
        waitForOperation();
        ASSERT_TRUE(alertTagged(MainViewController::kBackupDoneAlert)) << takeAlertMessage();
        driver_.pressAlertButton(0);
        dates.push_back(manager()->currentBackupSession()->sessionDate());
    }
    const auto display = fnd::DateFormatter::withFormat(fnd::displayDateFormat);
    // The session on show, by the date line of the neutral screen.
    const auto shownDate = [&] {
        EXPECT_TRUE(screen_->backUpButton()->isEnabled() && screen_->restoreButton()->isEnabled());
        const std::string line = screen_->lastBackupDate()->text();
        for (const fnd::Date date : dates) {
            if (line.find(display.stringFromDate(date)) != std::string::npos) return date;
        }
        ADD_FAILURE() << "no session's date in " << line;
        return fnd::Date();
    };
    // The history screen from restore mode: the wheel turned to `deleted` (rows newest first) and that session
    // deleted when given, then turned to `row` and the screen closed on it; back to neutral.
    const auto chooseInHistory = [&](std::optional<int> deleted, int row) {
        tap(screen_->restoreButton());
        tap(screen_->storageButton());
        driver_.pressSheetButton(L("BACKUP_HISTORY"));
        driver_.settle();
        auto history = std::dynamic_pointer_cast<BackupSessionsViewController>(screen_->presentedViewController());
        ASSERT_TRUE(history);
        // The sessions a load did not read are read first.
        ASSERT_TRUE(fnd::MainQueue::runUntil([] { return !ProgressOverlay::isActive(); }, 120, 30));
        driver_.runUntilIdle();
        driver_.settle();
        tap(history->backupTitle());
        if (deleted) {
            driver_.spinPicker(history->backupSessionDatePicker()->viewId(), *deleted);
            tap(history->deleteButton());
            const size_t before = manager()->backupSessions().size();
            driver_.pressAlertButton(L("YES_BUTTON"));
            ASSERT_TRUE(fnd::MainQueue::runUntil(
                [&] { return manager()->backupSessions().size() < before && !ProgressOverlay::isActive(); }, 120, 30));
            driver_.runUntilIdle();
            driver_.settle();
        }
        driver_.spinPicker(history->backupSessionDatePicker()->viewId(), row);
        tap(history->selectButton());
        tap(history->closeButton());
        driver_.settle();
        if (screen_->isLoading()) waitForLoad();
        if (!fBackupMode) tap(screen_->restoreButton());
    };
    const auto reloadFromTheStorageButton = [&] {
        tap(screen_->storageButton());
        waitForLoad();
    };

    chooseInHistory(std::nullopt, 2);
    EXPECT_EQ(shownDate(), dates[0]);
    reloadFromTheStorageButton();
    EXPECT_EQ(shownDate(), dates[0]) << "the oldest, still stored, stays chosen";

    // Deleting the newest in the history asks for a reload; the oldest, chosen again, is kept.
    chooseInHistory(0, 1);
    dates.pop_back();
    EXPECT_EQ(shownDate(), dates[0]);
    ASSERT_TRUE(manager()->currentBackupSession());
    EXPECT_EQ(manager()->currentBackupSession()->sessionDate(), dates[0]);

    // Gone from the storage (removed there by other means, and the folder listed afresh as a service's listing is at
    // a reload): the next reload shows the newest.
    const fs::path folder = LocalStorageHelper::storageFolder();
    ASSERT_TRUE(fs::remove(folder / historyFileName(dates[0])));
    fs::remove_all(folder / sessionFolderName(dates[0]));
    sharedLocalStorageHelper()->flushCache();
    reloadFromTheStorageButton();
    EXPECT_EQ(shownDate(), dates[1]);
    reloadFromTheStorageButton();
    EXPECT_EQ(shownDate(), dates[1]);
}

TEST_F(MainScreenNavigationTest, HelpShowsTheConfiguredPageOnlyWithANetwork) {
    start();
    driver_.tap(screen_->helpButton()->viewId());
    driver_.settle();
    auto help = std::dynamic_pointer_cast<WebViewController>(screen_->presentedViewController());
    ASSERT_TRUE(help);
    EXPECT_EQ(help->contentURL(), kHelpLinkForTest);
    EXPECT_EQ(help->title(), L("HELP_BTN_LBL"));
    // Nothing answers at the link: the screen says so in plain words, the library's text stays in the log.
    auto page = help->webView();
    ASSERT_TRUE(page);
    ASSERT_TRUE(fnd::MainQueue::runUntil([&] { return !page->failureLabel()->isHidden(); }, 120, 30));
    EXPECT_TRUE(page->webview()->isHidden());
    const std::string said = page->failureLabel()->text();
    EXPECT_TRUE(said.starts_with(L("PAGE_NOT_LOADED_MESSAGE").substr(0, 20))) << said;
    EXPECT_EQ(said.find(page->webview()->lastError()), std::string::npos) << said;
    EXPECT_FALSE(ProgressOverlay::isActive());
    screen_->dismissViewController(false);
    driver_.settle();

    fnd::writePropertyListFile(dev::kNetworkFilePath, fnd::Value::dictionary({{"Reachability", "none"}}),
                               fnd::PlistFormat::Xml);
    driver_.tap(screen_->helpButton()->viewId());
    driver_.settle();
    EXPECT_FALSE(screen_->presentedViewController());
    EXPECT_TRUE(driver_.frontAlert()) << "the no-connection message";
}

TEST_F(MainScreenNavigationTest, TheShareSheetOffersTheActivitiesAndCopiesThePackageList) {
    start();
    tap(screen_->backUpButton());
    tapShareButton();
    auto sheet = presentedSheet();
    ASSERT_TRUE(sheet);
    std::vector<std::string> titles;
    for (const auto& activity : sheet->availableActivities()) titles.push_back(activity->activityTitle());
    EXPECT_THAT(titles, ElementsAre("Facebook", "Twitter", "Follow Me", "Message", "Mail", "vCard", "App Usage",
                                    "Print", "Copy"));
    const fnd::Value& info = sheet->userInfo();
    const std::string packages = manager()->getPackagesAsText();
    ASSERT_FALSE(packages.empty());
    EXPECT_EQ(info["text"].asString(), packages);
    EXPECT_EQ(info["url"].asString(), kHelpLinkForTest);
    EXPECT_EQ(info["text_twitter"].asString(), manager()->twitterFeedData());
    // The posting activities read their own texts.
    EXPECT_EQ(sheet->availableActivities()[0]->userInfo()["text"].asString(), info["text_facebook"].asString());
    EXPECT_EQ(sheet->availableActivities()[1]->userInfo()["text"].asString(), manager()->twitterFeedData());

    gui::Pasteboard::general().setItems({});
    driver_.tap(driver_.find("Copy")->viewId());
    driver_.settle();
    EXPECT_FALSE(presentedSheet());
    const auto& items = gui::Pasteboard::general().items();
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0], (gui::PasteboardItem{gui::Pasteboard::textType, packages}));
    EXPECT_EQ(items[1], (gui::PasteboardItem{gui::Pasteboard::urlType, kHelpLinkForTest}));

    // A pad shows the same sheet in a popover at the share button.
    auto pad = std::make_shared<gui::FixedDeviceInfo>();
    pad->idiom = gui::UserInterfaceIdiom::Pad;
    gui::Device::current().setProvider(pad);
    tapShareButton();
    auto copy = driver_.find("Copy");
    auto popover = gui::PopoverController::containing(*copy);
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isPopoverVisible());
    gui::Pasteboard::general().setItems({});
    driver_.tap(copy->viewId());
    driver_.settle();
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_FALSE(gui::Pasteboard::general().items().empty());
}

// With nothing listed in the mode the sheet opens alone, no warning over it, and without the print, which is of the
// list alone; what remains shares the link.
TEST_F(MainScreenNavigationTest, WithNothingListedTheSheetOpensWithoutAWarningOrThePrint) {
    start();
    addEmptySession();
    tap(screen_->restoreButton());
    ASSERT_FALSE(fBackupMode);
    ASSERT_EQ(manager()->getPackagesAsText(false), "");
    tapShareButton();
    auto sheet = presentedSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(driver_.frontAlert(), nullptr) << "no alert over the sheet";
    std::vector<std::string> titles;
    for (const auto& activity : sheet->availableActivities()) titles.push_back(activity->activityTitle());
    EXPECT_THAT(titles, ElementsAre("Facebook", "Twitter", "Follow Me", "Message", "Mail", "vCard", "App Usage", "Copy"));

    gui::Pasteboard::general().setItems({});
    driver_.tap(driver_.find("Copy")->viewId());
    driver_.settle();
    EXPECT_EQ(driver_.frontAlert(), nullptr);
    const auto& items = gui::Pasteboard::general().items();
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front(), (gui::PasteboardItem{gui::Pasteboard::urlType, kHelpLinkForTest}));
}

// Loading a library runs its code as root: only a root-owned file nobody else can write is loaded.
TEST(ActivatorLibraryTest, OnlyARootOwnedFileNobodyElseCanWriteIsLoaded) {
    ASSERT_EQ(geteuid(), 0u) << "the device runs its tests as root";
    std::string library;
    for (const auto& entry : fs::directory_iterator("/usr/lib")) {
        if (entry.is_directory() && fs::exists(entry.path() / "libz.so.1")) {
            library = fs::canonical(entry.path() / "libz.so.1").string();
            break;
        }
    }
    ASSERT_FALSE(library.empty()) << "a real shared library to load";
    const fs::path folder = fs::temp_directory_path() / "activator-test";
    fs::remove_all(folder);
    fs::create_directories(folder / "folder.dylib");
    const auto copy = [&](const char* name, fs::perms perms) {
        fs::copy_file(library, folder / name);
        fs::permissions(folder / name, perms);
        return (folder / name).string();
    };
    using fs::perms;
    const std::string good = copy("good.dylib", perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    const std::string groupWritable = copy("group.dylib", perms::owner_all | perms::group_write);
    const std::string othersWritable = copy("others.dylib", perms::owner_read | perms::others_write);
    fs::create_symlink(good, folder / "link.dylib");
    const struct {
        std::string path;
        bool loaded;
    } cases[] = {
        {(folder / "missing.dylib").string(), false},
        {groupWritable, false},
        {othersWritable, false},
        {(folder / "link.dylib").string(), false},
        {(folder / "folder.dylib").string(), false},
        {good, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loadActivatorLibrary(c.path), c.loaded) << c.path;
        EXPECT_EQ(isActivatorLibraryLoaded(), c.loaded) << c.path;
    }
    closeActivatorLibrary();
    EXPECT_FALSE(isActivatorLibraryLoaded());
    fs::remove_all(folder);
}

} // namespace
} // namespace tessaly
