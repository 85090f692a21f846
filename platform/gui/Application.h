#pragma once
// gui::Application: the one application object. It delivers the lifecycle events to the program's delegate
// (finished launching, open URL, local notification, background, foreground, termination), keeps the windows and the
// key window, the status bar, idle timer, badge and network indicator, the text size, and the queue of dialogs.
// Main thread only.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd/values/Value.h"
#include "gui/Font.h"
#include "gui/Geometry.h"

namespace gui {

class Application;
class Dialog;
class Window;

enum class ApplicationState { Active, Inactive, Background };
enum class StatusBarStyle { Default, LightContent };
enum class BackgroundFetchResult { NewData, NoData, Failed };

struct LocalNotification {
    std::string alertBody;
    std::string alertAction;
    // Seconds since 2001-01-01 UTC.
    std::optional<double> fireDate;
    fnd::Value userInfo;
    int applicationIconBadgeNumber = 0;
    std::string soundName;
};

struct LaunchOptions {
    std::optional<LocalNotification> localNotification;
    std::optional<std::string> url;
    std::string sourceApplication;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunchingWithOptions(Application& app, const LaunchOptions& options) {
        (void)app, (void)options;
        return true;
    }
    // A URL handed to the program; true when it was handled.
    virtual bool openURL(Application& app, const std::string& url, const std::string& sourceApplication,
                         const fnd::Value& annotation) {
        (void)app, (void)url, (void)sourceApplication, (void)annotation;
        return false;
    }
    virtual void didReceiveLocalNotification(Application& app, const LocalNotification& notification) {
        (void)app, (void)notification;
    }
    virtual void applicationDidBecomeActive(Application& app) { (void)app; }
    virtual void applicationWillResignActive(Application& app) { (void)app; }
    virtual void applicationDidEnterBackground(Application& app) { (void)app; }
    virtual void applicationWillEnterForeground(Application& app) { (void)app; }
    virtual void applicationWillTerminate(Application& app) { (void)app; }
    virtual void performFetchWithCompletionHandler(Application& app, std::function<void(BackgroundFetchResult)> done) {
        (void)app;
        done(BackgroundFetchResult::NoData);
    }
    virtual void didRegisterForRemoteNotificationsWithDeviceToken(Application& app, const std::string& token) {
        (void)app, (void)token;
    }
    virtual void didFailToRegisterForRemoteNotificationsWithError(Application& app, const std::string& error) {
        (void)app, (void)error;
    }
};

class Application {
public:
    static constexpr const char* didBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
    static constexpr const char* willResignActiveNotification = "ApplicationWillResignActiveNotification";
    static constexpr const char* didEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
    static constexpr const char* willEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";
    static constexpr const char* willTerminateNotification = "ApplicationWillTerminateNotification";
    static constexpr const char* contentSizeCategoryDidChangeNotification = "ContentSizeCategoryDidChangeNotification";
    static constexpr const char* keyboardWillShowNotification = "KeyboardWillShowNotification";
    static constexpr const char* keyboardDidShowNotification = "KeyboardDidShowNotification";
    static constexpr const char* keyboardWillHideNotification = "KeyboardWillHideNotification";
    static constexpr const char* keyboardDidHideNotification = "KeyboardDidHideNotification";
    static constexpr double statusBarDefaultHeight = 20;

    using BackgroundTaskIdentifier = long;
    static constexpr BackgroundTaskIdentifier invalidBackgroundTask = 0;

    static Application& shared();

    // ---- what the system does to the program (its main, tests and the display call these)
    // Launch: the delegate hears that launching finished, then the application becomes active.
    bool launch(std::shared_ptr<ApplicationDelegate> delegate, const LaunchOptions& options = {});
    // Launch, then the main run loop until terminate() (or fnd::MainQueue::stop()); returns the exit status 0.
    int run(std::shared_ptr<ApplicationDelegate> delegate, const LaunchOptions& options = {});
    void enterBackground();
    void enterForeground();
    // The delegate and the will-terminate observers hear of it; the run loop stops.
    void terminate();
    bool handleOpenURL(const std::string& url, const std::string& sourceApplication = {},
                       const fnd::Value& annotation = {});
    void receiveLocalNotification(const LocalNotification& notification);
    void performBackgroundFetch(std::function<void(BackgroundFetchResult)> done);

    ApplicationState applicationState() const { return state_; }
    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }

    // ---- windows
    std::shared_ptr<Window> keyWindow() const { return keyWindow_; }
    std::vector<std::shared_ptr<Window>> windows() const;

    // ---- status bar, idle timer, badge, network indicator
    StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(StatusBarStyle style, bool animated = false);
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden, bool animated = false);
    Rect statusBarFrame() const;
    double statusBarHeight() const { return statusBarHidden_ ? 0 : statusBarDefaultHeight; }
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool disabled) { idleTimerDisabled_ = disabled; }
    int applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(int badge) { badge_ = badge; }
    bool isNetworkActivityIndicatorVisible() const { return networkActivity_; }
    void setNetworkActivityIndicatorVisible(bool visible) { networkActivity_ = visible; }

    // ---- URLs the program opens (another application's page): recorded for the display and tests
    bool canOpenURL(const std::string& url) const;
    bool openURL(const std::string& url);
    const std::vector<std::string>& openedURLs() const { return openedURLs_; }

    // ---- background tasks
    BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler);
    void endBackgroundTask(BackgroundTaskIdentifier task);
    size_t backgroundTaskCount() const { return tasks_.size(); }
    double backgroundTimeRemaining() const;
    // The system's time is up: every running task's expiration handler runs.
    void expireBackgroundTasks();

    // ---- local notifications
    void scheduleLocalNotification(LocalNotification notification);
    void presentLocalNotificationNow(LocalNotification notification);
    void cancelAllLocalNotifications() { scheduled_.clear(); }
    const std::vector<LocalNotification>& scheduledLocalNotifications() const { return scheduled_; }
    const std::vector<LocalNotification>& presentedLocalNotifications() const { return presented_; }

    // ---- text size: observers of contentSizeCategoryDidChangeNotification hear of a change
    ContentSizeCategory preferredContentSizeCategory() const { return Font::contentSizeCategory(); }
    void setPreferredContentSizeCategory(ContentSizeCategory category);

    // ---- dialogs, first shown first
    std::shared_ptr<Dialog> frontDialog() const;
    std::vector<std::shared_ptr<Dialog>> queuedDialogs() const { return {dialogs_.begin(), dialogs_.end()}; }

    // Back to a fresh application (tests): no delegate, windows or dialogs; defaults everywhere.
    void resetForTesting();

private:
    friend class Dialog;
    friend class Window;
    Application() = default;
    void setKeyWindow(const std::shared_ptr<Window>& window);
    void registerWindow(const std::shared_ptr<Window>& window);
    void enqueueDialog(std::shared_ptr<Dialog> dialog);
    void dialogDismissed(const Dialog& dialog);
    void presentNextDialog();
    void setState(ApplicationState state);
    void keyboardChanged(bool shown);

    std::shared_ptr<ApplicationDelegate> delegate_;
    ApplicationState state_ = ApplicationState::Inactive;
    std::shared_ptr<Window> keyWindow_;
    std::vector<std::weak_ptr<Window>> windows_;
    StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
    bool statusBarHidden_ = false;
    bool idleTimerDisabled_ = false;
    int badge_ = 0;
    bool networkActivity_ = false;
    std::vector<std::string> openedURLs_;
    std::vector<std::pair<BackgroundTaskIdentifier, std::function<void()>>> tasks_;
    BackgroundTaskIdentifier lastTask_ = 0;
    std::vector<LocalNotification> scheduled_;
    std::vector<LocalNotification> presented_;
    std::deque<std::shared_ptr<Dialog>> dialogs_;
};

} // namespace gui
