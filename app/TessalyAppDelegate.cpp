// TessalyAppDelegate: class initialisation, launch, URLs, notifications and the lifecycle.
#include "app/TessalyAppDelegate.h"

#include "storage/addressbook/ABAddressBookHelper.h"

#include "app/ArchiveClasses.h"
#include "app/ScreenWiring.h"
#include "app/SignInPresenters.h"
#include "app/StorageBackends.h"
#include "contracts/LocalStorageEraseConfirming.h"
#include "core/Alerts.h"
#include "core/Commands.h"
#include "core/Mirrors.h"
#include "core/MyReachability.h"
#include "core/NotificationNames.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "core/UpdateCheck.h"
#include "model/CydiaFileManager.h"
#include "model/PackageReport.h"
#include "engine/PhotoVideoManager.h"
#include "ui/main/AppConstants.h"
#include "ui/main/MainViewController.h"
#include "ui/main/ScheduleCalendarViewController.h"
#include "ui/main/ShareManager.h"
#include "storage/dropbox/DropboxSession.h"
#include "dev/Process.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/Once.h"
#include "fnd/threads/Queue.h"
#include "gui/AlertView.h"
#include "gui/Device.h"
#include "gui/NavigationBar.h"
#include "gui/NavigationController.h"
#include "gui/Window.h"

#include <string_view>

namespace tessaly {

namespace {

constexpr std::string_view kFileURLScheme = "file:";
constexpr char kReminderTitle[] = "Tessaly\u2122 reminder";
constexpr char kReminderTextKey[] = "kRemindMeNotificationDataKey";
constexpr double kSettingsRefreshDelay = 2.0;

const char* stateName(gui::ApplicationState state) {
    switch (state) {
    case gui::ApplicationState::Active: return "active";
    case gui::ApplicationState::Inactive: return "inactive";
    case gui::ApplicationState::Background: return "background";
    }
    return "unknown";
}

// A URL as it may be logged: a sign-in return carries secrets in its query and fragment.
// What a log line may show of a URL: no query or fragment (sign-in returns carry tokens there), and no
// application key in a Dropbox return's "db-<key>" scheme.
std::string withoutQuery(const std::string& url) {
    std::string shown = url.substr(0, url.find_first_of("?#"));
    if (shown.rfind("db-", 0) == 0) shown.replace(0, shown.find(':'), "db-<key>");
    return shown;
}

std::string settingOr(const char* key, const char* buildValue) {
    auto configured = fnd::Settings::shared().stringForKey(key);
    return configured && !configured->empty() ? *configured : std::string(buildValue);
}

// The data manager, made on first use and wired to the control centre as the receiver of fetched history files and
// the source of what the free-space gate weighs.
void createDataManager(Supervisor& supervisor) {
    auto manager = CydiaFileManager::sharedCydiaFileManager();
    supervisor.setHistoryReceiver(manager);
    supervisor.setBackupSelectionSource(manager);
    supervisor.setOperationReportSource(manager->operationReportSource());
}

} // namespace

std::shared_ptr<TessalyAppDelegate> TessalyAppDelegate::create() {
    static fnd::Once once;
    once([] { initialize(); });
    return std::make_shared<TessalyAppDelegate>();
}

std::shared_ptr<TessalyAppDelegate> TessalyAppDelegate::shared() {
    return std::dynamic_pointer_cast<TessalyAppDelegate>(gui::Application::shared().delegate());
}

TessalyAppDelegate::~TessalyAppDelegate() {
    auto& center = fnd::NotificationCenter::shared();
    if (orientationObserver_) center.removeObserver(orientationObserver_);
    if (terminateObserver_) center.removeObserver(terminateObserver_);
}

std::string TessalyAppDelegate::dropboxAppKey() {
    return settingOr(kDropboxAppKey, TESSALY_DROPBOX_APP_KEY);
}

std::string TessalyAppDelegate::dropboxAppSecret() {
    return settingOr(kDropboxAppSecret, TESSALY_DROPBOX_APP_SECRET);
}

void TessalyAppDelegate::initialize() {
    FND_LOG("Initialize....");
    // Registrations before anything can read a session or ask for a backend.
    registerProgramArchiveClasses();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    registerStorageBackendClasses(supervisor);
    installSignInPresenters();
    createDataManager(supervisor);
    // Root's address-book folder is linked to the mobile user's only while the program is in the foreground.
    ABAddressBookHelper::removeSymlink();
    if (supervisor.isStorageAddressbook()) ABAddressBookHelper::createABAddressBookHelper();
    // Root's link to the media folder stands only while the library is in use.
    const auto photos = PhotoVideoManager::sharedPhotoVideoManager();
    PhotoVideoManager::removeSymlink();
    CydiaFileManager::sharedCydiaFileManager()->setPhotoVideoManager(photos);
    ShareManager::sharedShareManager();
    wireScreens();
    fnd::globalQueue(fnd::QueuePriority::High).async([] { MyReachability::sharedMyReachability(); });
    setupUserDefaults();
    auto reachability = MyReachability::existingSharedReachability();
    FND_LOG(fnd::format("Using 3G: %d", reachability && reachability->usingWWAN()));
    refreshPreferences();
    // The photo manager (asked for on a cloud storage when photos or videos are scanned) joins here with its own
    // work.
    fnd::globalQueue(fnd::QueuePriority::Background).async([&supervisor] {
        supervisor.removeTemporaryFiles();
        supervisor.removeTemporaryFolders();
    });
}

std::shared_ptr<gui::ViewController> TessalyAppDelegate::makeMainScreen() {
    // The main screen builds its content in code; the nib of either idiom holds nothing but its empty view.
    return MainViewController::create();
}

bool TessalyAppDelegate::didFinishLaunchingWithOptions(gui::Application& app, const gui::LaunchOptions& options) {
    // The crash reporter is the system log here. The layout constants are ready before the first screen asks.
    AppConstants::initialize();

    std::weak_ptr<TessalyAppDelegate> weak = weak_from_this();
    gui::Device::current().beginGeneratingDeviceOrientationNotifications();
    orientationObserver_ = fnd::NotificationCenter::shared().addObserverOnMainQueue(
        gui::Device::orientationDidChangeNotification, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) self->orientationChanged();
        });

    // The window's and the bar's tint: the program's own colour, under white bar texts and buttons.
    const gui::Color tint = AppConstants::sharedAppConstants().defaultTintColor();
    window_ = gui::Window::create(gui::Screen::bounds());
    window_->setTintColor(tint);
    viewController_ = makeMainScreen();
    app.setStatusBarStyle(gui::StatusBarStyle::LightContent);
    navigationController_ = gui::NavigationController::create(viewController_);
    if (auto bar = navigationController_->navigationBar()) {
        bar->setBarTintColor(tint);
        bar->setTintColor(gui::Color::whiteColor());
        bar->setTitleTextColor(gui::Color::whiteColor());
    }

    auto& settings = fnd::Settings::shared();
    const bool resetCloudServices = settings.boolForKey(kResetCloudServices);
    if (resetCloudServices || settings.boolForKey(kResetSettings)) {
        FND_LOG(resetCloudServices ? "Resetting cloud services..." : "Resetting all settings...");
        Supervisor::sharedSupervisor().resetAllSettings();
        app.setApplicationIconBadgeNumber(0);
    }

    fLaunchedFromNotification = options.localNotification.has_value();
    if (options.localNotification) {
        app.setApplicationIconBadgeNumber(0);
        FND_LOG(fnd::format("Launched from notification: %@", options.localNotification->alertBody));
    }

    window_->setRootViewController(navigationController_);
    window_->makeKeyAndVisible();
    // The answer reaches the main screen's observers, which are registered by now.
    queueUpdateCheck();

    terminateObserver_ = fnd::NotificationCenter::shared().addObserverOnMainQueue(
        gui::Application::willTerminateNotification, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) self->applicationWillTerminate(gui::Application::shared());
        });
    return true;
}

bool TessalyAppDelegate::openURL(gui::Application&, const std::string& url, const std::string& sourceApplication,
                                 const fnd::Value&) {
    const auto [session, made] = DropboxSession::createSharedSession();
    if (made) FND_LOG("Dropbox session created");
    FND_LOG(fnd::format("URL: %@", withoutQuery(url)));

    if (url.starts_with(kFileURLScheme)) {
        // The URL as it came: the data manager reads the path out of it (escapes, "localhost") when it imports.
        CydiaFileManager::sharedCydiaFileManager()->setDataToImport(url);
        FND_LOG(fnd::format("Will import data from <%@> sent from <%@>| %d", url, sourceApplication,
                            !fReturnedFromBackground));
        if (fReturnedFromBackground) {
            fnd::MainQueue::async([] { fnd::NotificationCenter::shared().post(kDataLoadedNotification); });
        }
        return false;
    }
    if (url == kScheduledBackupURL) {
        fAutobackupRequested = true;
        return false;
    }
    // Any other URL is the Dropbox client's sign-in return.
    return session->handleOpenURL(url);
}

void TessalyAppDelegate::didReceiveLocalNotification(gui::Application& app,
                                                     const gui::LocalNotification& notification) {
    app.setApplicationIconBadgeNumber(0);
    const std::string text = notification.userInfo[kReminderTextKey].asString();
    FND_LOG(fnd::format("Application state: %@", stateName(app.applicationState())));
    if (app.applicationState() == gui::ApplicationState::Inactive) {
        app.presentLocalNotificationNow(notification);
    } else {
        showNotificationMessage(text);
    }
}

void TessalyAppDelegate::showNotificationMessage(const std::string& text) {
    showAlert(kReminderTitle, text);
}

void TessalyAppDelegate::displayErrorAlert(const std::string& description) {
    fnd::MainQueue::async([description] {
        gui::AlertView::create(fnd::localizedString("TESSALY_ERROR"), description, {},
                               fnd::localizedString("DISMISS_BUTTON"))
            ->show();
    });
}

void TessalyAppDelegate::stopEverything() {
    if (auto reachability = MyReachability::existingSharedReachability()) reachability->stopNotifier();
    gui::Application::shared().setIdleTimerDisabled(false);
    gui::Device::current().setBatteryMonitoringEnabled(false);
    ABAddressBookHelper::removeSymlink();
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    supervisor.removeTemporaryFiles();
    supervisor.removeTemporaryFolders();
}

std::shared_ptr<gui::ViewController> TessalyAppDelegate::settingsScreenOnStack(bool visibleOnly) const {
    if (!navigationController_) return nullptr;
    if (visibleOnly) {
        auto visible = navigationController_->visibleViewController();
        return std::dynamic_pointer_cast<LocalStorageEraseConfirming>(visible) ? visible : nullptr;
    }
    for (const auto& controller : navigationController_->viewControllers()) {
        if (std::dynamic_pointer_cast<LocalStorageEraseConfirming>(controller)) return controller;
    }
    return nullptr;
}

void TessalyAppDelegate::endProcess() {
    ending_ = true;
    dev::exitProcess(0);
}

void TessalyAppDelegate::applicationDidEnterBackground(gui::Application& app) {
    FND_LOG(fnd::format("START. backgroundTimeRemaining: %f", app.backgroundTimeRemaining()));
    stopEverything();
    if (settingsScreenOnStack(false)) {
        // Sign-ins leave the program and come back: the settings screen must survive.
        FND_LOG(fnd::format("PENDING. backgroundTimeRemaining: %f", app.backgroundTimeRemaining()));
        return;
    }
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    supervisor.removeTemporaryFiles();
    supervisor.removeTemporaryFolders();
    FND_LOG(fnd::format("END. backgroundTimeRemaining: %f", app.backgroundTimeRemaining()));
    sendHitsInBackground();
    endProcess();
}

void TessalyAppDelegate::applicationWillEnterForeground(gui::Application& app) {
    fnd::globalQueue(fnd::QueuePriority::High).async([] { MyReachability::sharedMyReachability()->startNotifier(); });
    fReturnedFromBackground = true;
    app.setApplicationIconBadgeNumber(0);
    Supervisor::sharedSupervisor().systemExecute(kMtuCommand);
    ABAddressBookHelper::createSymlink();
    refreshPreferences();

    if (!navigationController_) return;
    FND_LOG(fnd::format("Navigation stack: %d controllers",
                        static_cast<int64_t>(navigationController_->viewControllers().size())));
    auto settingsScreen = settingsScreenOnStack(true);
    if (!settingsScreen) return;
    Supervisor::sharedSupervisor().showActivityIndicatorViewWithMessage(fnd::localizedString("REFRESHING_DATA"), false,
                                                                        settingsScreen->view());
    std::weak_ptr<gui::ViewController> weakScreen = settingsScreen;
    fnd::MainQueue::after(kSettingsRefreshDelay, [weakScreen] {
        // Refreshed only while the Dropbox client's shared session is linked.
        const auto session = DropboxSession::sharedSession();
        if (auto screen = weakScreen.lock(); screen && session && session->isLinked()) screen->viewWillAppear(true);
        Supervisor::sharedSupervisor().dismissActivityIndicatorView();
    });
}

void TessalyAppDelegate::applicationWillTerminate(gui::Application& app) {
    if (ending_.exchange(true)) return;
    auto task = std::make_shared<gui::Application::BackgroundTaskIdentifier>(gui::Application::invalidBackgroundTask);
    *task = app.beginBackgroundTask([task] {
        gui::Application::shared().endBackgroundTask(*task);
        *task = gui::Application::invalidBackgroundTask;
    });
    stopEverything();
    *task = gui::Application::invalidBackgroundTask;
    dev::exitProcess(0);
}

void TessalyAppDelegate::performFetchWithCompletionHandler(gui::Application&,
                                                           std::function<void(gui::BackgroundFetchResult)> done) {
    sendHitsInBackground();
    if (done) done(gui::BackgroundFetchResult::NewData);
}

void TessalyAppDelegate::sendHitsInBackground() {
    okToWait_ = true;
    std::weak_ptr<TessalyAppDelegate> weak = weak_from_this();
    gui::Application::shared().beginBackgroundTask([weak] {
        if (auto self = weak.lock()) self->okToWait_ = false;
    });
}

void TessalyAppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(gui::Application&, const std::string&) {
    FND_LOG("Registered for remote notifications");
}

void TessalyAppDelegate::didFailToRegisterForRemoteNotificationsWithError(gui::Application&, const std::string& error) {
    FND_LOG(fnd::format("Failed to register for remote notifications: %@", error));
}

void TessalyAppDelegate::orientationChanged() {
    // Face-up and face-down leave the metrics alone.
    switch (gui::Device::current().orientation()) {
    case gui::DeviceOrientation::Portrait:
    case gui::DeviceOrientation::PortraitUpsideDown: AppConstants::sharedAppConstants().loadForPortrait(); break;
    case gui::DeviceOrientation::LandscapeLeft:
    case gui::DeviceOrientation::LandscapeRight: AppConstants::sharedAppConstants().loadForLandscape(); break;
    default: break;
    }
}

} // namespace tessaly
