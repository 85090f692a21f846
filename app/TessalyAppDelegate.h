#pragma once
// TessalyAppDelegate: the application delegate, the start of the composition root. Its class initialisation creates
// the services in a fixed order, wires them to each other and registers the settings; launch builds the window with
// the main screen in a navigation controller; it routes the program's URLs and ends the process when the program
// leaves the foreground, unless the settings screen is open.
#include "gui/Application.h"
#include "gui/Color.h"

#include <atomic>
#include <memory>
#include <string>

namespace gui {
class NavigationController;
class ViewController;
class Window;
} // namespace gui

namespace tessaly {

class TessalyAppDelegate : public gui::ApplicationDelegate, public std::enable_shared_from_this<TessalyAppDelegate> {
public:
    // A delegate, after the class initialisation has run once.
    static std::shared_ptr<TessalyAppDelegate> create();
    // The application's delegate when it is a TessalyAppDelegate.
    static std::shared_ptr<TessalyAppDelegate> shared();

    // Class operations. initialize() runs once per process (create() runs it); setupUserDefaults() registers every
    // default; refreshPreferences() copies the settings into the mirrors.
    static void initialize();
    static void setupUserDefaults();
    static void refreshPreferences();

    // The build's Dropbox application key and secret unless the settings name others.
    static std::string dropboxAppKey();
    static std::string dropboxAppSecret();

    bool didFinishLaunchingWithOptions(gui::Application& app, const gui::LaunchOptions& options) override;
    bool openURL(gui::Application& app, const std::string& url, const std::string& sourceApplication,
                 const fnd::Value& annotation) override;
    void didReceiveLocalNotification(gui::Application& app, const gui::LocalNotification& notification) override;
    void applicationDidEnterBackground(gui::Application& app) override;
    void applicationWillEnterForeground(gui::Application& app) override;
    void applicationWillTerminate(gui::Application& app) override;
    void performFetchWithCompletionHandler(gui::Application& app,
                                           std::function<void(gui::BackgroundFetchResult)> done) override;
    void didRegisterForRemoteNotificationsWithDeviceToken(gui::Application& app, const std::string& token) override;
    void didFailToRegisterForRemoteNotificationsWithError(gui::Application& app, const std::string& error) override;

    void stopEverything();
    void sendHitsInBackground();
    void showNotificationMessage(const std::string& text);
    void displayErrorAlert(const std::string& description);
    void orientationChanged();

    std::shared_ptr<gui::Window> window() const { return window_; }
    std::shared_ptr<gui::ViewController> viewController() const { return viewController_; }
    std::shared_ptr<gui::NavigationController> navigationController() const { return navigationController_; }
    bool okToWait() const { return okToWait_; }

    TessalyAppDelegate() = default;
    ~TessalyAppDelegate() override;

private:
    static std::shared_ptr<gui::ViewController> makeMainScreen();
    // The settings screen when it is on the navigation stack (only the visible controller when asked).
    std::shared_ptr<gui::ViewController> settingsScreenOnStack(bool visibleOnly) const;
    void endProcess();

    std::shared_ptr<gui::Window> window_;
    std::shared_ptr<gui::ViewController> viewController_;
    std::shared_ptr<gui::NavigationController> navigationController_;
    std::atomic<bool> okToWait_{false};
    std::atomic<bool> ending_{false};
    uint64_t orientationObserver_ = 0;
    uint64_t terminateObserver_ = 0;
};

// The process entry: the interface language, root, then the application's run loop. Returns the exit status.
int applicationMain(int argc, char** argv);

// The exit status of a start outside a simulated device.
inline constexpr int kOutsideDeviceStatus = 2;
// The exit status when the display cannot start (every port it tries is taken).
inline constexpr int kNoDisplayStatus = 3;

} // namespace tessaly
