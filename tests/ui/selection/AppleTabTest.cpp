// The applications and stock-app data tab over the device's inventory: the stock-app status line, select all
// leaving kinds without data unchosen, and the applications' total and largest one kept for the free-space check.
#include "SelectionTestSupport.h"
#include "core/SizeText.h"

#include "ui/selection/AppStoreSelectableOptionsViewController.h"

#include "fakes/ScriptedStorageHelper.h"
#include "fnd/text/NumberFormatter.h"
#include "gui/AlertView.h"
#include "storage/StorageBackendClasses.h"
#include "model/Application.h"
#include "model/BackupSession.h"
#include "ui/selection/AppStoreCells.h"

#include <atomic>
#include <chrono>
#include <fstream>

namespace tessaly::selection_testing {
namespace {

class AppleTabTest : public SelectionTest {};

// A service whose free space shows as none until a read of it has ended, and whose read waits until let go.
class SpaceReadingStorage : public testing::ScriptedStorageHelper {
public:
    double freeSpace() const override { return read_ ? space_.load() : 0.0; }
    void refreshFreeSpace() override {
        while (!letGo_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        read_ = true;
    }
    void letReadEnd(double space) {
        space_ = space;
        letGo_ = true;
    }
    bool readEnded() const { return read_; }

private:
    std::atomic<double> space_{0};
    std::atomic<bool> letGo_{false};
    std::atomic<bool> read_{false};
};

std::shared_ptr<SpaceReadingStorage>& spaceReadingStorage() {
    static std::shared_ptr<SpaceReadingStorage> storage;
    return storage;
}
std::shared_ptr<SpaceReadingStorage> sharedSpaceReadingStorage() { return spaceReadingStorage(); }

// Choosing on a service whose space was never read raises no alert (unread is unknown, not full); once read, a
// choice larger than the room left is still warned of.
TEST_F(AppleTabTest, ChoosingWeighsTheServiceOnlyOnceItsSpaceIsRead) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    spaceReadingStorage() = std::make_shared<SpaceReadingStorage>();
    supervisor.setStorageBackendClass(
        kStorageBox, std::make_shared<SharedStorageBackendClass<SpaceReadingStorage, &sharedSpaceReadingStorage>>());
    supervisor.setStorageToBox();
    fFreeSpaceCheckEnabled = true;
    const auto restore = [&] {
        spaceReadingStorage()->letReadEnd(0);
        fFreeSpaceCheckEnabled = false;
        registerStorageBackendClasses(supervisor);
        supervisor.setStorageToLocal();
    };

    auto tabs = openTabs(true, 0);
    auto tab = tabs ? shownTab<AppStoreSelectableOptionsViewController>(tabs) : nullptr;
    if (!tab) restore();
    ASSERT_TRUE(tab);
    chooseOption(tab, "ALL_BUTTON");
    if (supervisor.findLargestDataSet().size <= 0) restore();
    ASSERT_GT(supervisor.findLargestDataSet().size, 0) << "the device template's stock apps hold data";
    EXPECT_FALSE(driver_.frontAlert()) << "an alert for a service whose space was not read yet";
    while (driver_.frontAlert()) driver_.pressAlertButton(0);

    spaceReadingStorage()->letReadEnd(supervisor.findLargestDataSet().size / 2);
    EXPECT_TRUE(fnd::MainQueue::runUntil([] { return spaceReadingStorage()->readEnded(); }));
    fnd::MainQueue::runUntilIdle();
    chooseOption(tab, "NONE_BUTTON");
    chooseOption(tab, "ALL_BUTTON");
    auto alert = driver_.frontAlert();
    EXPECT_TRUE(alert) << "a choice larger than the service's room left went unwarned";
    if (alert) {
        EXPECT_NE(alert->message().find(supervisor.storageEngineName()), std::string::npos) << alert->message();
    }
    while (driver_.frontAlert()) driver_.pressAlertButton(0);
    restore();
}

TEST_F(AppleTabTest, StockAppsAndApplicationsFollowTheOptions) {
    auto tabs = openTabs(true, 0);
    ASSERT_TRUE(tabs);
    auto tab = shownTab<AppStoreSelectableOptionsViewController>(tabs);
    ASSERT_TRUE(tab);
    ASSERT_EQ(tab->tableContentType(), kContentStockApps);
    EXPECT_EQ(tab->dataTableView()->numberOfRowsInSection(0), 10);

    chooseOption(tab, "ALL_BUTTON");
    const StockAppChoices& choices = manager_->stockAppChoices();
    for (int kind = 0; kind < kStockAppKindCount; ++kind) {
        const auto stockKind = static_cast<StockAppKind>(kind);
        if (stockKind == StockAppKind::Photos || stockKind == StockAppKind::Videos) continue;
        EXPECT_EQ(choices.has(stockKind), choices.size(stockKind) > 0) << kind;
    }
    const auto line = [&] {
        return fnd::format("%lu/%ld %@ %@ [%@]", static_cast<size_t>(manager_->countAppleStockApps()), int64_t{10},
                           L("APPLE_STOCK_APPS_LABEL"), L("SELECTED"),
                           sizeTextFromMiB(manager_->selectedAppleStockAppsSize()));
    };
    EXPECT_EQ(statusText(*tab), line());
    chooseOption(tab, "NONE_BUTTON");
    EXPECT_EQ(manager_->countAppleStockApps(), 0);
    EXPECT_EQ(statusText(*tab), line());

    if (!tab->hasApplicationList()) GTEST_SKIP() << "the device template has no applications";
    driver_.selectSegment(tab->segmentedControl()->viewId(), 1);
    ASSERT_EQ(tab->tableContentType(), kContentAppStoreApps);
    chooseOption(tab, "NONE_BUTTON");
    EXPECT_EQ(tab->totalMegaBytes(), 0);
    EXPECT_FALSE(manager_->largestApplication());
    chooseOption(tab, "ALL_BUTTON");
    double total = 0;
    std::shared_ptr<Application> largest;
    for (const auto& application : manager_->currentApplications().items()) {
        if (!application->isSelected()) continue;
        total += application->totalSize();
        if (!largest || application->totalSize() > largest->totalSize()) largest = application;
    }
    EXPECT_DOUBLE_EQ(tab->totalMegaBytes(), total);
    EXPECT_EQ(manager_->largestApplication(), largest);
}

// The device's applications sort by name, size and install date; a session records no install date, so a restore
// sorts by name and size only.
TEST_F(AppleTabTest, TheSortBarOffersTheInstallDateInBackupModeOnly) {
    auto session = std::make_shared<BackupSession>(fnd::Date(810000000.0));
    session->addApplication(std::make_shared<Application>("Fieldnote"));
    struct Case {
        bool backup;
        std::shared_ptr<StockAppDataReceiver> receiver;
        std::vector<std::string> titles;
    };
    // The order shown is marked: by name, ascending, as the list comes.
    const std::string up = " \u25B2";
    const std::string down = " \u25BC";
    for (const Case& c : {Case{true, manager_, {L("SORT_BY_NAME") + up, L("SORT_BY_SIZE"), L("SORT_BY_INSTALL_DATE")}},
                          Case{false, session, {L("SORT_BY_NAME") + up, L("SORT_BY_SIZE")}}}) {
        fBackupMode = c.backup;
        auto tab = std::make_shared<AppStoreSelectableOptionsViewController>(c.receiver, nullptr);
        tab->view();
        ASSERT_TRUE(tab->sortControl());
        const auto titles = [&] {
            std::vector<std::string> shown;
            for (int segment = 0; segment < tab->sortControl()->numberOfSegments(); ++segment) {
                shown.push_back(tab->sortControl()->titleForSegment(segment));
            }
            return shown;
        };
        EXPECT_EQ(titles(), c.titles) << (c.backup ? "backup" : "restore");
        // Size, then size again: the mark moves to it and turns round with the order.
        tab->sortBy(AppStoreSelectableOptionsViewController::kSortSize);
        EXPECT_EQ(titles().at(0), L("SORT_BY_NAME"));
        EXPECT_EQ(titles().at(1), L("SORT_BY_SIZE") + up);
        tab->sortBy(AppStoreSelectableOptionsViewController::kSortSize);
        EXPECT_EQ(titles().at(1), L("SORT_BY_SIZE") + down);
        EXPECT_FALSE(tab->shownAscending());
    }
}

// A row reused for another application shows that application's icon, or the generic one when it has none: after
// each sort every row's picture is its own application's, and every row's text starts at the same place.
TEST_F(AppleTabTest, EveryApplicationRowShowsItsOwnIconAfterASort) {
    const auto applications = manager_->currentApplications().items();
    if (applications.size() < 2) GTEST_SKIP() << "the device template has fewer than two applications";
    const auto png = [](const std::string& path, uint32_t side) {
        unsigned char header[24] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
        for (int i = 0; i < 4; ++i) header[16 + i] = header[20 + i] = static_cast<unsigned char>(side >> (24 - 8 * i));
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
    };
    // Every other application has an icon of its own; the rest have none.
    for (size_t i = 0; i < applications.size(); ++i) {
        std::optional<std::string> icon;
        if (i % 2 == 0) {
            icon = "/tmp/icon-" + std::to_string(i) + ".png";
            png(*icon, 40 + static_cast<uint32_t>(i));
        }
        applications[i]->setIconPath(icon);
    }
    auto tabs = openTabs(true, 0);
    ASSERT_TRUE(tabs);
    auto tab = shownTab<AppStoreSelectableOptionsViewController>(tabs);
    ASSERT_TRUE(tab && tab->hasApplicationList());
    if (tab->tableContentType() != kContentAppStoreApps) driver_.selectSegment(tab->segmentedControl()->viewId(), 1);
    ASSERT_TRUE(tab->sortControl());
    for (int segment = 0; segment < tab->sortControl()->numberOfSegments(); ++segment) {
        driver_.selectSegment(tab->sortControl()->viewId(), segment);
        driver_.settle();
        window_->layoutIfNeeded();
        int rows = 0;
        std::optional<double> textStart;
        const std::string generic = gui::Image::named("AppStore").path();
        for (const auto& cell : driver_.all<AppStoreAppCell>()) {
            if (!cell->application()) continue;
            ++rows;
            const auto icon = cell->application()->iconPath();
            // One without an icon of its own shows the generic one, and its text starts where every other does.
            EXPECT_EQ(cell->imageView()->image().path(), icon.value_or(generic)) << cell->application()->name();
            EXPECT_FALSE(cell->imageView()->isHidden()) << cell->application()->name();
            if (!textStart) textStart = cell->textLabel()->frame().x;
            EXPECT_EQ(cell->textLabel()->frame().x, *textStart) << cell->application()->name();
        }
        EXPECT_GT(rows, 1) << "segment " << segment;
        EXPECT_FALSE(generic.empty());
    }
}

// The long-press sheet's data choice changes what an application adds to the backup: the status line's count and
// size follow at once, as after a tap.
TEST_F(AppleTabTest, TheDataChoiceOfTheLongPressSheetUpdatesTheStatusLine) {
    auto tabs = openTabs(true, 0);
    ASSERT_TRUE(tabs);
    auto tab = shownTab<AppStoreSelectableOptionsViewController>(tabs);
    ASSERT_TRUE(tab);
    if (!tab->hasApplicationList()) GTEST_SKIP() << "the device template has no applications";
    driver_.selectSegment(tab->segmentedControl()->viewId(), 1);
    chooseOption(tab, "ALL_BUTTON");
    std::shared_ptr<AppStoreAppCell> cell;
    for (const auto& shown : driver_.all<AppStoreAppCell>()) {
        const auto application = shown->application();
        if (application && application->isSelected() && (application->hasDocumentsDir() || application->hasLibraryDir())) {
            cell = shown;
            break;
        }
    }
    if (!cell) GTEST_SKIP() << "no application of the device template holds data";
    const std::string before = statusText(*tab);
    driver_.longPress(cell->viewId());
    ASSERT_TRUE(driver_.frontSheet());
    driver_.pressSheetButton(L("EXCLUDE_BOTH_DATA"));
    driver_.runUntilIdle();
    ASSERT_FALSE(cell->application()->isSelected());
    const std::string after = statusText(*tab);
    EXPECT_NE(after, before);
    tab->updateSelectedCountStatus();
    EXPECT_EQ(after, statusText(*tab)) << "the line was not rebuilt";
}

} // namespace
} // namespace tessaly::selection_testing
