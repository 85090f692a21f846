// The base tab's status line and select rules on a list of plain items: the count, the size text in bytes or in the
// locale's MiB style, which items a select operation may choose, and the package manager's settings file kept.
#include "SelectionTestSupport.h"
#include "core/SizeText.h"

#include "ui/selection/SelectableOptionsTableViewCell.h"
#include "ui/selection/SelectableItemViewController.h"
#include "ui/selection/SelectableOptionsViewController.h"

#include "fnd/text/NumberFormatter.h"
#include "model/PreferenceFile.h"
#include "model/SelectableItem.h"

namespace tessaly::selection_testing {
namespace {

// A tab of plain items whose status line is titled "Items".
class ItemsTab : public SelectableOptionsViewController {
public:
    // The search bar is enabled because the select-rules test types into it to narrow the rows.
    explicit ItemsTab(Items items) {
        setTitle("Items");
        setData(std::move(items));
        setTableContentType(kContentPreferenceFiles);
        setFCanDisplaySearchBar(true);
    }
    // Rows are read from shownItems(), the filtered list, so path.row is not an index into the
    // full data. Each item shown must have a display name, since the result is dereferenced
    // unchecked.
    std::shared_ptr<gui::TableViewCell> cellForRowAtIndexPath(gui::TableView& table, gui::IndexPath path) override {
        (void)table;
        auto cell = SelectableOptionsTableViewCell::create<SelectableOptionsTableViewCell>(
            gui::TableViewCellStyle::Subtitle, "Item");
        cell->textLabel()->setText(*shownItems()[static_cast<size_t>(path.row)]->displayName());
        return cell;
    }
    // A case-sensitive substring match on name(). The text is captured by value because the
    // returned filter outlives the reference it was given.
    std::optional<ItemFilter> predicateForSearchText(const std::string& text) override {
        return [text](const SelectableItem& item) { return item.name().find(text) != std::string::npos; };
    }
    // The order matters: the base method writes the finished line, and setting "Items" after it
    // would wipe the count and size that the tests read.
    void updateSelectedCountStatus() override {
        selectedCountStatus()->setText("Items");
        SelectableOptionsViewController::updateSelectedCountStatus();
    }
};

// Sets the selected flag directly, not through a select operation, so an item of size 0 can start
// out selected.
std::shared_ptr<SelectableItem> item(const std::string& name, double mebibytes, bool selected) {
    auto made = std::make_shared<SelectableItem>(name);
    made->setSize(mebibytes);
    made->setSelected(selected);
    return made;
}

class StatusLineTest : public SelectionTest {
protected:
    // Pushed without animation and settled first; the explicit update then builds the status text
    // under the locale that the caller has set.
    std::shared_ptr<ItemsTab> show(SelectableOptionsViewController::Items items) {
        auto tab = std::make_shared<ItemsTab>(std::move(items));
        navigation_->pushViewController(tab, false);
        driver_.settle();
        tab->updateSelectedCountStatus();
        return tab;
    }
    // The expected status text: line(2, 4, "3.8 MB") starts "2/4 Items", followed by the localized
    // word and "[3.8 MB]".
    static std::string line(size_t selected, size_t all, const std::string& size) {
        return fnd::format("%lu/%lu Items %@ [%@]", selected, all, L("SELECTED"), size);
    }
};

TEST_F(StatusLineTest, CountsAndSizeTextFollowTheSelectionAndTheLocale) {
    struct Case {
        const char* locale;
        std::vector<double> chosenMebibytes;
        std::string size;
    };
    // Item sizes are in MiB, so one KiB is 1/1024 and 0.5 * kib is 512 bytes.
    const double kib = 1.0 / 1024;
    // Rounding can move a size up a unit: 1023.96 KiB would read as 1024 KB, so 1 MB is expected.
    // The two chosen sizes 1.5 and 2.25 add up to 3.75, shown as 3.8; 1200.5 MiB / 1024 is about
    // 1.17, shown as "1,2 GB" with the German comma.
    const std::vector<Case> cases = {
        // One way of writing a size on every screen: the unit that leaves at least 1, one decimal below 100.
        {"en_US", {}, "0 bytes"},
        {"en_US", {0.5 * kib}, "512 bytes"},
        {"en_US", {kib}, "1 KB"},
        {"en_US", {2.5 * kib}, "2.5 KB"},
        {"en_US", {1023.96 * kib}, "1 MB"},
        {"en_US", {1.5, 2.25}, "3.8 MB"},
        {"en_US", {150.26}, "150 MB"},
        {"de_DE", {2.5 * kib}, "2,5 KB"},
        {"de_DE", {1200.5}, "1,2 GB"},
    };
    for (const auto& c : cases) {
        fnd::setCurrentLocaleIdentifier(c.locale);
        // The 7 MiB item counts towards the total but must stay out of the size.
        SelectableOptionsViewController::Items items = {item("unchosen", 7, false)};
        for (size_t i = 0; i < c.chosenMebibytes.size(); ++i) {
            items.push_back(item("chosen" + std::to_string(i), c.chosenMebibytes[i], true));
        }
        // An item nobody has measured yet adds nothing, however it is chosen.
        items.push_back(item("unmeasured", SelectableItem::kUnmeasuredSize, false));
        auto tab = show(items);
        // The total includes the unchosen and the unmeasured item, so two chosen sizes give 2/4
        // and none gives 0/2.
        EXPECT_EQ(statusText(*tab), line(c.chosenMebibytes.size(), items.size(), c.size)) << c.locale << " " << c.size;
        // Takes the tab off again so that the next case starts from the same navigation stack.
        navigation_->popViewController(false);
        driver_.settle();
    }
}

TEST_F(StatusLineTest, SelectRulesActOnTheWholeListAndKeepThePackageManagerSettings) {
    // Starts unselected while the empty item starts selected, so "all" has to change both.
    const auto sized = item("sized", 1, false);
    const auto empty = item("empty", 0, true);
    const auto plainPreference = std::make_shared<PreferenceFile>("/var/mobile/Library/Preferences/none.plist");
    plainPreference->setSelected(false);
    const auto settings = std::make_shared<PreferenceFile>("/var/mobile/Library/Preferences/com.velmor.Cydia.plist");
    auto tab = show({sized, empty, plainPreference, settings});

    // A search leaves one row on show; the options still act on all four.
    driver_.type(tab->searchBar()->viewId(), "sized");
    ASSERT_EQ(tab->dataTableView()->numberOfRowsInSection(0), 1);

    chooseOption(tab, "ALL_BUTTON");
    EXPECT_TRUE(sized->isSelected());
    EXPECT_FALSE(empty->isSelected()) << "an item of size 0 is not selectable";
    EXPECT_TRUE(plainPreference->isSelected()) << "a plain preference file is, whatever its size";
    // The device's own settings file has its real size.
    EXPECT_EQ(statusText(*tab),
              line(3, 4, sizeTextFromMiB(1 + settings->size())));

    chooseOption(tab, "NONE_BUTTON");
    EXPECT_FALSE(sized->isSelected());
    EXPECT_FALSE(plainPreference->isSelected());
    EXPECT_TRUE(settings->isSelected()) << "the package manager's settings file stays chosen";

    // After "none" only the settings file is chosen. Invert turns on sized and the plain
    // preference, but neither turns on the empty item nor turns off the settings file.
    chooseOption(tab, "INVERT_BUTTON");
    EXPECT_TRUE(sized->isSelected());
    EXPECT_FALSE(empty->isSelected());
    EXPECT_TRUE(plainPreference->isSelected());
    EXPECT_TRUE(settings->isSelected());
    EXPECT_EQ(tab->dataTableView()->numberOfRowsInSection(0), 1) << "the filter stays on show";

    // A blank search text shows the whole list again.
    driver_.replaceText(tab->searchBar()->viewId(), "   ");
    EXPECT_EQ(tab->dataTableView()->numberOfRowsInSection(0), 4);
}

// Unlike the tab above, this list has no size rule: the second item has size 0, yet invert selects
// it. The settings file is recognised here on a plain item, which carries only its name.
TEST_F(StatusLineTest, ItemListKeepsTheSettingsFileAndStoresItsDefault) {
    const auto first = item("first", 1, true);
    const auto second = item("second", 0, true);
    const auto settings = item("com.velmor.Cydia.plist", 1, true);
    auto list = std::make_shared<SelectableItemViewController>();
    list->setSelectableItemList({first, second, settings});
    list->setDefaultKey(std::string("TestFolder"));
    navigation_->pushViewController(list, false);
    driver_.settle();
    Supervisor& supervisor = Supervisor::sharedSupervisor();

    tapBarButton(list->navigationItem()->rightBarButtonItem()->viewId());
    driver_.pressSheetButton(L("SET_AS_DEFAULT"));
    EXPECT_FALSE(supervisor.lowLevelKeyExists("TestFolder_Backup")) << "every item ticked stores none";

    tapBarButton(list->navigationItem()->rightBarButtonItem()->viewId());
    driver_.pressSheetButton(L("NONE_BUTTON"));
    EXPECT_FALSE(first->isSelected());
    EXPECT_FALSE(second->isSelected());
    EXPECT_TRUE(settings->isSelected()) << "the package manager's settings file keeps its state";
    // "None" leaves this item ticked, so it is cleared by hand; otherwise the stored default would
    // not be empty.
    settings->setSelected(false);
    tapBarButton(list->navigationItem()->rightBarButtonItem()->viewId());
    driver_.pressSheetButton(L("SET_AS_DEFAULT"));
    // A missing key and an empty list mean different things: every item ticked against none. Hence
    // the check that a value exists before the check that it is empty.
    const auto saved = supervisor.lowLevelGetArrayPreferencesDataForKey("TestFolder_Backup");
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->empty()) << "nothing ticked stores an empty list";

    // A tap ticks one row; invert leaves the settings file as it was.
    driver_.tapRow(list->tableView()->viewId(), {0, 0});
    EXPECT_TRUE(first->isSelected());
    tapBarButton(list->navigationItem()->rightBarButtonItem()->viewId());
    // The settings file is off at this point and must stay off, which shows that invert keeps its
    // state and does not force it on.
    driver_.pressSheetButton(L("INVERT_BUTTON"));
    EXPECT_FALSE(first->isSelected());
    EXPECT_TRUE(second->isSelected());
    EXPECT_FALSE(settings->isSelected());
}

} // namespace
} // namespace tessaly::selection_testing
