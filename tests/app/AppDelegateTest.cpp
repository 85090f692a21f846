// Inside a device: the application delegate's launch, URLs, notifications and lifecycle, driven as the system would.
#include "core/CoreTestSupport.h"
#include "LaunchSupport.h"

#include "contracts/LocalStorageEraseConfirming.h"
#include "core/Mirrors.h"
#include "core/NotificationNames.h"
#include "core/PreferenceKeys.h"
#include "core/ProgressOverlay.h"
#include "ui/main/MainViewController.h"
#include "core/Supervisor.h"
#include "core/UpdateCheck.h"
#include "dev/Sound.h"
#include "fakes/FakeHttpsServer.h"
#include "fakes/TrustedTestAuthority.h"
#include "net/TlsTrust.h"
#include "app/TessalyAppDelegate.h"
#include "dev/Process.h"
#include "fnd/Localization.h"
#include "gui/AlertView.h"
#include "gui/Application.h"
#include "gui/Driver.h"
#include "gui/Label.h"
#include "gui/NavigationController.h"
#include "gui/Window.h"
#include "model/CydiaFileManager.h"

namespace fs = std::filesystem;

namespace tessaly {
namespace {

// Stands for the settings screen: a controller that answers confirmEraseLocalStorage.
class SettingsScreen : public gui::ViewController, public LocalStorageEraseConfirming {
public:
    void confirmEraseLocalStorage() override {}
    // Counts how often the screen is made to appear, so that a test can tell a refreshed screen
    // from one left alone.
    void viewWillAppear(bool animated) override {
        gui::ViewController::viewWillAppear(animated);
        ++appearances;
    }
    int appearances = 0;
};

// Every test works on the one shared application. An exit is only recorded in exits_, so a test
// can go on past the point where the program would have ended, and check how often and with what
// status it asked to end.
class AppDelegateTest : public testing::CoreTest {
protected:
    // A failed ASSERT leaves SetUp at once, so outside a device none of the steps below it run.
    // The two flags are globals that outlast a test and would carry one test's return from the
    // background into the next. The update host has to be in the settings before launch() runs.
    void SetUp() override {
        ASSERT_TRUE(std::getenv("TESSALY_DEVICE")) << "runs inside a device only";
        CoreTest::SetUp();
        gui::resetForTesting();
        dev::setExitHandler([this](int status) { exits_.push_back(status); });
        fReturnedFromBackground = false;
        fAutobackupRequested = false;
        testing::keepUpdateCheckOnLoopback();
    }
    // The exit handler captures this fixture, so it is replaced before the fixture goes away. The
    // overlay is cleaned up while the user interface it was shown in still exists.
    void TearDown() override {
        ProgressOverlay::cleanup();
        dev::setExitHandler({});
        gui::resetForTesting();
        CoreTest::TearDown();
    }
    // Answers the delegate once the main queue is idle and the first-start question, if it came
    // up, is declined. Only the alert with that tag is pressed, so another alert raised by the
    // launch, such as the reset's, is still in front for the test to read.
    std::shared_ptr<TessalyAppDelegate> launch(const gui::LaunchOptions& options = {}) {
        auto delegate = TessalyAppDelegate::create();
        EXPECT_TRUE(app().launch(delegate, options));
        driver_.runUntilIdle();
        testing::declineFirstStartSettings(driver_);
        return delegate;
    }
    static gui::Application& app() { return gui::Application::shared(); }

    gui::Driver driver_;
    std::vector<int> exits_;
};

TEST_F(AppDelegateTest, LaunchShowsTheMainScreenInANavigationController) {
    auto delegate = launch();
    ASSERT_TRUE(delegate->window());
    EXPECT_TRUE(delegate->window()->isKeyWindow());
    EXPECT_EQ(delegate->window()->rootViewController(), delegate->navigationController());
    EXPECT_EQ(delegate->navigationController()->viewControllers().front(), delegate->viewController());
    // The stack's first controller was compared by pointer; the cast checks that it is the real
    // main screen and not a placeholder.
    EXPECT_TRUE(std::dynamic_pointer_cast<MainViewController>(delegate->viewController()));
    EXPECT_TRUE(driver_.isShowing(fnd::localizedString("QUICK_BACKUP")));
    EXPECT_EQ(app().statusBarStyle(), gui::StatusBarStyle::LightContent);
    EXPECT_EQ(TessalyAppDelegate::shared(), delegate);
    EXPECT_FALSE(fLaunchedFromNotification);
}

TEST_F(AppDelegateTest, LaunchFromANotificationClearsTheBadge) {
    // Starts from 3 so that the 0 below can only come from the launch clearing it.
    app().setApplicationIconBadgeNumber(3);
    gui::LaunchOptions options;
    options.localNotification = gui::LocalNotification{};
    launch(options);
    EXPECT_TRUE(fLaunchedFromNotification);
    EXPECT_EQ(app().applicationIconBadgeNumber(), 0);
}

// Two departures are compared. From the main screen the program removes its temporary files, lets
// the device sleep again and asks to exit with 0. With the settings screen in the navigation stack
// it asks for no exit.
TEST_F(AppDelegateTest, LeavingTheForegroundEndsTheProcessUnlessTheSettingsScreenIsOpen) {
    auto delegate = launch();
    const std::string leftover = Supervisor::sharedSupervisor().temporaryDirectory() + "/PHONE-001";
    testing::writeFile(leftover, "part");
    app().enterBackground();
    EXPECT_EQ(exits_, (std::vector<int>{0}));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(app().isIdleTimerDisabled());

    // The recorded exit did not end the process, so the same launch can return to the foreground
    // and leave again. Without the clear, the 0 from the first departure would fail the last
    // check.
    exits_.clear();
    app().enterForeground();
    driver_.runUntilIdle();
    auto settings = std::make_shared<SettingsScreen>();
    delegate->navigationController()->pushViewController(settings, false);
    // A second controller covers the settings screen, as a sign-in page would. The delegate
    // therefore has to find the settings screen anywhere in the stack; a look at the top
    // controller alone would end the process.
    delegate->navigationController()->pushViewController(std::make_shared<gui::ViewController>(), false);
    driver_.settle();
    app().enterBackground();
    EXPECT_TRUE(exits_.empty()) << "a sign-in left the program: the settings screen must survive";
}

TEST_F(AppDelegateTest, ReturningToTheSettingsScreenShowsTheRefreshForTwoSeconds) {
    auto delegate = launch();
    auto settings = std::make_shared<SettingsScreen>();
    delegate->navigationController()->pushViewController(settings, false);
    driver_.settle();
    app().enterBackground();
    // No autobackup setting is stored, so a refresh of the mirrors turns this back to false. That
    // makes the flag a probe for whether the return refreshed them.
    fAutobackupRequested = true;
    // Taken after the push has settled, so the screen's first appearance is not counted as a
    // refresh.
    const int before = settings->appearances;

    app().enterForeground();
    driver_.runUntilIdle();
    EXPECT_TRUE(fReturnedFromBackground);
    EXPECT_FALSE(fAutobackupRequested) << "the mirrors were refreshed";
    ASSERT_TRUE(ProgressOverlay::currentHUD());
    EXPECT_EQ(ProgressOverlay::currentHUD()->labelText(), fnd::localizedString("REFRESHING_DATA"));
    // The overlay has to lie inside the settings screen's own view, not merely somewhere in the
    // window.
    EXPECT_TRUE(ProgressOverlay::currentHUD()->isDescendantOf(*settings->view()));

    // Brackets the two seconds: after 1.9 the overlay is still up, and 0.2 later, at 2.1, it is
    // gone.
    driver_.advance(1.9);
    EXPECT_TRUE(ProgressOverlay::currentHUD());
    driver_.advance(0.2);
    driver_.settle();
    EXPECT_EQ(ProgressOverlay::currentHUD(), nullptr);
    EXPECT_EQ(settings->appearances, before) << "refreshed only while a Dropbox session is linked";
}

// handleOpenURL answers false for each URL here, even for those the delegate acts on, so the
// effects are checked instead: the autobackup flag, the log, the file kept for import and the
// notification.
TEST_F(AppDelegateTest, URLsGoWhereTheyBelong) {
    testing::NotificationLog loaded({kDataLoadedNotification});
    launch();

    EXPECT_FALSE(app().handleOpenURL("tessaly://autobackup"));
    EXPECT_TRUE(fAutobackupRequested);

    EXPECT_FALSE(app().handleOpenURL("tessaly://other"));
    ::testing::internal::CaptureStderr();
    // The URL carries an app key and a token. Standard error is captured around this call alone,
    // to check that neither reaches the log when the URL is turned down.
    EXPECT_FALSE(app().handleOpenURL("db-tessalyappkey00://1/oauth?token=secret")) << "no Dropbox client takes it";
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("tessalyappkey00"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
    EXPECT_EQ(TessalyAppDelegate::dropboxAppKey().size(), 15u);
    EXPECT_EQ(TessalyAppDelegate::dropboxAppSecret().size(), 15u);

    // A cold start only keeps the file for the next load; after a return it is offered at once.
    EXPECT_FALSE(app().handleOpenURL("file:///var/mobile/Documents/2016.tessarc", "com.apple.mobilemail"));
    driver_.runUntilIdle();
    EXPECT_TRUE(loaded.entries().empty());
    EXPECT_EQ(CydiaFileManager::sharedCydiaFileManager()->dataToImport(), "file:///var/mobile/Documents/2016.tessarc");
    // Set by hand: a real trip through the background would ask for an exit, as no settings screen
    // is open.
    fReturnedFromBackground = true;
    EXPECT_FALSE(app().handleOpenURL("file://localhost/var/mobile/Documents/My%202017.tessarc"));
    driver_.runUntilIdle();
    // Exactly one entry in the whole test: the first file posted nothing, and the second posted
    // once.
    EXPECT_EQ(loaded.entries(), (std::vector<std::string>{"DATA_LOADED"}));
    EXPECT_EQ(CydiaFileManager::sharedCydiaFileManager()->dataToImport(),
              "file://localhost/var/mobile/Documents/My%202017.tessarc")
        << "the URL as it came: the import decodes it";
}

TEST_F(AppDelegateTest, AReminderShowsWhileActiveAndGoesBackToTheSystemOtherwise) {
    launch();
    gui::LocalNotification reminder;
    reminder.userInfo = fnd::Value::dictionary({{"kRemindMeNotificationDataKey", fnd::Value("Back up today")}});
    // A badge of 2 to begin with shows that receiving the reminder clears it.
    app().setApplicationIconBadgeNumber(2);
    app().receiveLocalNotification(reminder);
    driver_.runUntilIdle();
    ASSERT_NE(driver_.frontAlert(), nullptr);
    EXPECT_EQ(driver_.frontAlert()->title(), "Tessaly\u2122 reminder");
    EXPECT_EQ(driver_.frontAlert()->message(), "Back up today");
    EXPECT_EQ(app().applicationIconBadgeNumber(), 0);
    driver_.pressAlertButton(0);
    // The reminder was shown as the program's own alert, so nothing was handed to the system to
    // present.
    EXPECT_TRUE(app().presentedLocalNotifications().empty());
}

TEST_F(AppDelegateTest, AResetAskedAtLaunchEndsWithItsAlert) {
    // Stored before the launch, because the delegate reads the request while it starts.
    fnd::Settings::shared().setObject(fnd::Value(true), kResetCloudServices);
    fnd::Settings::shared().synchronize();
    launch();
    ASSERT_NE(driver_.frontAlert(), nullptr);
    EXPECT_EQ(driver_.frontAlert()->title(), fnd::localizedString("RESET_SETTINGS_TITLE"));
    // The request is cleared before the alert is answered, so a process killed while the alert is
    // up does not reset again at its next start. The exit waits for the button.
    EXPECT_FALSE(fnd::Settings::shared().boolForKey(kResetCloudServices));
    EXPECT_TRUE(exits_.empty());
    driver_.pressAlertButton(0);
    EXPECT_EQ(exits_, (std::vector<int>{0}));
}

TEST_F(AppDelegateTest, TerminationStopsEverythingAndEndsOnce) {
    launch();
    const std::string leftover = Supervisor::sharedSupervisor().temporaryDirectory() + "/tessaly.pdf";
    testing::writeFile(leftover, "pdf");
    app().terminate();
    // Lets queued work run first, so that a second exit asked for later would show as a second
    // entry in exits_.
    driver_.runUntilIdle();
    EXPECT_EQ(exits_, (std::vector<int>{0}));
    EXPECT_FALSE(fs::exists(leftover));
}

// The update check goes out once per launch, to the configured host, and its answer reaches the main screen.
TEST_F(AppDelegateTest, ALaunchChecksForUpdatesOnceAndTheMainScreenAnnouncesANewerVersion) {
    // The authority is a process-wide setting. It is put in place before the launch so that the
    // check accepts the test server's certificate, and taken back at the end so that later tests
    // do not trust it.
    net::TlsTrust::setCertificateAuthorityFile(testing::trustedTestAuthority().caFile());
    testing::FakeHttpsServer server(testing::trustedTestAuthority());
    server.server().Get(kUpdatePath, [](const httplib::Request&, httplib::Response& response) {
        // 999.0 is far above the program's own version, so the answer counts as newer.
        response.set_content(R"({"version": "999.0", "force": null})", "application/json");
    });
    server.start();
    // Replaces the refusing host that SetUp stored, and has to come before the launch that starts
    // the check.
    fnd::Settings::shared().setObject(fnd::Value("127.0.0.1:" + std::to_string(server.port())), kUpdateServerKey);

    auto delegate = launch();
    const auto announced = [&] {
        auto alert = driver_.frontAlert();
        // Told by its tag, since another alert could be in front while the answer is on its way.
        return alert && alert->tag() == MainViewController::kUpdateAvailableAlert;
    };
    EXPECT_TRUE(fnd::MainQueue::runUntil(announced, 3600, 30));
    // A return to the foreground is no new launch.
    delegate->applicationWillEnterForeground(app());
    driver_.runUntilIdle();
    // Counts after the return to the foreground, so a check started by that return would make it
    // 2.
    EXPECT_EQ(server.countSeen("GET", kUpdatePath), 1u);
    net::TlsTrust::setCertificateAuthorityFile(std::nullopt);
}

TEST_F(AppDelegateTest, NoUpdateCheckWithoutAnUpdateHost) {
    net::TlsTrust::setCertificateAuthorityFile(testing::trustedTestAuthority().caFile());
    testing::FakeHttpsServer server(testing::trustedTestAuthority());
    server.server().Get(kUpdatePath, [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"version": "999.0"})", "application/json");
    });
    server.start();
    fnd::Settings::shared().setObject(fnd::Value(std::string()), kUpdateServerKey);
    launch();
    // The check runs on a background queue: give it the time a loopback answer takes.
    fnd::MainQueue::runUntil([] { return false; }, 3600, 1);
    // A missing request can only be judged once the wait has run out, which is why the condition
    // above is one that never holds.
    EXPECT_EQ(server.countSeen("GET", kUpdatePath), 0u);
    net::TlsTrust::setCertificateAuthorityFile(std::nullopt);
}

// The end of a run plays the bundle's own "Done" sound, then vibrates.
TEST_F(AppDelegateTest, TheDoneSoundIsTheBundlesChime) {
    launch();
    // Drops what was played before, so that the two events below belong to this run alone.
    dev::clearPlayedSounds();
    fSoundEnabled = true;
    fVibrateEnabled = true;
    fICalIntegrationEnabled = false;
    Supervisor::sharedSupervisor().backupOrRestoreDone();
    const auto played = dev::playedSounds();
    // Fatal, because the lines below index both entries.
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].kind, dev::SoundEvent::Kind::Sound);
    EXPECT_EQ(fs::path(played[0].path).filename(), "Done.aiff");
    EXPECT_EQ(played[1].kind, dev::SoundEvent::Kind::Vibration);
    // A real AIFF file: the chunk header and its form type.
    const std::string bytes = testing::fileContents(played[0].path);
    // Bytes 0 to 3 hold the chunk name, 4 to 7 its length and 8 to 11 the form type. The size is
    // checked first because substr throws when it starts past the end.
    ASSERT_GT(bytes.size(), 12u);
    EXPECT_EQ(bytes.substr(0, 4), "FORM");
    EXPECT_EQ(bytes.substr(8, 4), "AIFF");
    // Both are globals: switched off again so that later tests play nothing.
    fSoundEnabled = fVibrateEnabled = false;
}

} // namespace
} // namespace tessaly
