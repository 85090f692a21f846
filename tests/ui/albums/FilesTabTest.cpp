// The preference and SpringBoard files tab over the device's files (backup mode) and over a session read back from
// its archive (restore mode): rows, search, the package manager's own file, the two lists and the stored defaults.
#include "AlbumsTestSupport.h"

#include "ui/selection/FilesSelectableOptionsViewController.h"

#include "fnd/text/TextCompare.h"
#include "gui/SearchBar.h"
#include "model/PreferenceFile.h"

namespace tessaly::selection_testing {
namespace {

// Drives the files tab through its search bar, option sheet, rows and segments, and checks each
// step against the file objects it lists and the default lists it stores. The expected status line
// is rebuilt from the tab's current data by statusLine, so the checks hold for whatever number of
// files the device has. The backup test works on the device's own files in one long sequence,
// where each step starts from the choices left by the one before. The restore test first makes and
// decodes a session and then opens the tab over it.
class FilesTabTest : public AlbumsTest {
protected:
    // Looks through the items currently shown, so a running search changes the answer. It returns
    // -1 for a name that is not among them.
    static int rowOf(const SelectableOptionsViewController& tab, const std::string& displayName) {
        const auto& items = tab.shownItems();
        for (size_t row = 0; row < items.size(); ++row) {
            if (items[row]->displayName() == displayName) return static_cast<int>(row);
        }
        return -1;
    }
    // Gives chosen count, total, the list's title and the chosen size, as in "2/14" followed by
    // the words and the size in brackets. The count is cast because the format expects an unsigned
    // long.
    static std::string statusLine(SelectableOptionsViewController& tab, const char* titleKey) {
        return fnd::format("%lu/%lu %@ %@ [%@]", static_cast<size_t>(CydiaFileManager::countSelectedItemOfList(tab.data())),
                           tab.data().size(), L(titleKey), L("SELECTED"), selection::statusSizeText(tab.totalSelectedSize()));
    }
};

TEST_F(FilesTabTest, SizesTakeTheLargestUnitThatLeavesOne) {
    // Half a mebibyte is less than one whole, so it drops to 512 KB. The value 2.25 is rounded up
    // to one decimal, and an unmeasured size reads like an empty file.
    const struct {
        double mebibytes;
        const char* shown;
    } cases[] = {{0.5, "512 KB"}, {2.25, "2.3 MB"}, {300 / SelectableItem::kBytesPerMiB, "300 bytes"}, {0, "0 bytes"},
                 {SelectableItem::kUnmeasuredSize, "0 bytes"}};
    for (const auto& c : cases) EXPECT_EQ(preferenceFileSizeText(c.mebibytes), c.shown) << c.mebibytes;
}

TEST_F(FilesTabTest, BackupListsSearchAndDefaults) {
    auto tab = openTabOf<FilesSelectableOptionsViewController>(true);
    ASSERT_TRUE(tab);
    const auto files = manager_->currentPreferencesFiles().items();
    // The steps below need the package manager's file, another one to tap, and at least one more
    // that stays off.
    ASSERT_GT(files.size(), 2u);
    ASSERT_EQ(tab->tableContentType(), kContentPreferenceFiles);
    auto table = tab->dataTableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), static_cast<int>(files.size()));
    EXPECT_EQ(textOf(*table, 0), *files[0]->displayName());
    EXPECT_EQ(detailOf(*table, 0), preferenceFileSizeText(files[0]->size()));
    EXPECT_EQ(statusText(*tab), statusLine(*tab, "PREFS_FILES"));
    EXPECT_FALSE(tab->searchBar()->isHidden());

    // Searching matches part of a name in any letter case.
    driver_.type(tab->searchBar()->viewId(), "APPLE");
    ASSERT_TRUE(tab->filteredData());
    // The expected number is counted over the full list, each match adding one. The check that it
    // is above zero keeps an empty result from passing as a correct search.
    size_t apple = 0;
    for (const auto& file : files) apple += fnd::textContains(*file->displayName(), "apple", fnd::CaseInsensitive);
    EXPECT_GT(apple, 0u);
    EXPECT_EQ(tab->filteredData()->size(), apple);
    EXPECT_EQ(tab->dataTableView()->numberOfRowsInSection(0), static_cast<int>(apple));
    driver_.cancelSearch(tab->searchBar()->viewId());
    ASSERT_FALSE(tab->filteredData());

    // The package manager's own file stays chosen; any other row switches.
    const int cydia = rowOf(*tab, "com.velmor.Cydia.plist");
    ASSERT_GE(cydia, 0) << "the device has the package manager's settings";
    // Takes the first row that is not the package manager's, which is row 0 unless that file is
    // there itself.
    const int other = cydia == 0 ? 1 : 0;
    chooseOption(tab, "NONE_BUTTON");
    EXPECT_TRUE(tab->data()[static_cast<size_t>(cydia)]->isSelected());
    driver_.tapRow(tab->dataTableView()->viewId(), {0, cydia});
    EXPECT_TRUE(tab->data()[static_cast<size_t>(cydia)]->isSelected());
    driver_.tapRow(tab->dataTableView()->viewId(), {0, other});
    EXPECT_TRUE(tab->data()[static_cast<size_t>(other)]->isSelected());
    EXPECT_EQ(statusText(*tab), statusLine(*tab, "PREFS_FILES"));
    // Choosing none left one file on and the tap added the other, so exactly two are counted.
    EXPECT_TRUE(statusText(*tab).starts_with("2/"));

    chooseOption(tab, "SET_AS_DEFAULT");
    // The names are stored in the order of the rows, whatever the order of choosing. With the
    // package manager's file at row 3 and the other at row 0, row 0 comes first.
    EXPECT_EQ(storedList("DefaultPreferencesFiles_Backup"),
              (std::vector<std::string>{tab->data()[static_cast<size_t>(std::min(cydia, other))]->name(),
                                        tab->data()[static_cast<size_t>(std::max(cydia, other))]->name()}));
    EXPECT_EQ(tab->data()[0]->name().front(), '/') << "full paths";
    chooseOption(tab, "ALL_BUTTON");
    chooseOption(tab, "SET_AS_DEFAULT");
    EXPECT_FALSE(storedList("DefaultPreferencesFiles_Backup")) << "every file chosen stores no list";

    // The SpringBoard list: no search bar, and a running search is dropped.
    driver_.type(tab->searchBar()->viewId(), "apple");
    ASSERT_TRUE(tab->filteredData());
    driver_.selectSegment(tab->segmentedControl()->viewId(), 1);
    EXPECT_EQ(tab->tableContentType(), kContentSpringBoardFiles);
    EXPECT_FALSE(tab->filteredData());
    EXPECT_TRUE(tab->searchBar()->isHidden());
    EXPECT_EQ(tab->data().size(), manager_->currentSpringBoardData().size());
    EXPECT_EQ(statusText(*tab), statusLine(*tab, "SPRINGBOARD_FILES"));
    // No file in this list is held on, so choosing none stores an empty list, under a key separate
    // from the preference files.
    chooseOption(tab, "NONE_BUTTON");
    chooseOption(tab, "SET_AS_DEFAULT");
    EXPECT_EQ(storedList("DefaultSpringboardFiles_Backup"), std::vector<std::string>{});
}

TEST_F(FilesTabTest, RestoreListsTheSessionsFiles) {
    const auto session = decodedSessionOfTheDevice();
    ASSERT_TRUE(session);
    const auto files = session->preferencesFileObjects();
    ASSERT_FALSE(files.empty());
    auto tab = openTabOf<FilesSelectableOptionsViewController>(false);
    ASSERT_TRUE(tab);
    ASSERT_EQ(tab->data().size(), files.size());
    // This compares pointers: the tab shows the session's objects and not copies, which is why a
    // tap further down can be checked on files.
    EXPECT_EQ(tab->data()[0], files[0]) << "the session's own items";
    EXPECT_EQ(statusText(*tab), statusLine(*tab, "PREFS_FILES"));

    chooseOption(tab, "NONE_BUTTON");
    // Avoids the package manager's file, whose row does not switch. If that file is absent, rowOf
    // gives -1 and row 0 is used.
    const int row = rowOf(*tab, "com.velmor.Cydia.plist") == 0 ? 1 : 0;
    driver_.tapRow(tab->dataTableView()->viewId(), {0, row});
    EXPECT_TRUE(files[static_cast<size_t>(row)]->isSelected()) << "a tick is the session's choice";
    chooseOption(tab, "SET_AS_DEFAULT");
    const auto stored = storedList("DefaultPreferencesFiles_Restore");
    ASSERT_TRUE(stored);
    // The name is searched for instead of comparing the whole list, because the package manager's
    // file may be stored along with it.
    EXPECT_NE(std::find(stored->begin(), stored->end(), files[static_cast<size_t>(row)]->name()), stored->end());
    EXPECT_FALSE(storedList("DefaultPreferencesFiles_Backup"));

    driver_.selectSegment(tab->segmentedControl()->viewId(), 1);
    EXPECT_EQ(tab->data().size(), session->springboardDataObjects().size());
}

} // namespace
} // namespace tessaly::selection_testing
