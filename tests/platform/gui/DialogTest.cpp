// Alerts, action sheets and the activity sheet: asynchronous, queued, answered by button index.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "GuiTestSupport.h"
#include "gui/ActionSheet.h"
#include "gui/ActivityViewController.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "gui/Description.h"
#include "gui/NavigationController.h"
#include "gui/ScrollView.h"
#include "gui/TextField.h"

using namespace gui;
using guitest::GuiTest;
using ::testing::ElementsAre;

namespace {

// One handler for every alert of a screen, dispatching on the tag, as the screens do.
class AlertLog : public AlertViewDelegate, public ActionSheetDelegate {
public:
    // One list for all dialogs, so that the order of calls between two dialogs can be checked as
    // well as the order within one.
    std::vector<std::string> events;
    void clickedButtonAtIndex(AlertView& alert, int index) override {
        events.push_back("clicked " + std::to_string(alert.tag()) + ":" + std::to_string(index));
        // textFieldAtIndex returns null for a field the alert does not have, and the result is
        // used unchecked here, so only alerts with an input style are asked. The entry lands right
        // after the click and before the dismissal calls.
        if (alert.alertViewStyle() != AlertViewStyle::Default)
            events.push_back("entry " + alert.textFieldAtIndex(0)->text());
    }
    void willDismissWithButtonIndex(AlertView& alert, int index) override {
        events.push_back("willDismiss " + std::to_string(alert.tag()) + ":" + std::to_string(index));
    }
    void didDismissWithButtonIndex(AlertView& alert, int index) override {
        events.push_back("didDismiss " + std::to_string(alert.tag()) + ":" + std::to_string(index));
    }
    // Logs the title instead of the index, so a test sees whether the index handed to the delegate
    // leads back to the button that was pressed.
    void clickedButtonAtIndex(ActionSheet& sheet, int index) override {
        events.push_back("sheet " + sheet.buttonTitleAtIndex(index));
    }
};

// The cancel button takes index 0 and the other one index 1, so pressing "YES_BUTTON" on tag 1004
// logs "clicked 1004:1". The tag is what tells alerts apart in the shared log.
std::shared_ptr<AlertView> alert(int tag, const std::shared_ptr<AlertLog>& log, std::string title = "WARNING") {
    auto a = AlertView::create(std::move(title), "Message", log, std::string("NO_BUTTON"), {"YES_BUTTON"});
    a->setTag(tag);
    return a;
}

} // namespace

using DialogTest = GuiTest;

TEST_F(DialogTest, QueuedAlertsAreAnsweredInTheOrderTheyWereShown) {
    // A window has to be on screen before an alert can show, so even an empty screen is put up
    // first.
    showViews({});
    auto log = std::make_shared<AlertLog>();
    auto first = alert(1004, log);
    auto second = alert(1018, log, "PROGRESS_CANCEL_TITLE");
    first->show();
    second->show();
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(second->isVisible()) << "the second waits behind the first";
    EXPECT_EQ(driver.frontAlert(), first);
    EXPECT_NE(driver.screenText().find("(1 more dialog waiting)"), std::string::npos);

    // Pressing also carries the dismissal through: the second alert is in front on the next line
    // without another run of the loop.
    driver.pressAlertButton("YES_BUTTON");
    EXPECT_EQ(driver.frontAlert(), second);
    driver.pressAlertButton(0);
    EXPECT_EQ(driver.frontDialog(), nullptr);
    // The first alert gets all three of its calls before the second gets its first, and each alert
    // hears clicked, then willDismiss, then didDismiss.
    EXPECT_THAT(log->events, ElementsAre("clicked 1004:1", "willDismiss 1004:1", "didDismiss 1004:1",
                                         "clicked 1018:0", "willDismiss 1018:0", "didDismiss 1018:0"));
    // With no dialog left, a press is an error rather than something silently ignored.
    EXPECT_THROW(driver.pressAlertButton(0), DriverError);
}

TEST_F(DialogTest, AlertShownBeforeTheWindowWaitsAndBlocksTheScreenBehindIt) {
    auto log = std::make_shared<AlertLog>();
    auto early = alert(1000, log);
    // SetUp has made the window but nothing has made it key and visible yet, so the alert is
    // queued until showViews does so below.
    early->show();
    EXPECT_FALSE(early->isVisible());
    auto button = Button::create(ButtonType::System, {20, 100, 100, 44});
    button->setTitle(std::string("SETTINGS_LBL"));
    int taps = 0;
    button->addTarget(ControlEventTouchUpInside, [&](Control&) { ++taps; });
    showViews({button});
    EXPECT_TRUE(early->isVisible());
    // The refused tap must not reach the target either: taps is still expected to be 1 after the
    // later tap that goes through.
    EXPECT_THROW(driver.tap(button->viewId()), DriverError);
    driver.pressAlertButton(0);
    driver.tap(button->viewId());
    EXPECT_EQ(taps, 1);
}

TEST_F(DialogTest, TextFieldsOfAnAlertAndTheirSecrecy) {
    showViews({});
    auto log = std::make_shared<AlertLog>();
    auto ask = alert(1014, log, "ENCRYPTION_KEY_TITLE");
    // The style decides which text fields the alert has, so it is set before the alert is shown
    // and before a field is asked for.
    ask->setAlertViewStyle(AlertViewStyle::SecureTextInput);
    ask->show();
    auto field = ask->textFieldAtIndex(0);
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->isFirstResponder()) << "the field takes the keyboard when the alert shows";
    driver.type(field->viewId(), "s3cret pass");
    // Both outputs are searched, the JSON and the screen text, and only for the first word, so
    // that an entry cut short or split at the space would still be caught.
    std::string json = describeApplicationJson();
    EXPECT_EQ(json.find("s3cret"), std::string::npos) << "a secure entry is never described in the clear";
    EXPECT_EQ(driver.screenText().find("s3cret"), std::string::npos);
    driver.pressAlertButton("YES_BUTTON");
    // Secrecy covers the descriptions only: the delegate reads the entry as it was typed.
    EXPECT_THAT(log->events, ::testing::Contains("entry s3cret pass"));

    // This alert has no delegate and is not shown; its fields exist from the style alone. Index 0
    // is the plain login, 1 the secure password, and 2 is past the end and gives null.
    auto login = AlertView::create("Login", "", {}, std::string("CANCEL_BUTTON"), {"OK_BUTTON"});
    login->setAlertViewStyle(AlertViewStyle::LoginAndPasswordInput);
    EXPECT_FALSE(login->textFieldAtIndex(0)->isSecureTextEntry());
    EXPECT_TRUE(login->textFieldAtIndex(1)->isSecureTextEntry());
    EXPECT_EQ(login->textFieldAtIndex(2), nullptr);
}

// An alert never outgrows the screen: a message too long for it scrolls between the title and the buttons, which
// stay in reach; a short one is shown whole, with nothing to scroll.
TEST_F(DialogTest, AnAlertFitsTheScreenAndScrollsAMessageTooLongForIt) {
    showViews({});
    const Rect screen = window->bounds();
    struct Case {
        std::string message;
        bool scrolls;
    };
    // The long message holds 10,000 letters without a space, so there is no place to wrap between
    // words. The short one checks that an alert does not scroll without need.
    for (const Case& c : {Case{"Connecting to " + std::string(10000, 'h') + "... Invalid host name", true},
                          Case{"The server could not be reached.", false}}) {
        // Names the case by its length, as printing the long message itself would drown a failure
        // report.
        SCOPED_TRACE(c.message.size());
        auto shown = AlertView::create("FTP Error", c.message, {}, std::string("OK_BUTTON"));
        // The text field makes the fit harder: it has to find room between the message and the
        // button as well.
        shown->setAlertViewStyle(AlertViewStyle::PlainTextInput);
        shown->show();
        driver.runUntilIdle();
        ASSERT_TRUE(shown->isVisible());
        const Rect frame = shown->frame();
        EXPECT_GE(frame.y, 0);
        EXPECT_LE(frame.maxY(), screen.height);
        const auto button = shown->buttonAtIndex(0);
        EXPECT_EQ(button->frame().height, 44);
        // The button's frame is in the alert's own coordinates, so it is held against the alert's
        // height and not against its lower edge on the screen.
        EXPECT_LE(button->frame().maxY(), frame.height);
        EXPECT_LE(shown->textFieldAtIndex(0)->frame().maxY(), button->frame().y);
        // Relies on the scrolling message area being the alert's first subview; another view put
        // before it would fail the cast and stop the test here.
        auto texts = std::dynamic_pointer_cast<ScrollView>(shown->subviews().front());
        ASSERT_TRUE(texts);
        // The largest offset is zero when the content fits, so a positive value means there is
        // something to scroll.
        EXPECT_EQ(texts->maximumContentOffset().y > 0, c.scrolls);
        if (c.scrolls) {
            driver.scroll(texts->viewId(), texts->maximumContentOffset());
            EXPECT_GT(texts->contentOffset().y, 0);
        }
        // Taps the button as a view instead of answering through the dialog calls, which proves
        // that a touch reaches it. It also clears the queue: an alert left open would keep the
        // next case's alert waiting.
        driver.tap(button->viewId());
        EXPECT_FALSE(shown->isVisible());
    }
}

TEST_F(DialogTest, ActionSheetPutsTheDestructiveButtonFirstAndCancelLast) {
    auto anchor = std::make_shared<View>(Rect(0, 0, 375, 600));
    showViews({anchor});
    auto log = std::make_shared<AlertLog>();
    auto sheet = ActionSheet::create(std::nullopt, log, std::string("CANCEL_BUTTON"), std::string("DISMISS_BUTTON"),
                                     {"ALL_BUTTON", "NONE_BUTTON"});
    // The four buttons are numbered in the order destructive 0, others 1 and 2, cancel 3, although
    // cancel is passed to create before the destructive one.
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->firstOtherButtonIndex(), 1);
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    sheet->showInView(anchor);
    // Alerts and sheets are answered by separate driver calls. The wrong one throws and leaves the
    // sheet up, so the next line can still press it.
    EXPECT_THROW(driver.pressAlertButton(0), DriverError) << "the front dialog is a sheet";
    driver.pressSheetButton("NONE_BUTTON");
    EXPECT_THAT(log->events, ElementsAre("sheet NONE_BUTTON"));

    // A program dismissal calls no clicked handler.
    auto again = ActionSheet::create(std::string("Options"), log, std::nullopt, std::string("DISMISS_BUTTON"), {});
    again->showInView(anchor);
    // The index is that of a real button, yet the log must stay at the one entry from the first
    // sheet.
    again->dismissWithClickedButtonIndex(again->destructiveButtonIndex(), true);
    driver.runUntilIdle();
    EXPECT_EQ(log->events.size(), 1u);
    EXPECT_EQ(driver.frontDialog(), nullptr);
}

TEST_F(DialogTest, ActivitySheetHandsItsUserInformationToThePickedActivity) {
    // An activity can finish in two ways. One that returns a screen has that screen presented; one
    // that returns null is told to perform itself. Both ways note the user information they find
    // at that moment, which is what the test compares.
    struct Share : Activity {
        // Both come from one argument, so the word that finds the button in the sheet is also the
        // type the completion handler reports.
        std::string type, title;
        std::shared_ptr<ViewController> screen;
        fnd::Value seen;
        Share(std::string t, std::shared_ptr<ViewController> s) : type(t), title(t), screen(std::move(s)) {}
        std::string activityType() const override { return type; }
        std::string activityTitle() const override { return title; }
        std::shared_ptr<ViewController> activityViewController() override {
            seen = userInfo();
            return screen;
        }
        void performActivity() override {
            seen = userInfo();
            activityDidFinish(true);
        }
    };
    auto root = std::make_shared<ViewController>();
    show(NavigationController::create(root));
    auto mail = std::make_shared<Share>("mail", std::make_shared<ViewController>());
    auto copy = std::make_shared<Share>("copy", nullptr);
    // Information set on the activity itself wins: "copy" must still see "own" although the sheet
    // carries another text. "mail" has none of its own and gets the sheet's.
    copy->setUserInfo(fnd::Value::dictionary({{"text", "own"}}));
    auto sheet = std::make_shared<ActivityViewController>(fnd::Value::array(), std::vector<std::shared_ptr<Activity>>{mail, copy});
    sheet->setUserInfo(fnd::Value::dictionary({{"text", "packages"}, {"url", "https://example.org/help"}}));
    std::vector<std::string> finished;
    // Writes each outcome as the type with a plus for done or a minus for not done, so "mail-"
    // means that mail ended without finishing its work.
    sheet->setCompletionHandler([&](const std::string& type, bool done) { finished.push_back(type + (done ? "+" : "-")); });

    root->presentViewController(sheet, true);
    driver.settle();
    driver.tap(driver.find<Button>("copy")->viewId());
    driver.settle();
    EXPECT_EQ(copy->seen["text"].asString(), "own");
    EXPECT_THAT(finished, ElementsAre("copy+"));
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // The same sheet is presented a second time. Without animation its buttons can be tapped right
    // away, with no settle between.
    root->presentViewController(sheet, false);
    driver.tap(driver.find<Button>("mail")->viewId());
    driver.settle();
    EXPECT_EQ(mail->seen["url"].asString(), "https://example.org/help");
    EXPECT_EQ(root->presentedViewController(), mail->screen) << "the activity's own screen replaces the sheet";
    // The sheet is gone by now, but the activity still reports through it: this call takes down
    // the activity's screen and reaches the completion handler.
    mail->activityDidFinish(false);
    driver.settle();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_THAT(finished, ElementsAre("copy+", "mail-"));
}
