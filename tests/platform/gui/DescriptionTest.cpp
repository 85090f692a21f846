// The screen as data: the JSON the browser display is served, the screen text, and commands by view id.
#include <functional>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "GuiTestSupport.h"
#include "gui/Button.h"
#include "gui/Description.h"
#include "gui/Label.h"
#include "gui/NavigationController.h"
#include "gui/NavigationItem.h"
#include "gui/TableView.h"

using namespace gui;
using guitest::GuiTest;

namespace {

// Answers for three fixed names and ignores the section it is asked about. The detail, the
// checkmark and the header are the same for each row, so only the name and the row number tell one
// row from another in the JSON and the screen text.
class Packages : public TableViewDataSource {
public:
    std::vector<std::string> names{"apt7", "bash", "coreutils"};
    std::vector<std::string> tapped;
    int numberOfRowsInSection(TableView&, int) override { return static_cast<int>(names.size()); }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath path) override {
        auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Value1, "Package");
        cell->textLabel()->setText(names[size_t(path.row)]);
        cell->detailTextLabel()->setText("0.5Mb");
        cell->setAccessoryType(TableViewCellAccessoryType::Checkmark);
        return cell;
    }
    std::optional<std::string> titleForHeaderInSection(TableView&, int) override { return "Installed"; }
};

class Screen : public ViewController {
public:
    // These three are null until viewDidLoad runs, so a test may read them only after SetUp has
    // shown the screen.
    std::shared_ptr<Label> label;
    std::shared_ptr<Button> button;
    std::shared_ptr<TableView> table;
    // Made with the controller rather than in viewDidLoad, so it is ready when the table is given
    // its data source, and it stays alive as long as the screen does.
    std::shared_ptr<Packages> packages = std::make_shared<Packages>();

    void viewDidLoad() override {
        setTitle("Tessaly");
        label = std::make_shared<Label>(Rect(30, 130, 263, 21));
        label->setText("Last backup: never");
        label->setTextAlignment(TextAlignment::Center);
        button = Button::create(ButtonType::Custom, {30, 170, 120, 29});
        button->setTitle(std::string("QUICK_BACKUP"));
        // The button has one title per state. Since it is disabled below, the description gives
        // "UNAVAILABLE" as its current title and still lists "QUICK_BACKUP" under the normal
        // state.
        button->setTitle(std::string("UNAVAILABLE"), ControlState::Disabled);
        button->setEnabled(false);
        table = std::make_shared<TableView>(Rect(0, 220, 375, 300));
        table->setDataSource(packages);
        view()->addSubview(label);
        view()->addSubview(button);
        view()->addSubview(table);
    }
};

// Every node of a description, depth first.
void eachNode(const Json& node, const std::function<void(const Json&)>& visit) {
    // The node is const, so looking up a key cannot add it: each node must carry a "children"
    // entry, even when it has no children.
    visit(node);
    for (const auto& child : node["children"]) eachNode(child, visit);
}

// Returns a pointer into root, so root must outlive the result; it is null when no node has the
// id. The walk does not stop at a match, so if an id occurred twice the later node would win.
const Json* nodeWithId(const Json& root, View::Id id) {
    const Json* found = nullptr;
    eachNode(root, [&](const Json& n) {
        if (n["id"] == id) found = &n;
    });
    return found;
}

class DescriptionTest : public GuiTest {
protected:
    void SetUp() override {
        // The base class goes first: it resets the application and makes the window that show()
        // needs.
        GuiTest::SetUp();
        screen = std::make_shared<Screen>();
        show(NavigationController::create(screen));
    }
    std::shared_ptr<Screen> screen;
};

} // namespace

TEST_F(DescriptionTest, ScreenWithLabelDisabledButtonAndTableAsJson) {
    // Parsing the text form throws on malformed output, so this line also proves that the served
    // string is valid JSON. The second look at the end of the test takes the Json value directly.
    Json app = Json::parse(describeApplicationJson());
    EXPECT_EQ(app["screen"]["width"], 375);
    EXPECT_EQ(app["keyWindow"], window->viewId());
    ASSERT_EQ(app["windows"].size(), 1u);
    const Json& tree = app["windows"][0];
    EXPECT_EQ(tree["kind"], "Window");

    // The set drops duplicates while the counter does not, so two views with one id would leave
    // the set smaller than the count.
    std::set<View::Id> ids;
    size_t nodes = 0;
    eachNode(tree, [&](const Json& n) {
        ids.insert(n["id"].get<View::Id>());
        ++nodes;
    });
    EXPECT_EQ(ids.size(), nodes) << "every view has its own identity";

    const Json* label = nodeWithId(tree, screen->label->viewId());
    ASSERT_TRUE(label);
    EXPECT_EQ((*label)["kind"], "Label");
    // The whole frame object is compared, so a missing or an extra key fails as well as a wrong
    // number.
    EXPECT_EQ((*label)["frame"], Json::parse(R"({"x":30.0,"y":130.0,"width":263.0,"height":21.0})"));
    EXPECT_EQ((*label)["properties"]["text"], "Last backup: never");
    EXPECT_EQ((*label)["properties"]["textAlignment"], "center");

    const Json* button = nodeWithId(tree, screen->button->viewId());
    ASSERT_TRUE(button);
    const Json& props = (*button)["properties"];
    EXPECT_EQ(props["enabled"], false);
    EXPECT_EQ(props["state"], "disabled");
    EXPECT_EQ(props["title"], "UNAVAILABLE") << "the title of the state the button is in";
    EXPECT_EQ(props["states"]["normal"]["title"], "QUICK_BACKUP");
    EXPECT_EQ((*button)["actions"], Json::array()) << "a disabled button takes no taps";

    const Json* table = nodeWithId(tree, screen->table->viewId());
    ASSERT_TRUE(table);
    EXPECT_EQ((*table)["properties"]["sections"][0]["header"], "Installed");
    EXPECT_EQ((*table)["properties"]["sections"][0]["rows"], 3);
    EXPECT_THAT((*table)["actions"].get<std::vector<std::string>>(), ::testing::Contains("tapRow"));
    ASSERT_EQ((*table)["properties"]["visibleRows"].size(), 3u);
    // The id comes from the middle row, so the row number 1 checked below cannot pass by being the
    // first or the last. The search then starts at the table's node, which proves that the cell is
    // described beneath its table.
    View::Id cellId = (*table)["properties"]["visibleRows"][1]["cell"];
    const Json* cell = nodeWithId(*table, cellId);
    ASSERT_TRUE(cell);
    EXPECT_EQ((*cell)["kind"], "TableViewCell");
    EXPECT_EQ((*cell)["properties"]["accessoryType"], "checkmark");
    EXPECT_EQ((*cell)["properties"]["indexPath"]["row"], 1);

    // The same screen described again keeps its identities.
    Json again = describeApplication();
    EXPECT_EQ(again["windows"][0]["id"], tree["id"]);
    // The cell id was read from the first description, so finding it here shows that describing
    // the screen did not replace the cells.
    EXPECT_TRUE(nodeWithId(again["windows"][0], cellId));
}

TEST_F(DescriptionTest, ScreenTextReadsLikeTheScreen) {
    std::string text = driver.screenText();
    EXPECT_NE(text.find("== Tessaly =="), std::string::npos) << text;
    EXPECT_NE(text.find("\"Last backup: never\""), std::string::npos) << text;
    EXPECT_NE(text.find("[\"UNAVAILABLE\"] (disabled)"), std::string::npos) << text;
    EXPECT_NE(text.find("-- Installed --"), std::string::npos) << text;
    // The row is written as section 0, row 2, both counted from zero, which is the third name. The
    // mark at the end is how the cell's checkmark accessory reads as text.
    EXPECT_NE(text.find("row 0.2: \"coreutils\" | \"0.5Mb\" \u2713"), std::string::npos) << text;
    // The text is asked for right after the change, with no run of the event loop between, so
    // hiding must count at once.
    screen->label->setHidden(true);
    EXPECT_EQ(driver.screenText().find("Last backup"), std::string::npos) << "hidden views are not on screen";
}

TEST_F(DescriptionTest, CommandsByViewIdAnswerWithAnErrorWhenTheyCannotBeDone) {
    struct Tapped : TableViewDelegate {
        std::vector<int> rows;
        void didSelectRowAtIndexPath(TableView&, IndexPath path) override { rows.push_back(path.row); }
    };
    auto delegate = std::make_shared<Tapped>();
    screen->table->setDelegate(delegate);
    // The command goes in as a JSON object, the shape an outside caller would send. The row counts
    // from zero, and the delegate must see the same 2.
    Json answer = driver.perform({{"action", "tapRow"}, {"id", screen->table->viewId()}, {"row", 2}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_THAT(delegate->rows, ::testing::ElementsAre(2));

    // The button was disabled in viewDidLoad. The refusal comes back as an answer with "ok" false
    // and a reason, not as an exception, unlike the driver's direct calls in the other tests.
    answer = driver.perform({{"action", "tap"}, {"id", screen->button->viewId()}});
    EXPECT_EQ(answer["ok"], false);
    EXPECT_NE(answer["error"].get<std::string>().find("does not take touches"), std::string::npos) << answer.dump();
    // An id that belongs to no view and an action that does not exist are refused in the same way.
    EXPECT_EQ(driver.perform({{"action", "tap"}, {"id", 999999}})["ok"], false);
    EXPECT_EQ(driver.perform({{"action", "fly"}})["ok"], false);
    EXPECT_EQ(driver.perform({{"action", "text"}})["text"], driver.screenText());
}
