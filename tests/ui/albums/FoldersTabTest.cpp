// The archivable folders tab over the device's catalogue (backup mode) and over the folders of a session read back
// from its archive (restore mode): rows that cannot be chosen, the status line, select all, a folder's items in the
// item list, and the stored defaults.
#include "AlbumsTestSupport.h"

#include "ui/selection/OtherSelectableOptionsViewController.h"
#include "ui/selection/SelectableItemViewController.h"

#include "gui/Image.h"
#include "gui/NavigationItem.h"
#include "model/ArchivableFolder.h"

#include <algorithm>

namespace tessaly::selection_testing {
namespace {

// Drives the tab through its options and row taps and checks the result both on screen and in the
// folder objects behind the rows. Tests open the tab with openTabOf, passing true for backup and
// false for restore, read its rows through foldersOf, and compare the tab's status text with the
// one statusLine works out from those folders. Tab and test share the folder objects, so a
// selection made on one side shows on the other. The catalogue is static state, filled before each
// test and cleared after it.
class FoldersTabTest : public AlbumsTest {
protected:
    void SetUp() override {
        AlbumsTest::SetUp();
        fAutoScanOtherOptionsEnabled = true;
        // Filled only after the base fixture is up. The assertion that follows keeps the test body
        // from running without a catalogue, which the backup test dereferences unchecked.
        ArchivableFolder::resetFolder(CydiaFileManager::folderCatalogueContext());
        ASSERT_TRUE(ArchivableFolder::folders());
    }
    void TearDown() override {
        AlbumsTest::TearDown();
        ArchivableFolder::clearCatalogue();
    }

    // Keeps the tab's order, so an index into the result is also a row number. An item of another
    // type would become a null pointer rather than be dropped, and callers dereference without a
    // check.
    static std::vector<std::shared_ptr<ArchivableFolder>> foldersOf(const SelectableOptionsViewController& tab) {
        std::vector<std::shared_ptr<ArchivableFolder>> folders;
        for (const auto& item : tab.data()) folders.push_back(std::dynamic_pointer_cast<ArchivableFolder>(item));
        return folders;
    }
    static std::string statusLine(const SelectableOptionsViewController& tab) {
        size_t selected = 0;
        double size = 0;
        // Only folders that are both present and selected count towards the number and the size,
        // while the total is every row. Three selected rows of which one is absent from the device
        // therefore give 2/3.
        for (const auto& folder : foldersOf(tab)) {
            if (!folder->exists() || !folder->isSelected()) continue;
            ++selected;
            size += folder->selectedItemsSize();
        }
        return fnd::format("%lu/%lu '%@' %@ [%@]", selected, tab.data().size(), L("OTHER_LABEL"), L("SELECTED"),
                           selection::statusSizeText(size));
    }
    // Either list alone is enough. A null contents pointer counts as empty, like contents with
    // neither items nor entries.
    static bool hasContents(const ArchivableFolder& folder) {
        const auto contents = folder.folderContents();
        return contents && (!contents->items.empty() || !contents->entries.empty());
    }
};

TEST_F(FoldersTabTest, BackupRowsStatusAndSelectAll) {
    auto tab = openTabOf<OtherSelectableOptionsViewController>(true);
    ASSERT_TRUE(tab);
    EXPECT_FALSE(tab->searchBar());
    EXPECT_FALSE(tab->segmentedControl());
    const auto folders = foldersOf(*tab);
    ASSERT_EQ(folders.size(), ArchivableFolder::folders()->size());
    auto table = tab->dataTableView();

    // A folder with nothing in it is grey, inert and not chosen, whatever it was before.
    int empty = -1;
    for (size_t row = 0; row < folders.size(); ++row) {
        if (!hasContents(*folders[row])) {
            empty = static_cast<int>(row);
            break;
        }
    }
    // The index stays -1 when no empty folder is found, and the cast to size_t below would turn
    // that into a huge index, so the test has to stop here.
    ASSERT_GE(empty, 0) << "the catalogue has places the device lacks";
    // Selected on purpose, so that the check of the flag further down has something to see undone.
    // That check names SelectableItem::isSelected() to read the base class's answer and not one
    // ArchivableFolder may give in its place.
    folders[static_cast<size_t>(empty)]->setSelected(true);
    table->reloadData();
    table->scrollToRowAtIndexPath({0, empty}, gui::ScrollPosition::Middle, false);
    auto cell = cellAt(*table, empty);
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->isUserInteractionEnabled());
    EXPECT_EQ(cell->detailTextLabel()->text(), "");
    EXPECT_FALSE(cell->accessoryView());
    EXPECT_FALSE(folders[static_cast<size_t>(empty)]->SelectableItem::isSelected());
    EXPECT_EQ(statusText(*tab), statusLine(*tab));

    // Select all leaves the folders that neither count nor exist as they were.
    std::vector<bool> before;
    for (const auto& folder : folders) before.push_back(folder->SelectableItem::isSelected());
    chooseOption(tab, "ALL_BUTTON");
    // A folder whose row cannot be chosen stays out, on screen or not.
    for (size_t row = 0; row < folders.size(); ++row) {
        const auto& folder = folders[row];
        // Contents are not enough for a folder that exists but measures zero. Size is not asked of
        // an absent one: contents with exists() true and size 0 give false, contents with exists()
        // false give true.
        const bool choosable = hasContents(*folder) && !(folder->exists() && folder->size() <= 0);
        if (!folder->fAccountable() && !folder->exists()) {
            EXPECT_EQ(folder->SelectableItem::isSelected(), before[row]) << folder->name();
        } else {
            EXPECT_EQ(folder->SelectableItem::isSelected(), choosable) << folder->name();
        }
    }
    EXPECT_EQ(statusText(*tab), statusLine(*tab));
    chooseOption(tab, "NONE_BUTTON");
    EXPECT_TRUE(statusText(*tab).starts_with("0/"));
    // Inverting starts from nothing chosen. Which folders end up selected is not spelled out; the
    // line only has to agree with them.
    chooseOption(tab, "INVERT_BUTTON");
    EXPECT_EQ(statusText(*tab), statusLine(*tab));
}

TEST_F(FoldersTabTest, AFoldersItemsOpenInTheItemList) {
    auto tab = openTabOf<OtherSelectableOptionsViewController>(true);
    ASSERT_TRUE(tab);
    const auto folders = foldersOf(*tab);
    // At least two items are needed so that unticking one still leaves a partial choice: a folder
    // of two must then read 1/2.
    auto found = std::find_if(folders.begin(), folders.end(), [](const auto& folder) {
        return folder->exists() && folder->canSelectContent() && folder->contentItems().size() >= 2;
    });
    ASSERT_NE(found, folders.end()) << "the device has a folder of several items";
    const auto folder = *found;
    const int row = static_cast<int>(found - folders.begin());
    // With every item chosen beforehand, one tap on the first row can only untick it, which makes
    // the expected count below items.size() - 1.
    for (const auto& item : folder->contentItems()) item->setSelected(true);

    driver_.tapRow(tab->dataTableView()->viewId(), {0, row});
    driver_.settle();
    auto list = std::dynamic_pointer_cast<SelectableItemViewController>(navigation_->topViewController());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->title(), folder->name());
    EXPECT_EQ(list->defaultKey(), folder->defaultKey());
    const auto items = folder->contentItems();
    ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), static_cast<int>(items.size()));
    EXPECT_EQ(textOf(*list->tableView(), 0), items[0]->displayName().value_or(items[0]->name()));
    driver_.tapRow(list->tableView()->viewId(), {0, 0});
    EXPECT_FALSE(items[0]->isSelected()) << "the folder's own item";
    driver_.tapBack();
    driver_.settle();

    auto shown = shownTab<OtherSelectableOptionsViewController>(tabs_);
    // Going back has to reveal the same tab object, since the checks below go on reading through
    // the earlier pointer.
    ASSERT_EQ(shown, tab);
    auto table = tab->dataTableView();
    table->scrollToRowAtIndexPath({0, row}, gui::ScrollPosition::Middle, false);
    const std::string shownSize = fnd::format("%@/%@", selection::statusSizeText(folder->selectedItemsSize()),
                                              selection::statusSizeText(folder->size()));
    EXPECT_EQ(detailOf(*table, row), fnd::format("%lu/%lu %@ (%@)", items.size() - 1, items.size(), L("SELECTED"), shownSize));
    EXPECT_EQ(cellAt(*table, row)->accessoryType(), gui::TableViewCellAccessoryType::DisclosureIndicator);
    EXPECT_EQ(statusText(*tab), statusLine(*tab));
}

TEST_F(FoldersTabTest, SetAsDefaultStoresTheChosenTypesOfPresentFolders) {
    auto tab = openTabOf<OtherSelectableOptionsViewController>(true);
    ASSERT_TRUE(tab);
    chooseOption(tab, "NONE_BUTTON");
    chooseOption(tab, "SET_AS_DEFAULT");
    // An empty list differs from no list at all: had nothing been stored under the key, this
    // comparison would fail. The restore key at the end of the test is the opposite case.
    EXPECT_EQ(storedList("Backup_ArchivableFolders"), std::vector<std::string>{}) << "nothing chosen, an empty list";

    chooseOption(tab, "ALL_BUTTON");
    std::vector<std::string> expected;
    for (const auto& folder : foldersOf(*tab)) {
        // Folders whose items are chosen one by one are left out even when selected. The rest are
        // stored by type number, written as decimal text and kept in row order.
        if (folder->exists() && !folder->canSelectContent() && folder->isSelected()) {
            expected.push_back(std::to_string(folder->folderType()));
        }
    }
    // The list stored after None is already empty, so an empty expectation would match it even if
    // the second store did nothing.
    ASSERT_FALSE(expected.empty());
    chooseOption(tab, "SET_AS_DEFAULT");
    EXPECT_EQ(storedList("Backup_ArchivableFolders"), expected);
    EXPECT_FALSE(storedList("Restore_ArchivableFolders"));
}

// In restore mode the status line counts what the restore puts back (the folders that answer selected): after the
// defaults, after All (every folder it lists, those whose items are chosen one by one too), after None, and after
// one item ticked in a folder's list.
TEST_F(FoldersTabTest, RestoreListsTheSessionsFoldersAndCountsWhatTheRestorePutsBack) {
    const auto session = decodedSessionOfTheDevice();
    ASSERT_TRUE(session);
    const auto stored = session->archivableFolders();
    ASSERT_FALSE(stored.empty());
    // The last part of the test taps the first such folder. Without one, find_if would return the
    // end and the row would lie past the table.
    ASSERT_TRUE(std::any_of(stored.begin(), stored.end(), [](const auto& folder) { return folder->canSelectContent(); }))
        << "the session has a folder whose items are chosen one by one";
    auto tab = openTabOf<OtherSelectableOptionsViewController>(false);
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->backupSession(), session);
    ASSERT_EQ(tab->data().size(), stored.size());
    // This compares pointers: the tab lists the session's own folder objects, so counts taken from
    // stored follow what is chosen on screen.
    EXPECT_EQ(tab->data()[0], stored[0]);
    const auto restored = [&] {
        return static_cast<size_t>(std::count_if(stored.begin(), stored.end(), [](const auto& f) { return f->isSelected(); }));
    };
    // stoul reads the leading digits and stops at the slash, so a line that begins 12/30 gives 12.
    const auto chosenOfLine = [&] { return static_cast<size_t>(std::stoul(statusText(*tab))); };
    EXPECT_EQ(chosenOfLine(), restored()) << statusText(*tab);
    // Each row on show has its folder's picture, as on the device's list.
    const auto shownRows = tab->dataTableView()->indexPathsForVisibleRows();
    ASSERT_FALSE(shownRows.empty());
    for (const gui::IndexPath& path : shownRows) {
        const auto& folder = stored.at(static_cast<size_t>(path.row));
        const auto icon = ArchivableFolder::iconNameOfType(folder->folderType());
        ASSERT_TRUE(icon) << folder->name();
        EXPECT_EQ(tab->dataTableView()->cellForRowAtIndexPath(path)->imageView()->image(), gui::Image::named(*icon))
            << folder->name();
    }

    chooseOption(tab, "ALL_BUTTON");
    EXPECT_EQ(statusText(*tab), statusLine(*tab));
    EXPECT_EQ(restored(), stored.size()) << "every folder of the backup is chosen";
    EXPECT_TRUE(statusText(*tab).starts_with(fnd::format("%lu/%lu ", stored.size(), stored.size()))) << statusText(*tab);
    chooseOption(tab, "NONE_BUTTON");
    EXPECT_EQ(restored(), 0u);
    EXPECT_EQ(chosenOfLine(), 0u) << statusText(*tab);

    const int row = static_cast<int>(std::find_if(stored.begin(), stored.end(), [](const auto& f) {
                                          return f->canSelectContent();
                                      }) - stored.begin());
    driver_.tapRow(tab->dataTableView()->viewId(), {0, row});
    driver_.settle();
    auto list = std::dynamic_pointer_cast<SelectableItemViewController>(navigation_->topViewController());
    ASSERT_TRUE(list);
    // None has just cleared everything, so this tap ticks the first item. That alone must make its
    // folder answer selected and move both counts from 0 to 1.
    driver_.tapRow(list->tableView()->viewId(), {0, 0});
    driver_.tapBack();
    driver_.settle();
    EXPECT_EQ(restored(), 1u);
    EXPECT_EQ(chosenOfLine(), 1u) << statusText(*tab);

    chooseOption(tab, "SET_AS_DEFAULT");
    EXPECT_TRUE(storedList("Restore_ArchivableFolders"));
}

} // namespace
} // namespace tessaly::selection_testing
