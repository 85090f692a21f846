// The application's lifecycle, the device facts and the web view's loading.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/Application.h"
#include "gui/Device.h"
#include "gui/WebView.h"

using namespace gui;
using guitest::GuiTest;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

// Writes one line per callback into a single list, so a test can check both which callbacks came
// and their order across the whole lifecycle.
class Delegate : public ApplicationDelegate {
public:
    std::vector<std::string> calls;
    bool didFinishLaunchingWithOptions(Application& app, const LaunchOptions& options) override {
        calls.push_back(options.localNotification ? "launched from notification" : "launched");
        // Set from inside the launch callback, so the test can see that changes made there still
        // hold once launch returns.
        app.setStatusBarStyle(StatusBarStyle::LightContent);
        app.setIdleTimerDisabled(true);
        return true;
    }
    bool openURL(Application&, const std::string& url, const std::string& source, const fnd::Value&) override {
        calls.push_back("open " + url + " from " + source);
        // This answer becomes the result of handleOpenURL: the backup address gives true, and the
        // other one tried below gives false although the delegate was asked about it too.
        return url == "tessaly://autobackup";
    }
    void didReceiveLocalNotification(Application&, const LocalNotification& n) override {
        calls.push_back("notification " + n.userInfo["kRemindMeNotificationDataKey"].asString());
    }
    void applicationDidBecomeActive(Application&) override { calls.push_back("active"); }
    void applicationWillResignActive(Application&) override { calls.push_back("resign"); }
    void applicationDidEnterBackground(Application&) override { calls.push_back("background"); }
    void applicationWillEnterForeground(Application&) override { calls.push_back("foreground"); }
    void applicationWillTerminate(Application&) override { calls.push_back("terminate"); }
};

using ApplicationTest = GuiTest;

} // namespace

TEST_F(ApplicationTest, DelegateHearsTheLifecycleInOrder) {
    auto delegate = std::make_shared<Delegate>();
    auto& app = Application::shared();
    std::vector<std::string> posted;
    auto& center = fnd::NotificationCenter::shared();
    auto a = center.addObserver(Application::didEnterBackgroundNotification,
                                [&](const fnd::Notification&) { posted.push_back("background"); });
    auto b = center.addObserver(Application::willTerminateNotification,
                                [&](const fnd::Notification&) { posted.push_back("terminate"); });

    LaunchOptions options;
    // A default-made notification is enough, since the delegate looks only at whether one is
    // present.
    options.localNotification = LocalNotification{};
    app.launch(delegate, options);
    EXPECT_EQ(app.applicationState(), ApplicationState::Active);
    EXPECT_EQ(app.statusBarStyle(), StatusBarStyle::LightContent);
    EXPECT_TRUE(app.isIdleTimerDisabled());
    EXPECT_TRUE(app.handleOpenURL("tessaly://autobackup", "com.example.browser"));
    // With no source given, the delegate receives an empty one, which is why its expected line
    // ends in "from " with nothing after it.
    EXPECT_FALSE(app.handleOpenURL("db-abc://1/connect"));
    LocalNotification reminder;
    reminder.userInfo = fnd::Value::dictionary({{"kRemindMeNotificationDataKey", "Backup now"}});
    app.receiveLocalNotification(reminder);
    app.enterBackground();
    EXPECT_EQ(app.applicationState(), ApplicationState::Background);
    app.enterForeground();
    app.terminate();
    // One call can cause two callbacks: launch gives launched and active, entering the background
    // gives resign and background, and coming back gives foreground and active. Terminate adds a
    // single line, with no resign before it.
    EXPECT_THAT(delegate->calls,
                ElementsAre("launched from notification", "active", "open tessaly://autobackup from com.example.browser",
                            "open db-abc://1/connect from ", "notification Backup now", "resign", "background",
                            "foreground", "active", "terminate"));
    EXPECT_THAT(posted, ElementsAre("background", "terminate"));

    // What the program asks of the system is kept for the display.
    EXPECT_TRUE(app.openURL("cydia://package/com.ondrevo.tessaly"));
    // A refused address is not recorded either, so openedURLs holds just the first one.
    EXPECT_FALSE(app.openURL("no scheme"));
    EXPECT_THAT(app.openedURLs(), ElementsAre("cydia://package/com.ondrevo.tessaly"));
    bool expired = false;
    auto task = app.beginBackgroundTask([&] { expired = true; });
    EXPECT_NE(task, Application::invalidBackgroundTask);
    // Expiring runs the handler but the task is still ended by its identifier afterwards, as a
    // program would do; the count is checked only after that.
    app.expireBackgroundTasks();
    EXPECT_TRUE(expired);
    app.endBackgroundTask(task);
    EXPECT_EQ(app.backgroundTaskCount(), 0u);
    // The center is shared and the callbacks hold a reference to the local list, so they must be
    // removed before this function returns.
    center.removeObserver(a);
    center.removeObserver(b);
}

TEST_F(ApplicationTest, DeviceFactsComeFromItsProvider) {
    auto& device = Device::current();
    auto pad = std::make_shared<FixedDeviceInfo>();
    pad->idiom = UserInterfaceIdiom::Pad;
    pad->screen = {768, 1024};
    pad->battery = BatteryState::Unplugged;
    pad->level = 0.2;
    // The provider is replaced on the shared device, and the screen bounds follow it as well: 768
    // by 1024 at origin zero.
    device.setProvider(pad);
    EXPECT_EQ(device.userInterfaceIdiom(), UserInterfaceIdiom::Pad);
    EXPECT_EQ(Screen::bounds(), Rect(0, 0, 768, 1024));
    EXPECT_EQ(device.batteryState(), BatteryState::Unknown) << "nothing is known while monitoring is off";
    EXPECT_EQ(device.batteryLevel(), -1);
    device.setBatteryMonitoringEnabled(true);
    EXPECT_EQ(device.batteryState(), BatteryState::Unplugged);
    EXPECT_DOUBLE_EQ(device.batteryLevel(), 0.2);

    std::vector<DeviceOrientation> turns;
    auto token = fnd::NotificationCenter::shared().addObserver(
        Device::orientationDidChangeNotification,
        [&](const fnd::Notification& n) { turns.push_back(*n.objectAs<DeviceOrientation>()); });
    // Four orientations are set but two are reported: this one comes before generation begins, and
    // the second FaceUp changes nothing.
    device.setOrientation(DeviceOrientation::LandscapeLeft); // not generating yet
    device.beginGeneratingDeviceOrientationNotifications();
    device.setOrientation(DeviceOrientation::FaceUp);
    device.setOrientation(DeviceOrientation::FaceUp);
    device.setOrientation(DeviceOrientation::Portrait);
    EXPECT_THAT(turns, ElementsAre(DeviceOrientation::FaceUp, DeviceOrientation::Portrait));
    fnd::NotificationCenter::shared().removeObserver(token);
}

namespace {

class PageLog : public WebViewDelegate {
public:
    std::vector<std::string> calls;
    // The one address the delegate turns down; the test sets it only for the redirect case.
    std::string refuse;
    bool shouldStartLoadWithRequest(WebView&, const std::string& url, WebNavigationType) override {
        calls.push_back("should " + url);
        return url != refuse;
    }
    void webViewDidStartLoad(WebView&) override { calls.push_back("start"); }
    void webViewDidFinishLoad(WebView& view) override { calls.push_back("finish " + view.currentURL()); }
    void didFailLoadWithError(WebView&, const std::string& error) override { calls.push_back("fail " + error); }
};

// Stands in for a network loader. It answers inside load itself, whatever address was asked for,
// with one redirect whose target is also the final address.
class Redirecting : public WebContentLoader {
public:
    void load(const std::string& url, std::function<void(WebLoadResult)> done) override {
        WebLoadResult result;
        result.ok = true;
        result.redirects = {"https://login.example/desktop?code=42"};
        result.url = result.redirects.back();
        result.body = "<html>signed in</html>";
        (void)url;
        done(result);
    }
};

} // namespace

TEST_F(ApplicationTest, WebViewLoadsAsynchronouslyAndReportsFailures) {
    // The process id in the name keeps test processes running at the same time from sharing or
    // deleting each other's page.
    fs::path page = fs::temp_directory_path() / ("gui-page-" + std::to_string(::getpid()) + ".html");
    std::ofstream(page) << "<html><title>Help</title></html>";
    auto log = std::make_shared<PageLog>();
    auto web = std::make_shared<WebView>(Rect(10, 40, 355, 500));
    web->setDelegate(log);
    showViews({web});

    web->loadRequest("file://" + page.string());
    // The delegate's permission is asked within loadRequest, while start and finish need the
    // driver to run the queued work. A caller can therefore still stop the load after the call
    // returns.
    EXPECT_TRUE(web->isLoading());
    EXPECT_THAT(log->calls, ElementsAre("should file://" + page.string())) << "nothing else before the call returns";
    driver.runUntilIdle();
    EXPECT_THAT(log->calls, ElementsAre("should file://" + page.string(), "start", "finish file://" + page.string()));
    EXPECT_NE(web->html().find("<title>Help</title>"), std::string::npos);

    log->calls.clear();
    // File pages load without a content loader, but this address needs one. The case has to stay
    // ahead of setContentLoader below, which would supply an answer.
    web->loadRequest("https://example.org/help");
    driver.runUntilIdle();
    // Must hold before the third entry is read by index; otherwise the test stops here.
    ASSERT_EQ(log->calls.size(), 3u);
    EXPECT_NE(log->calls[2].find("fail No loader for https://example.org/help"), std::string::npos) << log->calls[2];

    log->calls.clear();
    web->loadRequest("file:///no/such/page.html");
    // Stopped before the driver runs, so not even start is reported, and the missing file causes
    // no failure message.
    web->stopLoading(); // the answer of a stopped load is dropped
    driver.runUntilIdle();
    EXPECT_THAT(log->calls, ElementsAre("should file:///no/such/page.html"));

    // A loader from the network layer; the delegate may stop at a redirect (a sign-in's return page).
    WebView::setContentLoader(std::make_shared<Redirecting>());
    log->calls.clear();
    // Refusing the redirect ends the load without finish or fail. The view is then idle, yet
    // currentURL already names the refused address, so a sign-in can read the code from it.
    log->refuse = "https://login.example/desktop?code=42";
    web->loadRequest("https://login.example/authorize");
    driver.runUntilIdle();
    EXPECT_THAT(log->calls, ElementsAre("should https://login.example/authorize", "start",
                                        "should https://login.example/desktop?code=42"));
    EXPECT_FALSE(web->isLoading());
    EXPECT_EQ(web->currentURL(), "https://login.example/desktop?code=42");

    log->calls.clear();
    // HTML given directly skips the permission question, and the view reports about:blank as its
    // address.
    web->loadHTMLString("<p>offline</p>");
    driver.runUntilIdle();
    EXPECT_THAT(log->calls, ElementsAre("start", "finish about:blank"));

    // A page whose view leaves the screen stops loading.
    log->calls.clear();
    web->loadRequest("file://" + page.string());
    // Removed while the load is still queued, so the log ends with the permission question, just
    // as after stopLoading.
    web->removeFromSuperview();
    driver.runUntilIdle();
    EXPECT_FALSE(web->isLoading());
    EXPECT_THAT(log->calls, ElementsAre("should file://" + page.string()));
    fs::remove(page);
}
