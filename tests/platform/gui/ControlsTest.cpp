// Controls driven through the driver the way a user (or the browser display) would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/Application.h"
#include "gui/Button.h"
#include "gui/GestureRecognizer.h"
#include "gui/Label.h"
#include "gui/PickerView.h"
#include "gui/SearchBar.h"
#include "gui/SegmentedControl.h"
#include "gui/Slider.h"
#include "gui/Switch.h"
#include "gui/TextField.h"

using namespace gui;
using guitest::GuiTest;
using ::testing::ElementsAre;

namespace {

// Kept at file scope so that target callbacks can append without capturing anything; all controls
// in a test share it, which also shows the order between them.
std::vector<std::string> events;

void record(Control& control, unsigned which, const std::string& name) {
    // The name is copied into the callback, because the callback outlives the argument.
    control.addTarget(which, [name](Control&) { events.push_back(name); });
}

class ControlsTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The list outlives each test, so events left by the previous one must go before new ones
        // are compared.
        events.clear();
    }
};

} // namespace

TEST_F(ControlsTest, SwitchSliderAndSegmentsSendTheirEvents) {
    auto toggle = std::make_shared<Switch>(Rect(20, 100, 0, 0));
    auto slider = std::make_shared<Slider>(Rect(20, 160, 200, 30));
    auto momentary = std::make_shared<SegmentedControl>(std::vector<std::string>{"SORT_BY_NAME", "SORT_BY_SIZE"},
                                                        Rect(20, 220, 200, 29));
    auto tabs = std::make_shared<SegmentedControl>(std::vector<std::string>{"Stock apps", "App Store"},
                                                   Rect(20, 270, 200, 29));
    momentary->setMomentary(true);
    tabs->setSelectedSegmentIndex(0);
    // Disables the second of two segments, so index 1 exists but cannot be chosen, while index 2
    // does not exist at all. The driver throws for both at the end of the test.
    tabs->setEnabled(false, 1);
    showViews({toggle, slider, momentary, tabs});
    record(*toggle, ControlEventValueChanged, "switch changed");
    record(*slider, ControlEventAllTouchEvents, "slider touch");
    slider->addTarget(ControlEventValueChanged, [](Control& c) {
        // Cuts the printed number to four characters without rounding, so 0.375000 becomes 0.37
        // and 0.750000 becomes 0.75.
        events.push_back("slider " + std::to_string(static_cast<Slider&>(c).value()).substr(0, 4));
    });
    momentary->addTarget(ControlEventValueChanged, [](Control& c) {
        events.push_back("sort by " + std::to_string(static_cast<SegmentedControl&>(c).selectedSegmentIndex()));
    });

    // The switch goes on silently here and the driver then turns it off, so exactly one change is
    // expected.
    toggle->setOn(true); // a program change sends nothing
    driver.toggle(toggle->viewId());
    EXPECT_FALSE(toggle->isOn());
    // The slide stops half way at 0.375 before it reaches 0.75, which gives two value events; four
    // touch events are recorded around them.
    driver.slide(slider->viewId(), 0.75);
    EXPECT_DOUBLE_EQ(slider->value(), 0.75);
    // The handler reads index 1 while the event is being sent, and the selection is gone once the
    // call returns.
    driver.selectSegment(momentary->viewId(), 1);
    EXPECT_EQ(momentary->selectedSegmentIndex(), SegmentedControl::noSegment) << "momentary: selected only while acting";
    EXPECT_THAT(events, ElementsAre("switch changed", "slider touch", "slider 0.37", "slider touch", "slider 0.75",
                                    "slider touch", "slider touch", "sort by 1"));
    EXPECT_THROW(driver.selectSegment(tabs->viewId(), 1), DriverError);
    EXPECT_THROW(driver.selectSegment(tabs->viewId(), 2), DriverError);
}

TEST_F(ControlsTest, TypingAsksTheDelegateKeyByKeyAndReturnReachesIt) {
    struct Port : TextFieldDelegate {
        std::vector<std::string> calls;
        bool allowEditing = true;
        bool textFieldShouldBeginEditing(TextField&) override { return allowEditing; }
        bool shouldChangeCharactersInRange(TextField&, size_t, size_t, const std::string& text) override {
            // An empty replacement is a deletion and must pass, or the user could not erase.
            // Otherwise only the first character is checked; the cast is needed because isdigit is
            // undefined for negative char values.
            return text.empty() || std::isdigit(static_cast<unsigned char>(text[0]));
        }
        bool textFieldShouldReturn(TextField& field) override {
            calls.push_back("return " + field.text());
            // Giving up focus inside this callback ends the editing, so "ended" is logged right
            // after "return 21".
            field.resignFirstResponder();
            return false;
        }
        void textFieldDidEndEditing(TextField&) override { calls.push_back("ended"); }
    };
    auto delegate = std::make_shared<Port>();
    auto port = std::make_shared<TextField>(Rect(20, 100, 200, 30));
    port->setPlaceholder("PORT_LABEL");
    port->setKeyboardType(KeyboardType::NumberPad);
    port->setDelegate(delegate);
    auto done = Button::create(ButtonType::Custom, {0, 0, 106, 53});
    done->setTitle(std::string("Done"));
    done->addTarget(ControlEventTouchUpInside, [](Control&) { events.push_back("done key"); });
    // The button is not among the views shown below; it appears with the keyboard while this field
    // is being edited and leaves with it.
    port->setInputAccessoryView(done);
    auto password = std::make_shared<TextField>(Rect(20, 150, 200, 30));
    password->setSecureTextEntry(true);
    showViews({port, password});
    int keyboardShown = 0;
    auto token = fnd::NotificationCenter::shared().addObserver(Application::keyboardDidShowNotification,
                                                               [&](const fnd::Notification&) { ++keyboardShown; });
    record(*port, ControlEventEditingChanged, "changed");

    // Three keys are typed and the delegate is asked for each: 2 and 1 pass, a is refused. That
    // leaves 21 and two "changed" events, and the keyboard is announced once rather than per key.
    driver.type(driver.find<TextField>("PORT_LABEL")->viewId(), "2a1");
    EXPECT_EQ(port->text(), "21") << "the delegate refused the letter";
    EXPECT_EQ(keyboardShown, 1);
    EXPECT_NE(driver.screenText().find("(keyboard: numberPad)"), std::string::npos);
    // Has to come before pressReturn, which ends the editing and takes the Done button off the
    // screen.
    driver.tap(driver.find<Button>("Done")->viewId()); // laid over the keypad while the field edits
    driver.pressReturn(port->viewId());
    EXPECT_THAT(delegate->calls, ElementsAre("return 21", "ended"));
    EXPECT_THAT(events, ElementsAre("changed", "changed", "done key"));
    EXPECT_FALSE(driver.isShowing("Done")) << "the Done key goes with the keyboard";

    driver.type(password->viewId(), "pw");
    // Two typed characters show as two bullets.
    EXPECT_EQ(password->displayText(), "\u2022\u2022");
    delegate->allowEditing = false;
    // A refused start of editing reaches the test as an exception, and the earlier text stays
    // untouched.
    EXPECT_THROW(driver.type(port->viewId(), "9"), DriverError);
    EXPECT_EQ(port->text(), "21");
    // The callback refers to the local counter, so it must not stay registered on the shared
    // center.
    fnd::NotificationCenter::shared().removeObserver(token);
}

TEST_F(ControlsTest, SearchBarReportsEachChangeSearchAndCancel) {
    struct Search : SearchBarDelegate {
        std::vector<std::string> calls;
        void textDidChange(SearchBar&, const std::string& text) override { calls.push_back("text " + text); }
        void searchBarSearchButtonClicked(SearchBar& bar) override {
            calls.push_back("search");
            bar.searchField()->resignFirstResponder();
        }
        void searchBarCancelButtonClicked(SearchBar&) override { calls.push_back("cancel"); }
    };
    auto delegate = std::make_shared<Search>();
    auto bar = SearchBar::create({0, 64, 375, 44});
    bar->setDelegate(delegate);
    bar->setShowsCancelButton(true);
    showViews({bar});
    // Typing two letters reports "v" and then "vi"; the deletion reports "v" again, so each key
    // gives one call with the whole text.
    driver.type(bar->viewId(), "vi");
    driver.deleteBackward(bar->viewId());
    driver.pressReturn(bar->viewId());
    driver.cancelSearch(bar->viewId());
    EXPECT_THAT(delegate->calls, ElementsAre("text v", "text vi", "text v", "search", "cancel"));
    EXPECT_EQ(bar->text(), "v") << "cancel leaves the text to the program";
}

TEST_F(ControlsTest, PickerHandsBackRowViewsThatLeftSightAndTellsOnlyOfUserSpins) {
    struct Sessions : PickerViewDataSource, PickerViewDelegate {
        int made = 0;
        int reused = 0;
        std::vector<int> selected;
        int numberOfRowsInComponent(PickerView&, int) override { return 20; }
        std::shared_ptr<View> viewForRow(PickerView&, int row, int, std::shared_ptr<View> reusing) override {
            // The cast gives null both when no view is offered and when it is not a Label, and a
            // new label is then made. The comma in the else branch keeps the count tied to that
            // creation.
            auto label = std::dynamic_pointer_cast<Label>(reusing);
            if (label) ++reused;
            else label = std::make_shared<Label>(Rect(0, 0, 320, 40)), ++made;
            label->setText("Session " + std::to_string(row));
            return label;
        }
        void didSelectRow(PickerView&, int row, int) override { selected.push_back(row); }
    };
    auto sessions = std::make_shared<Sessions>();
    auto picker = std::make_shared<PickerView>(Rect(0, 100, 375, 100));
    picker->setDataSource(sessions);
    picker->setDelegate(sessions);
    showViews({picker});
    EXPECT_EQ(picker->selectedRowInComponent(0), 0);
    EXPECT_EQ(sessions->made, 3) << "row 0 and the two below it are in sight";

    picker->selectRow(10, 0, true);
    EXPECT_TRUE(sessions->selected.empty());
    // At row 0 three rows are in sight; around row 10 there are five, two on each side. The three
    // old views are used again and two are made, which gives the total of five checked below.
    EXPECT_EQ(sessions->reused, 3);
    // Moving one row on lets one view leave and another enter, so no sixth label is needed. Unlike
    // selectRow, a spin is reported to the delegate.
    driver.spinPicker(picker->viewId(), 11);
    EXPECT_THAT(sessions->selected, ElementsAre(11));
    EXPECT_EQ(sessions->made, 5);
    EXPECT_NE(driver.screenText().find("[picker \"Session 11\"]"), std::string::npos) << driver.screenText();
    // Rows run from 0 to 19, so 20 is the first invalid one.
    EXPECT_THROW(driver.spinPicker(picker->viewId(), 20), DriverError);
}

// What a finger does to a wheel of 40-point rows on a 120-point picker (line from 40 to 80), from row 5.
TEST_F(ControlsTest, PickerTurnsUnderAFingerAndTellsWhereItStopped) {
    struct Devices : PickerViewDataSource, PickerViewDelegate {
        std::vector<int> selected;
        int numberOfRowsInComponent(PickerView&, int) override { return 10; }
        std::optional<std::string> titleForRow(PickerView&, int row, int) override { return "iPhone " + std::to_string(row); }
        std::optional<double> rowHeightForComponent(PickerView&, int) override { return 40; }
        void didSelectRow(PickerView&, int row, int) override { selected.push_back(row); }
    };
    struct Case {
        const char* what;
        std::vector<double> ys; // the finger's points from down to up (x 100)
        int expected;
        // Rows reported to the delegate; empty when the wheel ends on the row where it began.
        std::vector<int> told;
    };
    // Drags are rounded to the nearest row of 40 points. From 100 to 21 is 79 points up, about two
    // rows, so 5 becomes 7. From 20 to 45 is 25 points down, more than half a row, so 5 becomes 4.
    // From 0 to 400 would be ten rows down and stops at row 0.
    const std::vector<Case> cases = {
        {"a tap on the row below the line", {95, 95}, 6, {6}},
        {"a tap on the row above", {10, 10}, 4, {4}},
        {"a tap on the line itself", {60, 60}, 5, {}},
        {"a finger shaking less than the slop is a tap", {60, 63, 60}, 5, {}},
        {"a drag up by two rows", {100, 80, 21}, 7, {7}},
        {"a drag down by half a row and a bit", {20, 45}, 4, {4}},
        {"a drag past the first row stops there", {0, 400}, 0, {0}},
        {"a drag there and back tells nothing", {60, 140, 60}, 5, {}},
    };
    for (const auto& c : cases) {
        // Each case gets a new delegate and picker, so neither the position nor the reported rows
        // carry over.
        auto devices = std::make_shared<Devices>();
        auto picker = std::make_shared<PickerView>(Rect(0, 100, 320, 120));
        picker->setDataSource(devices);
        picker->setDelegate(devices);
        showViews({picker});
        picker->selectRow(5, 0);
        for (size_t i = 0; i < c.ys.size(); ++i) {
            // The first point is the touch down and the last the lift; a list of two has no move
            // between them, so the picker must also take the distance from the lift itself.
            const auto phase = i == 0 ? TouchPhase::Began : i + 1 == c.ys.size() ? TouchPhase::Ended : TouchPhase::Moved;
            // Adds the picker's own top of 100, because the window expects its coordinates while
            // the cases are written relative to the picker.
            window->sendTouch(phase, {100, 100 + c.ys[i]});
        }
        EXPECT_EQ(picker->selectedRowInComponent(0), c.expected) << c.what;
        EXPECT_EQ(devices->selected, c.told) << c.what;
        // Stops the test if the settled row has no view, since the next check reads its frame.
        auto onLine = picker->viewForRow(c.expected, 0);
        ASSERT_TRUE(onLine) << c.what;
        EXPECT_EQ(onLine->frame().y, 40) << c.what << ": the row settles on the line";
    }
}

TEST_F(ControlsTest, PickerRowsFollowTheFingerWhileItDrags) {
    struct Rows : PickerViewDataSource, PickerViewDelegate {
        int numberOfRowsInComponent(PickerView&, int) override { return 10; }
        std::optional<std::string> titleForRow(PickerView&, int row, int) override { return std::to_string(row); }
        std::optional<double> rowHeightForComponent(PickerView&, int) override { return 40; }
    };
    auto rows = std::make_shared<Rows>();
    auto picker = std::make_shared<PickerView>(Rect(0, 100, 320, 120));
    picker->setDataSource(rows);
    picker->setDelegate(rows);
    showViews({picker});
    picker->selectRow(5, 0);
    // Window y 160 is 60 inside the picker, the middle of the line, so the finger takes hold of
    // row 5 itself.
    window->sendTouch(TouchPhase::Began, {100, 160});
    window->sendTouch(TouchPhase::Moved, {100, 175});
    EXPECT_EQ(picker->viewForRow(5, 0)->frame().y, 55) << "row 5 is held 15 points below the line";
    // Now 35 points below the start, past the half row of 20. Row 4 normally sits at 0, one row
    // above the line, so it is drawn at 35.
    window->sendTouch(TouchPhase::Moved, {100, 195});
    EXPECT_EQ(picker->selectedRowInComponent(0), 4) << "past half a row, the row above is on the line";
    EXPECT_EQ(picker->viewForRow(4, 0)->frame().y, 35);
    // Cancelling keeps the row reached so far and moves it the last 5 points onto the line; it
    // does not return to row 5.
    window->sendTouch(TouchPhase::Cancelled, {100, 195});
    EXPECT_EQ(picker->viewForRow(4, 0)->frame().y, 40) << "a cancelled drag settles too";
}

TEST_F(ControlsTest, GesturesLongPressDoubleTapAndWhatCannotBeTapped) {
    auto row = std::make_shared<Label>(Rect(0, 100, 375, 44));
    row->setText("Application");
    row->setUserInteractionEnabled(true);
    auto press = std::make_shared<LongPressGestureRecognizer>();
    press->addTarget([](GestureRecognizer& r) { events.push_back(gestureStateName(r.state())); });
    row->addGestureRecognizer(press);
    auto host = std::make_shared<Label>(Rect(0, 200, 375, 44));
    host->setText("SAVED_HOSTS_LABEL");
    host->setUserInteractionEnabled(true);
    auto doubleTap = std::make_shared<TapGestureRecognizer>();
    // One tap must leave this recognizer silent, and two taps must fire it once, not once per tap.
    doubleTap->setNumberOfTapsRequired(2);
    doubleTap->addTarget([](GestureRecognizer&) { events.push_back("double tap"); });
    host->addGestureRecognizer(doubleTap);
    auto disabled = Button::create(ButtonType::System, {0, 300, 100, 44});
    disabled->setTitle(std::string("RESTORE_TEXT"));
    disabled->setEnabled(false);
    auto hidden = Button::create(ButtonType::System, {0, 350, 100, 44});
    // This button is never disabled, so being hidden is the only thing that makes its tap fail.
    hidden->setHidden(true);
    showViews({row, host, disabled, hidden});

    // The press of 2 yields two "changed" states between "began" and "ended".
    driver.longPress(row->viewId(), 2);
    EXPECT_THAT(events, ElementsAre("began", "changed", "changed", "ended"));
    events.clear();
    driver.tap(row->viewId()); // a short touch is no long press
    driver.tap(host->viewId());
    EXPECT_TRUE(events.empty());
    driver.tap(host->viewId(), 2);
    EXPECT_THAT(events, ElementsAre("double tap"));
    // A tap that cannot land throws instead of passing silently, so a test cannot mistake it for a
    // tap without effect.
    EXPECT_THROW(driver.tap(disabled->viewId()), DriverError);
    EXPECT_THROW(driver.tap(hidden->viewId()), DriverError);
}
