/*
 * Turns calls for launch, background, foreground and termination into an ordered run of delegate
 * calls and notifications, the delegate hearing each event before the notification observers. The
 * state moves between active and background through inactive, and setState reports both leaving
 * and entering the active state. Dialogs wait in a queue whose front is presented once a visible
 * key window exists, so both a new dialog and a new key window try to present it. The rest is
 * plain state that callers set and read back.
 */
#include "gui/Application.h"

#include <algorithm>
#include <limits>

#include "fnd/Log.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/Device.h"
#include "gui/Dialog.h"
#include "gui/Window.h"

namespace gui {

namespace {
void post(const char* name) { fnd::NotificationCenter::shared().post(name); }
} // namespace

Application& Application::shared() {
    static Application application;
    return application;
}

bool Application::launch(std::shared_ptr<ApplicationDelegate> delegate, const LaunchOptions& options) {
    delegate_ = std::move(delegate);
    // Written directly, so no resign-active event goes out, and setState below sees a change and
    // reports the activation even on a second launch.
    state_ = ApplicationState::Inactive;
    bool result = delegate_ ? delegate_->didFinishLaunchingWithOptions(*this, options) : true;
    // The URL reaches the delegate after it has finished launching and before it becomes active;
    // its answer does not alter the result.
    if (options.url && delegate_) delegate_->openURL(*this, *options.url, options.sourceApplication, {});
    setState(ApplicationState::Active);
    return result;
}

int Application::run(std::shared_ptr<ApplicationDelegate> delegate, const LaunchOptions& options) {
    launch(std::move(delegate), options);
    fnd::MainQueue::run();
    return 0;
}

void Application::setState(ApplicationState state) {
    if (state_ == state) return;
    // The local copy keeps the delegate alive until the calls end, even if one of them replaces
    // it.
    auto d = delegate_;
    if (state_ == ApplicationState::Active) {
        // Runs before state_ changes, so the delegate still reads Active here, while
        // applicationDidBecomeActive already reads the new state.
        if (d) d->applicationWillResignActive(*this);
        post(willResignActiveNotification);
    }
    state_ = state;
    if (state == ApplicationState::Active) {
        if (d) d->applicationDidBecomeActive(*this);
        post(didBecomeActiveNotification);
    }
}

void Application::enterBackground() {
    if (state_ == ApplicationState::Background) return;
    // From Active this sends the resign-active events first; from Inactive it sends nothing.
    // Background is then set directly, as setState has no events for it.
    setState(ApplicationState::Inactive);
    state_ = ApplicationState::Background;
    if (auto d = delegate_) d->applicationDidEnterBackground(*this);
    post(didEnterBackgroundNotification);
}

void Application::enterForeground() {
    if (state_ != ApplicationState::Background) return;
    state_ = ApplicationState::Inactive;
    if (auto d = delegate_) d->applicationWillEnterForeground(*this);
    post(willEnterForegroundNotification);
    setState(ApplicationState::Active);
}

void Application::terminate() {
    if (auto d = delegate_) d->applicationWillTerminate(*this);
    post(willTerminateNotification);
    // Stopped last, so that the delegate and the observers have been told before run() can return.
    fnd::MainQueue::stop();
}

bool Application::handleOpenURL(const std::string& url, const std::string& sourceApplication,
                                const fnd::Value& annotation) {
    auto d = delegate_;
    return d && d->openURL(*this, url, sourceApplication, annotation);
}

void Application::receiveLocalNotification(const LocalNotification& notification) {
    if (auto d = delegate_) d->didReceiveLocalNotification(*this, notification);
}

void Application::performBackgroundFetch(std::function<void(BackgroundFetchResult)> done) {
    // Without a delegate the caller still gets an answer, NoData, rather than waiting for one.
    if (auto d = delegate_) d->performFetchWithCompletionHandler(*this, std::move(done));
    else if (done) done(BackgroundFetchResult::NoData);
}

// ---- windows

std::vector<std::shared_ptr<Window>> Application::windows() const {
    std::vector<std::shared_ptr<Window>> list;
    for (const auto& weak : windows_)
        if (auto window = weak.lock()) list.push_back(window);
    return list;
}

void Application::registerWindow(const std::shared_ptr<Window>& window) {
    // Windows are held weakly, so entries of destroyed ones are cleared out here; otherwise the
    // list would grow with every window created.
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [](const auto& w) { return w.expired(); }),
                   windows_.end());
    windows_.push_back(window);
}

void Application::setKeyWindow(const std::shared_ptr<Window>& window) {
    keyWindow_ = window;
    // A dialog queued before there was a visible key window gets its chance now.
    presentNextDialog();
}

// ---- status bar

void Application::setStatusBarStyle(StatusBarStyle style, bool animated) {
    (void)animated;
    statusBarStyle_ = style;
}

void Application::setStatusBarHidden(bool hidden, bool animated) {
    (void)animated;
    statusBarHidden_ = hidden;
}

Rect Application::statusBarFrame() const {
    return statusBarHidden_ ? Rect() : Rect(0, 0, Screen::bounds().width, statusBarDefaultHeight);
}

// ---- URLs

bool Application::canOpenURL(const std::string& url) const {
    auto colon = url.find(':');
    // Needs at least one character before the first colon: "tel:5" has it at 3 and passes, ":5"
    // and "tel" do not.
    return colon != std::string::npos && colon > 0;
}

bool Application::openURL(const std::string& url) {
    if (!canOpenURL(url)) return false;
    FND_LOG("opening " + url);
    openedURLs_.push_back(url);
    return true;
}

// ---- background tasks

Application::BackgroundTaskIdentifier Application::beginBackgroundTask(std::function<void()> expirationHandler) {
    // The counter is raised before use, so the first identifier is 1 and none of the first ones
    // equals invalidBackgroundTask, 0.
    tasks_.emplace_back(++lastTask_, std::move(expirationHandler));
    return lastTask_;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier task) {
    tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [&](const auto& t) { return t.first == task; }),
                 tasks_.end());
}

double Application::backgroundTimeRemaining() const {
    return state_ == ApplicationState::Background ? 180.0 : std::numeric_limits<double>::max();
}

void Application::expireBackgroundTasks() {
    // Handlers may call endBackgroundTask, which erases from tasks_ and would upset a loop over
    // it, so the loop walks a copy. A task stays listed until it is ended.
    auto tasks = tasks_;
    for (auto& [id, handler] : tasks)
        if (handler) handler();
}

// ---- local notifications

void Application::scheduleLocalNotification(LocalNotification notification) {
    scheduled_.push_back(std::move(notification));
}

void Application::presentLocalNotificationNow(LocalNotification notification) {
    presented_.push_back(std::move(notification));
}

// ---- text size

void Application::setPreferredContentSizeCategory(ContentSizeCategory category) {
    if (Font::contentSizeCategory() == category) return;
    // Set before the notification, so observers that measure text again already get the new size.
    Font::setContentSizeCategory(category);
    fnd::NotificationCenter::shared().post(contentSizeCategoryDidChangeNotification, category);
}

void Application::keyboardChanged(bool shown) {
    post(shown ? keyboardWillShowNotification : keyboardWillHideNotification);
    post(shown ? keyboardDidShowNotification : keyboardDidHideNotification);
}

// ---- dialogs

std::shared_ptr<Dialog> Application::frontDialog() const { return dialogs_.empty() ? nullptr : dialogs_.front(); }

void Application::enqueueDialog(std::shared_ptr<Dialog> dialog) {
    dialogs_.push_back(std::move(dialog));
    presentNextDialog();
}

void Application::dialogDismissed(const Dialog& dialog) {
    // Matches by address, so a dialog can leave from any place in the queue. Nothing is presented
    // here; that takes a call of presentNextDialog.
    dialogs_.erase(std::remove_if(dialogs_.begin(), dialogs_.end(), [&](const auto& d) { return d.get() == &dialog; }),
                   dialogs_.end());
}

void Application::presentNextDialog() {
    auto front = frontDialog();
    // A presented dialog stays at the front until it is dismissed, so with A showing, queueing B
    // stops here and B waits.
    if (!front || front->presented_ || !keyWindow_ || !keyWindow_->isVisible()) return;
    front->present(*keyWindow_);
}

// lastTask_ keeps counting, so an identifier from before the reset cannot end a later task.
void Application::resetForTesting() {
    delegate_.reset();
    state_ = ApplicationState::Inactive;
    keyWindow_.reset();
    windows_.clear();
    statusBarStyle_ = StatusBarStyle::Default;
    statusBarHidden_ = false;
    idleTimerDisabled_ = false;
    badge_ = 0;
    networkActivity_ = false;
    openedURLs_.clear();
    tasks_.clear();
    scheduled_.clear();
    presented_.clear();
    dialogs_.clear();
    Font::setContentSizeCategory(ContentSizeCategory::Large);
}

} // namespace gui
