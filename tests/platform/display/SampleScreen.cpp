/*
 * Runs a one-screen program that turns what happens to it into lines of text. At launch the
 * application delegate builds the window, the navigation controller and the screen; the screen's
 * handlers then call back into report(), which shows the line in the label and passes it to the
 * events callback. The screen hands its label to the application in viewDidLoad, so a line
 * reported earlier reaches the callback alone. Battery changes, opened URLs and local
 * notifications go to report() directly, without the screen.
 */
#include "SampleScreen.h"

#include <cstdio>

#include "dev/Sound.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/AlertView.h"
#include "gui/BarButtonItem.h"
#include "gui/Button.h"
#include "gui/Device.h"
#include "gui/GestureRecognizer.h"
#include "gui/NavigationController.h"
#include "gui/NavigationItem.h"
#include "gui/ProgressView.h"
#include "gui/SegmentedControl.h"
#include "gui/Switch.h"
#include "gui/TableView.h"
#include "gui/TextField.h"
#include "gui/ViewController.h"

using namespace gui;

namespace display_test {

namespace {

// Comes back through alert.tag() in the reported line, "alert 7 answered ...", which ties the
// answer to the alert that Ask opened.
constexpr int kAlertTag = 7;
constexpr const char* kReminderTextKey = "kRemindMeNotificationDataKey";
constexpr dev::SystemSoundID kTapSound = 1104;

// Serves as its own alert delegate, table data source and table delegate. It keeps a plain
// reference to the application and its handlers capture this, so the application has to outlive
// the screen.
class SampleScreen : public ViewController,
                     public AlertViewDelegate,
                     public TableViewDataSource,
                     public TableViewDelegate {
public:
    explicit SampleScreen(SampleApplication& app) : app_(app) { setTitle("Display sample"); }

    // Frames are worked out once from the width at load: at 320 the text fields are 280 wide, and
    // Ask runs from 170 to 300, leaving the same margin of 20 as on the left.
    void viewDidLoad() override {
        double width = view()->bounds().width;
        view()->setBackgroundColor(Color::white(0.94));
        auto status = std::make_shared<Label>(Rect(20, 74, width - 40, 21));
        status->setText("Ready");
        status->setAccessibilityIdentifier(std::string("status"));
        // The long press below is attached to this label, so the label has to take touches.
        status->setUserInteractionEnabled(true);
        auto press = std::make_shared<LongPressGestureRecognizer>();
        press->addTarget([this](GestureRecognizer& r) {
            // A long press goes through several states; reporting Began alone gives one line per
            // press.
            if (r.state() == GestureState::Began) app_.report("long press");
        });
        status->addGestureRecognizer(press);
        app_.status = status;

        auto tap = Button::create(ButtonType::System, {20, 102, 130, 30});
        tap->setTitle(std::string("Tap me"));
        tap->addTarget(ControlEventTouchUpInside, [this](Control&) {
            ++taps_;
            dev::playSystemSound(kTapSound);
            app_.report("tapped " + std::to_string(taps_));
        });
        auto ask = Button::create(ButtonType::System, {width - 150, 102, 130, 30});
        ask->setTitle(std::string("Ask"));
        ask->addTarget(ControlEventTouchUpInside, [this](Control&) {
            // The answer comes back through clickedButtonAtIndex, since self() is passed as the
            // delegate.
            auto alert = AlertView::create("Question", "Which one?", self(),
                                           std::string("No"), {"Yes", "Maybe"});
            alert->setAlertViewStyle(AlertViewStyle::PlainTextInput);
            alert->setTag(kAlertTag);
            alert->show();
        });

        name_ = std::make_shared<TextField>(Rect(20, 140, width - 40, 31));
        name_->setPlaceholder("Name");
        name_->setBorderStyle(TextBorderStyle::RoundedRect);
        name_->setBackgroundColor(Color::whiteColor());
        // Reports the whole text after each edit: typing "ab" gives "name a" and then "name ab".
        name_->addTarget(ControlEventEditingChanged, [this](Control&) { app_.report("name " + name_->text()); });
        name_->addTarget(ControlEventEditingDidEndOnExit, [this](Control&) { app_.report("return " + name_->text()); });
        auto secret = std::make_shared<TextField>(Rect(20, 178, width - 40, 31));
        secret->setPlaceholder("Password");
        secret->setSecureTextEntry(true);
        secret->setBorderStyle(TextBorderStyle::RoundedRect);
        secret->setBackgroundColor(Color::whiteColor());
        // Only the length is reported, so the password itself stays out of the label and the
        // events: "abc" gives "secret 3". The count is in bytes, not characters.
        secret->addTarget(ControlEventEditingChanged,
                          [this, secret](Control&) { app_.report("secret " + std::to_string(secret->text().size())); });

        auto sound = std::make_shared<Switch>(Rect(20, 218, 51, 31));
        sound->setOn(true);
        sound->addTarget(ControlEventValueChanged,
                         [this, sound](Control&) { app_.report(std::string("switch ") + (sound->isOn() ? "on" : "off")); });
        auto storage = std::make_shared<SegmentedControl>(std::vector<std::string>{"Local", "FTP", "Cloud"},
                                                          Rect(90, 219, width - 110, 29));
        storage->setSelectedSegmentIndex(0);
        storage->addTarget(ControlEventValueChanged, [this, storage](Control&) {
            app_.report("segment " + storage->titleForSegment(storage->selectedSegmentIndex()));
        });
        auto progress = std::make_shared<ProgressView>(ProgressViewStyle::Default, Rect(20, 262, width - 40, 2));
        progress->setProgress(0.4);

        // Takes all the height below 274, for example 206 of 480, and follows later size changes
        // through its mask.
        auto table = std::make_shared<TableView>(Rect(0, 274, width, view()->bounds().height - 274));
        table->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        table->setDataSource(self());
        table->setDelegate(self());

        // The element type is spelled out because the controls have different types and auto could
        // not deduce a common one. The frames do not overlap, so the order does not decide what
        // covers what.
        for (auto v : std::initializer_list<std::shared_ptr<View>>{status, tap, ask, name_, secret, sound, storage,
                                                                   progress, table})
            view()->addSubview(v);

        auto beep = BarButtonItem::withTitle("Beep");
        beep->setAction([this](BarButtonItem&) {
            dev::vibrate();
            app_.report("vibrated");
        });
        navigationItem()->setRightBarButtonItem(beep);
    }

    // Alerts
    void clickedButtonAtIndex(AlertView& alert, int index) override {
        // An alert without a text field gives null here, and the line then ends after "with ".
        auto field = alert.textFieldAtIndex(0);
        app_.report("alert " + std::to_string(alert.tag()) + " answered " + std::to_string(index) + " with " +
                    (field ? field->text() : std::string()));
    }

    // Table
    int numberOfRowsInSection(TableView&, int) override { return 40; }
    // Reuses a cell when the table has one to give and otherwise makes one under the same
    // identifier. The texts are set on both paths, because a reused cell still carries another
    // row's. Row 0 reads "Package 1" and "1.0".
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath path) override {
        auto cell = table.dequeueReusableCellWithIdentifier("Package");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Value1, "Package");
        cell->textLabel()->setText("Package " + std::to_string(path.row + 1));
        cell->detailTextLabel()->setText("1." + std::to_string(path.row));
        cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        return cell;
    }
    std::optional<std::string> titleForHeaderInSection(TableView&, int) override { return "Packages"; }
    void didSelectRowAtIndexPath(TableView& table, IndexPath path) override {
        // Clears the highlight so that the row does not stay selected after the tap. The reported
        // number counts from 1, like the cell's title.
        table.deselectRowAtIndexPath(path, true);
        app_.report("row " + std::to_string(path.row + 1));
    }

private:
    // Works only once a shared_ptr owns the screen, so it must not be called from the constructor.
    std::shared_ptr<SampleScreen> self() { return std::static_pointer_cast<SampleScreen>(shared_from_this()); }

    SampleApplication& app_;
    std::shared_ptr<TextField> name_;
    int taps_ = 0;
};

} // namespace

SampleApplication::SampleApplication(std::function<void(const std::string&)> events) : events_(std::move(events)) {}

// The observers capture this; left registered, they would call into a destroyed object.
SampleApplication::~SampleApplication() {
    for (auto token : observers_) fnd::NotificationCenter::shared().removeObserver(token);
}

void SampleApplication::report(const std::string& line) {
    if (status) status->setText(line);
    if (events_) events_(line);
}

bool SampleApplication::didFinishLaunchingWithOptions(Application& app, const LaunchOptions&) {
    window = Window::create();
    auto screen = std::make_shared<SampleScreen>(*this);
    // The screen's type is local to this source file, so it is held as shared_ptr<void>, which
    // still runs the right destructor.
    screen_ = screen;
    // Coloured as the program colours its own bars: a dark tint, white items and title, light status texts.
    auto navigation = NavigationController::create(screen);
    if (auto bar = navigation->navigationBar()) {
        // Read only here, so tintsBars has to be set before launch.
        if (tintsBars) bar->setBarTintColor(Color::rgb255(65, 73, 89));
        bar->setTintColor(Color::whiteColor());
        bar->setTitleTextColor(Color::whiteColor());
    }
    app.setStatusBarStyle(StatusBarStyle::LightContent);
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    // Monitoring has to be on for the battery notifications observed below.
    Device::current().setBatteryMonitoringEnabled(true);
    for (const char* name : {"DeviceBatteryStateDidChangeNotification", "DeviceBatteryLevelDidChangeNotification"}) {
        observers_.push_back(fnd::NotificationCenter::shared().addObserver(name, [this](const fnd::Notification&) {
            char level[16];
            // Two decimals keep the line steady: a level of 0.5 prints as "0.50".
            std::snprintf(level, sizeof level, "%.2f", Device::current().batteryLevel());
            report(std::string("battery ") + batteryStateName(Device::current().batteryState()) + " " + level);
        }));
    }
    return true;
}

bool SampleApplication::openURL(Application&, const std::string& url, const std::string&, const fnd::Value&) {
    report("opened " + url);
    return true;
}

void SampleApplication::didReceiveLocalNotification(Application&, const LocalNotification& notification) {
    // The reminder's text where the program reads it.
    report("notification " + notification.userInfo[kReminderTextKey].asString() + " " +
           notification.userInfo["kind"].asString());
}

void SampleApplication::applicationDidEnterBackground(Application& app) {
    // Reported first, because nothing after terminate() can be counted on to run.
    report("entered background");
    app.terminate();
}

} // namespace display_test
