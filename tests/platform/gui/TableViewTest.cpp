// Tables: cells by reuse identifier with a real pool, sections with titles, selection and row reloads.
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "gui/Button.h"
#include "gui/Switch.h"
#include "gui/TableView.h"
#include "gui/TextMetrics.h"

using namespace gui;
using guitest::GuiTest;

namespace {

// A cell that reports each reuse to a counter it does not own. The counter lives in the row list,
// so the list must still exist whenever a cell is prepared.
class CountingCell : public TableViewCell {
public:
    // The identifier must match the one the row list asks the pool for; otherwise no cell would
    // come back from the pool and a new one would be made each time.
    explicit CountingCell(int* prepared) : TableViewCell(TableViewCellStyle::Subtitle, "Cell"), prepared_(prepared) {}
    void prepareForReuse() override {
        TableViewCell::prepareForReuse();
        ++*prepared_;
        // Blanks the text, so a data source that forgot to set it would show an empty row instead
        // of the text of an earlier one.
        textLabel()->setText({});
    }

private:
    int* prepared_;
};

// A list of rows in sections; the data source and delegate of its table.
class RowList : public TableViewDataSource, public TableViewDelegate {
public:
    std::vector<std::vector<std::string>> sections;
    std::vector<std::string> headers;
    // made counts cells built from nothing, prepared counts cells taken up again. Together they
    // show whether a scroll or a reload used the pool.
    int made = 0;
    int prepared = 0;
    std::vector<std::string> events;
    std::map<IndexPath, std::string> details;

    int numberOfSectionsInTableView(TableView&) override { return static_cast<int>(sections.size()); }
    int numberOfRowsInSection(TableView&, int section) override {
        // There is no bounds check, so the table must ask only for sections that
        // numberOfSectionsInTableView has announced.
        return static_cast<int>(sections[size_t(section)].size());
    }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath path) override {
        auto cell = table.dequeueReusableCellWithIdentifier("Cell");
        if (!cell) {
            cell = std::make_shared<CountingCell>(&prepared);
            ++made;
        }
        cell->textLabel()->setText(sections[size_t(path.section)][size_t(path.row)]);
        // Set on each call, even to an empty string: a reused cell may still carry the detail of
        // its old row, since CountingCell blanks only the main text. Asking contains first keeps
        // the lookup from adding empty entries to the map.
        cell->detailTextLabel()->setText(details.contains(path) ? details[path] : "");
        return cell;
    }
    std::optional<std::string> titleForHeaderInSection(TableView&, int section) override {
        // There may be fewer headers than sections; a section past the end of the list simply has
        // no title.
        if (size_t(section) < headers.size()) return headers[size_t(section)];
        return std::nullopt;
    }
    void didSelectRowAtIndexPath(TableView& table, IndexPath path) override {
        events.push_back("select " + path.text());
        // Undoes the selection at once, so after a tap the event log is the only trace of it.
        table.deselectRowAtIndexPath(path, true);
    }
    void accessoryButtonTappedForRowWithIndexPath(TableView&, IndexPath path) override {
        events.push_back("accessory " + path.text());
    }
    // Only the first section can be edited, which gives the delete test one row that goes and one
    // that stays.
    bool canEditRowAtIndexPath(TableView&, IndexPath path) override { return path.section == 0; }
    void commitEditingStyle(TableView& table, CellEditingStyle, IndexPath path) override {
        // The row leaves the data before the table reloads, because the reload asks for the counts
        // and texts again and would otherwise bring it back.
        sections[size_t(path.section)].erase(sections[size_t(path.section)].begin() + path.row);
        table.reloadData();
    }
};

// Builds texts that carry their own index: "App" with 3 gives "App 0", "App 1" and "App 2", so a
// text on screen tells which row it came from.
std::vector<std::string> numbered(const std::string& stem, int count) {
    std::vector<std::string> rows;
    for (int i = 0; i < count; ++i) rows.push_back(stem + " " + std::to_string(i));
    return rows;
}

class TableViewTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        list = std::make_shared<RowList>();
        table = std::make_shared<TableView>(Rect(0, 64, 375, 440));
        // The list is still empty here. Each test fills in its sections before showTable, which
        // makes the table ask for them.
        table->setDataSource(list);
        table->setDelegate(list);
    }
    void showTable() {
        showViews({table});
        // Lays the table out right away, so the cells exist and the counters are settled when the
        // test reads them.
        window->layoutIfNeeded();
    }
    // Asks only for rows in sight, as the cell of each path is used without a null check.
    std::vector<std::string> visibleTexts() const {
        std::vector<std::string> texts;
        for (const auto& path : table->indexPathsForVisibleRows())
            texts.push_back(table->cellForRowAtIndexPath(path)->textLabel()->text());
        return texts;
    }
    std::shared_ptr<RowList> list;
    std::shared_ptr<TableView> table;
};

} // namespace

TEST_F(TableViewTest, ScrolledOutCellsAreReusedAndPreparedAgain) {
    list->sections = {numbered("Package", 100)};
    showTable();
    // 440 points of 44-point rows: ten rows in sight, ten cells made.
    EXPECT_EQ(list->made, 10);
    EXPECT_EQ(table->indexPathsForVisibleRows().size(), 10u);

    // An offset of 2200 points puts row 50 at the top and row 59 at the bottom. None of the first
    // ten rows is left in sight, so all ten cells go through the pool once.
    driver.scroll(table->viewId(), {0, 44 * 50});
    EXPECT_EQ(list->made, 10) << "the cells of rows that left the screen come back from the pool";
    EXPECT_EQ(list->prepared, 10);
    EXPECT_EQ(visibleTexts().front(), "Package 50");
    EXPECT_EQ(visibleTexts().back(), "Package 59");

    // Scrolling past the end stops at the last row, as a user's scroll does.
    driver.scroll(table->viewId(), {0, 1e6});
    // 4400 points of rows less the 440 in sight gives 3960, which is row 90 at the top. Rows 90 to
    // 99 are now visible, so rows 91 and 95 used below have cells.
    EXPECT_EQ(table->contentOffset().y, 100 * 44 - 440);
    EXPECT_EQ(visibleTexts().back(), "Package 99");

    // Reloading one row gives it a freshly prepared cell; the others keep theirs.
    auto other = table->cellForRowAtIndexPath({0, 91});
    list->sections[0][95] = "Package 95 (updated)";
    // The counter has been running since the start of the test, so the reload is judged by the
    // difference.
    int before = list->prepared;
    table->reloadRowsAtIndexPaths({{0, 95}}, RowAnimation::Fade);
    EXPECT_EQ(list->prepared, before + 1);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 95})->textLabel()->text(), "Package 95 (updated)");
    // Compares the pointers, not the texts: the neighbour must keep the very same cell object.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 91}), other);
    EXPECT_EQ(table->lastRowAnimation(), RowAnimation::Fade);
}

TEST_F(TableViewTest, SectionsHeadersAndRowGeometry) {
    list->sections = {numbered("App", 3), numbered("Source", 2)};
    list->headers = {"Apps", "Sources"};
    showTable();
    EXPECT_EQ(table->rectForHeaderInSection(0), Rect(0, 0, 375, 22));
    // Counted down the table: a header of 22, three rows making 132, then a second header of 22,
    // which puts the first row of section 1 at 176.
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}), Rect(0, 22 + 3 * 44 + 22, 375, 44));
    // Two headers and five rows make 44 + 220 = 264 points.
    EXPECT_EQ(table->contentSize().height, 2 * 22 + 5 * 44);
    std::string text = driver.screenText();
    EXPECT_NE(text.find("-- Sources --"), std::string::npos) << text;
    EXPECT_NE(text.find("row 1.1: \"Source 1\""), std::string::npos) << text;

    // A grouped table leaves a gap for a section without a title.
    TableView grouped({0, 0, 375, 400}, TableViewStyle::Grouped);
    // This table has no data source and is not shown, so the height comes from its style alone.
    EXPECT_EQ(grouped.sectionHeaderHeight(), 38);
}

TEST_F(TableViewTest, TapsSelectRowsOrReachTheAccessory) {
    list->sections = {numbered("Row", 30)};
    showTable();
    auto accessory = std::make_shared<Switch>();
    // Set on the cell directly and not through the data source, so it does not follow the row once
    // the cell is reused. That is why it is set again after the scrolling below.
    table->cellForRowAtIndexPath({0, 1})->setAccessoryView(accessory);

    driver.tapRow(table->viewId(), {0, 0});
    driver.tapRow(table->viewId(), {0, 25}); // out of sight: scrolled in first
    EXPECT_THAT(list->events, ::testing::ElementsAre("select 0.0", "select 0.25"));
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt) << "the delegate deselected each row";

    // Back in sight, the rows have reused cells, filled again as a data source does.
    driver.scroll(table->viewId(), {0, 0});
    table->cellForRowAtIndexPath({0, 1})->setAccessoryView(accessory);
    table->cellForRowAtIndexPath({0, 2})->setAccessoryType(TableViewCellAccessoryType::DetailDisclosureButton);
    table->cellForRowAtIndexPath({0, 3})->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
    // Forgets the two selections above, so the next list holds only what the accessory taps cause.
    list->events.clear();
    driver.tapAccessory(table->viewId(), {0, 1});
    driver.tapAccessory(table->viewId(), {0, 2});
    driver.tapAccessory(table->viewId(), {0, 3}); // a disclosure mark is part of the row
    // The switch took the first tap itself: it turned on, and neither an accessory nor a select
    // event was logged for row 1.
    EXPECT_TRUE(accessory->isOn());
    EXPECT_THAT(list->events, ::testing::ElementsAre("accessory 0.2", "select 0.3"));

    // An inert row takes no taps.
    table->cellForRowAtIndexPath({0, 4})->setUserInteractionEnabled(false);
    EXPECT_THROW(driver.tapRow(table->viewId(), {0, 4}), DriverError);
    // Thirty rows are numbered 0 to 29, so row 30 is one past the end.
    EXPECT_THROW(driver.tapRow(table->viewId(), {0, 30}), DriverError);
}

TEST_F(TableViewTest, SwipeDeletesOnlyEditableRows) {
    list->sections = {numbered("Host", 3), numbered("Fixed", 1)};
    showTable();
    driver.deleteRow(table->viewId(), {0, 1});
    // Deleting in the fixed section does not throw; the row is just left alone, as the count of 1
    // below shows.
    driver.deleteRow(table->viewId(), {1, 0});
    EXPECT_THAT(list->sections[0], ::testing::ElementsAre("Host 0", "Host 2"));
    EXPECT_EQ(table->numberOfRowsInSection(1), 1);

    // A person's swipe shows the row's Delete button first; a tap elsewhere only takes it away.
    const auto deleteButton = [&](IndexPath path) -> std::shared_ptr<View> {
        // Looks the cell up anew on each call, as a deletion reloads the table and may give the
        // row another cell. The row has to be in sight.
        for (const auto& view : table->cellForRowAtIndexPath(path)->subviews()) {
            auto button = std::dynamic_pointer_cast<Button>(view);
            // The title singles out the delete button from any other button the cell may hold.
            if (button && button->currentTitle() == TableViewCell::kDeleteConfirmationTitle) return button;
        }
        return nullptr;
    };
    driver.swipeRow(table->viewId(), {1, 0});
    EXPECT_FALSE(deleteButton({1, 0})) << "a row that cannot be deleted shows no button";
    driver.swipeRow(table->viewId(), {0, 0});
    ASSERT_TRUE(deleteButton({0, 0}));
    list->events.clear();
    // Taps a different row from the swiped one. Even so that row is not selected: the tap is used
    // up by taking the button away.
    driver.tapRow(table->viewId(), {0, 1});
    EXPECT_FALSE(deleteButton({0, 0}));
    EXPECT_TRUE(list->events.empty()) << "the tap only took the button away";
    EXPECT_EQ(list->sections[0].size(), 2u);
    driver.swipeRow(table->viewId(), {0, 1});
    ASSERT_TRUE(deleteButton({0, 1}));
    // Row 1 is "Host 2" by now, since "Host 1" went earlier, so pressing its button leaves only
    // "Host 0".
    driver.tap(deleteButton({0, 1})->viewId());
    EXPECT_THAT(list->sections[0], ::testing::ElementsAre("Host 0"));
}

TEST_F(TableViewTest, AValueCellKeepsRoomForItsTextBesideALongDetail) {
    // The cell stands alone without a table, so it gets its frame and its layout by hand.
    TableViewCell cell(TableViewCellStyle::Value1, "");
    cell.setFrame({0, 0, 320, 44});
    cell.textLabel()->setText("Sign out of the service");
    // The long run of letters makes the detail far wider than the 320 points of the cell, so the
    // two texts must compete for room.
    cell.detailTextLabel()->setText("https://" + std::string(120, 'x') + ".example/remote.php/webdav/Tessaly");
    cell.layoutSubviews();
    const Rect text = cell.textLabel()->frame();
    const Rect detail = cell.detailTextLabel()->frame();
    // The text gets at least its full measured width and the detail takes what is left, which must
    // still be more than nothing.
    EXPECT_GE(text.width, TextMetrics::shared().widthOfLine("Sign out of the service", cell.textLabel()->font()));
    EXPECT_GE(detail.x, text.maxX()) << "the detail stays beside the text";
    EXPECT_GT(detail.width, 0);
}

// A detail disclosure shows its info button before the chevron the row draws at its edge (the last 33 points), and
// the texts end before the button.
TEST_F(TableViewTest, ADetailAccessoryKeepsItsInfoButtonClearOfTheChevronAndTheTexts) {
    for (auto type : {TableViewCellAccessoryType::DetailDisclosureButton, TableViewCellAccessoryType::DetailButton}) {
        auto made = std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, "");
        TableViewCell& cell = *made;
        cell.setFrame({0, 0, 320, 44});
        // Both texts are too long for the row, so they would run under the button if the layout
        // did not stop them.
        cell.textLabel()->setText(std::string(80, 'x'));
        cell.detailTextLabel()->setText(std::string(80, 'y'));
        cell.setAccessoryType(type);
        cell.layoutSubviews();
        std::shared_ptr<Button> info;
        for (const auto& sub : cell.subviews())
            if (auto button = std::dynamic_pointer_cast<Button>(sub)) info = button;
        ASSERT_TRUE(info);
        const Rect button = info->frame();
        const bool chevron = type == TableViewCellAccessoryType::DetailDisclosureButton;
        // With the chevron the button must end by 320 - 33 = 287; without it the row needs only a
        // margin, so it may reach 320 - 15 = 305.
        EXPECT_LE(button.maxX(), chevron ? 320 - 33 : 320 - 15) << accessoryTypeName(type);
        EXPECT_LE(cell.textLabel()->frame().maxX(), button.x) << accessoryTypeName(type);
        EXPECT_LE(cell.detailTextLabel()->frame().maxX(), button.x) << accessoryTypeName(type);
    }
}

TEST_F(TableViewTest, MissingCellShowsAnEmptyRowInsteadOfFailing) {
    struct NoCells : TableViewDataSource {
        int numberOfRowsInSection(TableView&, int) override { return 2; }
        std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath) override { return nullptr; }
    };
    auto source = std::make_shared<NoCells>();
    // Replaces the list set in SetUp before the table is first shown, so no row ever gets a cell
    // from a data source.
    table->setDataSource(source);
    showTable();
    // Both rows still count as visible cells: the table puts something in place of each null, so
    // later code finds one cell per row.
    EXPECT_EQ(table->visibleCells().size(), 2u);
}
