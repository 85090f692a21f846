// The packages and repositories tab over the device's inventory (backup mode) and a session (restore mode): the
// status line, all/none/invert and the firmware selection over every section, the search on names with case and
// diacritics ignored, and the repositories' default saved and read back by a fresh inventory.
#include "SelectionTestSupport.h"

#include "fnd/text/TextCompare.h"
#include "ui/selection/CydiaCells.h"
#include "model/PackageSection.h"
#include "model/RepositorySource.h"

namespace tessaly::selection_testing {
namespace {

class PackagesTabTest : public SelectionTest {
protected:
    std::shared_ptr<CydiaSelectableOptionsViewController> openPackages(bool backupMode) {
        tabs_ = openTabs(backupMode);
        for (int index = 0; tabs_ && index < static_cast<int>(tabs_->viewControllers().size()); ++index) {
            if (index != tabs_->selectedIndex()) {
                driver_.selectTab(index);
                driver_.settle();
            }
            if (auto tab = shownTab<CydiaSelectableOptionsViewController>(tabs_)) return tab;
        }
        ADD_FAILURE() << "no packages tab";
        return nullptr;
    }
    size_t selectedCount() const {
        return static_cast<size_t>(fBackupMode ? manager_->countCurrentPackages() : manager_->countRestorePackages());
    }
    size_t topLevelCount() const {
        size_t count = 0;
        for (const auto& package : (fBackupMode ? manager_->currentPackages() : manager_->oldPackages()).items()) {
            count += package->isTopLevel();
        }
        return count;
    }
    std::string packagesLine() const {
        const size_t all = fBackupMode ? manager_->currentPackages().size() : manager_->oldPackages().size();
        return fnd::format(L("SELECTED_PACKAGES_LABEL"), selectedCount(), all);
    }
    int shownRows(const CydiaSelectableOptionsViewController& tab) const {
        int rows = 0;
        for (int section = 0; section < tab.dataTableView()->numberOfSections(); ++section) {
            rows += tab.dataTableView()->numberOfRowsInSection(section);
        }
        return rows;
    }
    std::shared_ptr<gui::TabBarController> tabs_;
};

TEST_F(PackagesTabTest, SelectOperationsCoverEverySectionInBothModes) {
    for (bool backupMode : {true, false}) {
        SCOPED_TRACE(backupMode ? "backup" : "restore");
        if (!backupMode) {
            navigation_->popToRootViewController(false);
            driver_.settle();
            makeCurrentSession({{"Alpha", "com.example.alpha"}, {"Beta", "com.example.beta"}, {"Gamma", "org.gamma"}});
        }
        auto tab = openPackages(backupMode);
        ASSERT_TRUE(tab);
        ASSERT_GT(topLevelCount(), 1u);
        EXPECT_EQ(statusText(*tab), packagesLine());

        // A search hides most packages; the options still reach all of them.
        const std::string name = (fBackupMode ? manager_->currentPackages() : manager_->oldPackages()).items().front()->name();
        driver_.type(tab->searchBar()->viewId(), name);
        ASSERT_GT(shownRows(*tab), 0);
        chooseOption(tab, "NONE_BUTTON");
        EXPECT_EQ(selectedCount(), 0u);
        EXPECT_EQ(statusText(*tab), packagesLine());
        chooseOption(tab, "ALL_BUTTON");
        EXPECT_EQ(selectedCount(), topLevelCount());
        chooseOption(tab, "INVERT_BUTTON");
        EXPECT_EQ(selectedCount(), 0u);

        // A row tap switches its package and the header count follows.
        driver_.cancelSearch(tab->searchBar()->viewId());
        driver_.tapRow(tab->dataTableView()->viewId(), {0, 0});
        EXPECT_EQ(statusText(*tab), packagesLine());
        const auto header = tab->titleForHeaderInSection(*tab->dataTableView(), 0);
        ASSERT_TRUE(header);
        EXPECT_NE(header->find(" - 1/"), std::string::npos) << *header;

        // Every package without a firmware requirement counts as compatible.
        chooseOption(tab, "FW_COMPATIBLE");
        const std::string version = Supervisor::sharedSupervisor().deviceSystemVersion();
        for (const auto& package : (fBackupMode ? manager_->currentPackages() : manager_->oldPackages()).items()) {
            EXPECT_EQ(fBackupMode ? package->isBackupSelected() : package->isRestoreSelected(),
                      package->isFirmwareCompatible(version))
                << package->packageName();
        }
    }
}

TEST_F(PackagesTabTest, SearchIgnoresCaseAndDiacriticsAndClearingShowsEverySection) {
    auto tab = openPackages(true);
    ASSERT_TRUE(tab);
    const auto sections = tab->sections().size();
    std::shared_ptr<CydiaFile> target;
    for (const auto& package : manager_->currentPackages().items()) {
        if (package->name().find('e') != std::string::npos) target = package;
    }
    ASSERT_TRUE(target);
    // Upper case, and an accent on the first "e".
    std::string wanted = fnd::uppercased(target->name());
    wanted.replace(wanted.find('E'), 1, "\xC3\x89");
    driver_.type(tab->searchBar()->viewId(), wanted);
    ASSERT_TRUE(tab->filteredSections());
    bool found = false;
    for (int section = 0; section < tab->dataTableView()->numberOfSections(); ++section) {
        for (int row = 0; row < tab->dataTableView()->numberOfRowsInSection(section); ++row) {
            auto cell = tab->cellForRowAtIndexPath(*tab->dataTableView(), {section, row});
            found = found || cell->textLabel()->text() == target->name();
            EXPECT_TRUE(fnd::textContains(cell->textLabel()->text(), wanted,
                                          fnd::CaseInsensitive | fnd::DiacriticInsensitive));
        }
    }
    EXPECT_TRUE(found) << wanted;

    driver_.replaceText(tab->searchBar()->viewId(), "no package is called this");
    EXPECT_EQ(shownRows(*tab), 0);
    driver_.replaceText(tab->searchBar()->viewId(), "");
    EXPECT_EQ(static_cast<size_t>(tab->dataTableView()->numberOfSections()), sections);

    // Cancel ends the search, empties its field and takes the keyboard with it, which would otherwise cover the
    // tab bar.
    driver_.type(tab->searchBar()->viewId(), "tar");
    ASSERT_TRUE(window_->isKeyboardVisible());
    driver_.cancelSearch(tab->searchBar()->viewId());
    EXPECT_FALSE(window_->isKeyboardVisible());
    EXPECT_EQ(tab->searchBar()->text(), "");
    EXPECT_EQ(static_cast<size_t>(tab->dataTableView()->numberOfSections()), sections);
    // To the repositories, which have no search, and back: the packages' search bar is there again, empty.
    driver_.type(tab->searchBar()->viewId(), wanted);
    driver_.selectSegment(tab->segmentedControl()->viewId(), 1);
    EXPECT_TRUE(tab->searchBar()->isHidden());
    driver_.selectSegment(tab->segmentedControl()->viewId(), 0);
    EXPECT_FALSE(tab->searchBar()->isHidden());
    EXPECT_EQ(tab->searchBar()->text(), "");
    EXPECT_EQ(static_cast<size_t>(tab->dataTableView()->numberOfSections()), sections);
    EXPECT_GE(tab->dataTableView()->frame().y, tab->searchBar()->frame().maxY()) << "the list starts under the bar";
}

TEST_F(PackagesTabTest, RepositoryDefaultIsReadBackByAFreshInventory) {
    auto tab = openPackages(true);
    ASSERT_TRUE(tab);
    driver_.selectSegment(tab->segmentedControl()->viewId(), 1);
    ASSERT_EQ(tab->tableContentType(), kContentSources);
    const auto sources = tab->data();
    ASSERT_GT(sources.size(), 1u);
    // Repositories have no size: the line says none (no "[0 bytes]").
    EXPECT_EQ(statusText(*tab), fnd::format("%lu/%lu %@ %@", CydiaFileManager::countSelectedItemOfList(sources),
                                            sources.size(), L("CYDIA_USER_SOURCES"), L("SELECTED")));

    chooseOption(tab, "ALL_BUTTON");
    chooseOption(tab, "SET_AS_DEFAULT");
    EXPECT_FALSE(Supervisor::sharedSupervisor().lowLevelKeyExists("DefaultSources_Backup")) << "all stands for none";

    chooseOption(tab, "NONE_BUTTON");
    // The first repository chosen again by a tap on its row.
    driver_.tapRow(tab->dataTableView()->viewId(), {0, 0});
    chooseOption(tab, "SET_AS_DEFAULT");
    const auto saved = Supervisor::sharedSupervisor().lowLevelGetArrayPreferencesDataForKey("DefaultSources_Backup");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), 1u);

    const auto fresh = RepositorySource::userSourcesFromSettingsFile();
    ASSERT_TRUE(fresh);
    size_t chosen = 0;
    for (const auto& source : *fresh) {
        source->selectStateForOperation(true);
        chosen += source->isSelected();
        if (source->isSelected()) {
            EXPECT_EQ(source->name(), sources.front()->name());
        }
    }
    EXPECT_EQ(chosen, 1u);
}

// A repository row's title is a name a person reads: the host of a plain web address with only its first letter in
// capitals, also where the address holds a blank, a user or a port; a well-known repository's own name; the whole
// address of another scheme.
TEST_F(PackagesTabTest, RepositoryTitlesNameEachRepositorySensibly) {
    const struct {
        const char* uri;
        const char* title;
    } cases[] = {
        {"http://apt.halvenport.example/", "Apt.halvenport.example"},
        {"http://files.tarrow.example/my repo/", "Files.tarrow.example"},
        {"http://cydia.brannock.example/ ./", "Cydia.brannock.example"},
        {"http://user@Mirror.Kestrel.example:8080/apt/", "Mirror.kestrel.example"},
        {"http://[fd00::1]:8080/apt/", "Fd00::1"},
        {"http://repo.sablewood.example/", "Sablewood"},
        {"https://tweaks.norrith.example/", "https://tweaks.norrith.example/"},
        {"http:// /", "http:// /"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto source = std::make_shared<RepositorySource>(fnd::Value::dictionary(
            {{"URI", c.uri}, {"Type", "deb"}, {"Distribution", "./"}, {"Sections", fnd::Value::array()}}));
        auto cell = std::make_shared<CydiaSourceCell>();
        cell->setupUIWith(source);
        EXPECT_EQ(cell->textLabel()->text(), c.title);
    }
    // A repository of an old address-book record, a line with its " ./".
    auto cell = std::make_shared<CydiaSourceCell>();
    cell->setupUIWith(RepositorySource::fromOldSourceLine("http://apt.one.example/ ./"));
    EXPECT_EQ(cell->textLabel()->text(), "Apt.one.example");
}

} // namespace
} // namespace tessaly::selection_testing
