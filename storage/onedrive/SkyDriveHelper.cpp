// The OneDrive backend: creation, the sign-in overlay and the lookups of recorded items.
#include "storage/onedrive/SkyDriveHelper.h"
#include "storage/CloudBackendSupport.h"
#include "storage/DeviceFolderName.h"

#include "core/Alerts.h"
#include "core/MyReachability.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/Application.h"
#include "gui/Button.h"
#include "gui/WebView.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kSignInPage[] = "OneDriveConnect";

constexpr char kNoPresenter[] = "No sign-in screen to show the OneDrive sign-in on!";
// Folders and files are recorded under different prefixes, so a folder and a file of one path keep
// separate entries: folder "S" is kept as "d:S", while a file stored as "S.pdf" and read back as
// "S" is kept as "f:S". deleteBackupSession() spells these prefixes out again, so both places must
// change together.
constexpr char kFolderKey[] = "d:";
constexpr char kFileKey[] = "f:";
constexpr double kCancelWidth = 80;
constexpr double kCancelHeight = 40;
constexpr double kCancelMargin = 10;
constexpr double kWebViewInset = 60;

struct Shared {
    std::mutex lock;
    SkyDriveHelper::SignInPresenter presenter;
};

Shared& shared() {
    static Shared state;
    return state;
}

} // namespace

// Takes off one suffix at most, the one the upload added: "a.pdf.PDF" gives "a.pdf". A name that
// is nothing but the suffix stays as it is, so the answer is empty only for an empty name.
std::string nameWithoutUploadSuffix(const std::string& name) {
    const std::string_view suffix = kSkyDriveUploadSuffix;
    if (name.size() > suffix.size() &&
        fnd::textEquals(std::string_view(name).substr(name.size() - suffix.size()), suffix, fnd::CaseInsensitive)) {
        return name.substr(0, name.size() - suffix.size());
    }
    return name;
}

std::shared_ptr<SkyDriveHelper> sharedSkyDriveHelper() { return SharedBackend<SkyDriveHelper>::get(); }

void SkyDriveHelper::setSignInPresenter(SignInPresenter presenter) {
    std::lock_guard guard(shared().lock);
    shared().presenter = std::move(presenter);
}

std::shared_ptr<SkyDriveHelper> SkyDriveHelper::createSkyDriveHelper() {
    auto helper = std::make_shared<SkyDriveHelper>(Private{});
    // The notification center keeps the handlers, so they hold the backend weakly: a strong
    // reference there would keep a replaced backend alive, and its destructor, which takes the
    // handlers out, would not run.
    std::weak_ptr<SkyDriveHelper> weak = helper;
    auto& center = fnd::NotificationCenter::shared();
    // Registered once for the backend's life: a second connect() adds no second handler.
    helper->observers_.push_back(center.addObserverOnMainQueue(kSkyDriveLoginSuccessNotification, [weak](const fnd::Notification&) {
        if (auto self = weak.lock()) self->handleLoginSucceeded();
    }));
    helper->observers_.push_back(center.addObserverOnMainQueue(kSkyDriveLoginFailedNotification, [weak](const fnd::Notification& notification) {
        if (auto self = weak.lock()) self->handleLoginFailed(notification);
    }));
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    // Asks the client and not isLoggedIn(), which is false without a network too: a start while
    // offline with a token held leaves OneDrive as the storage.
    if (supervisor.isStorageSkyDrive() && !helper->client()->isLoggedIn()) supervisor.setStorageToLocal();
    (void)createSharedBackend(helper, "SkyDriveHelper");
    return helper;
}

void SkyDriveHelper::unlink() { SkyDriveWrapper::unlink(); }

SkyDriveHelper::SkyDriveHelper(Private) {
    setWrapper(SkyDriveWrapper::create());
}

SkyDriveHelper::~SkyDriveHelper() {
    for (uint64_t token : observers_) fnd::NotificationCenter::shared().removeObserver(token);
    client()->invalidateTimers();
}

bool SkyDriveHelper::isLoggedIn() const { return MyReachability::isConnectedToNetwork() && client()->isLoggedIn(); }

void SkyDriveHelper::connect() {
    if (isLoggedIn()) {
        client()->refreshAccessToken();
        return;
    }
    SignInPresenter presenter;
    {
        std::lock_guard guard(shared().lock);
        // Copied under the lock and called without it, so that the presenter may itself take the
        // lock through setSignInPresenter().
        presenter = shared().presenter;
    }
    std::weak_ptr<SkyDriveHelper> weak = weak_from_this();
    fnd::MainQueue::async([weak, presenter] {
        auto self = weak.lock();
        if (!self) return;
        const auto host = presenter ? presenter() : nullptr;
        if (!host) {
            FND_LOG(kNoPresenter);
            fnd::NotificationCenter::shared().post(kSkyDriveLoginFailedNotification);
            return;
        }
        self->layLoginOverlay(host);
    });
}

void SkyDriveHelper::layLoginOverlay(const std::shared_ptr<gui::View>& host) {
    removeLoginOverlay();
    const gui::Rect frame = host->bounds();
    loginView_ = std::make_shared<gui::View>(gui::Rect{0, 0, frame.width, frame.height});
    loginView_->setBackgroundColor(host->backgroundColor());
    host->addSubview(loginView_);
    auto cancelButton = gui::Button::create(
        gui::ButtonType::System, {(frame.width - kCancelWidth) / 2, frame.height - kCancelMargin - kCancelHeight,
                                  kCancelWidth, kCancelHeight});
    cancelButton->setTitle(std::string(kCancelTitle));
    std::weak_ptr<SkyDriveHelper> weak = weak_from_this();
    // The button belongs to the overlay and the overlay to this backend; a strong capture would
    // close a circle that frees none of them.
    cancelButton->addTarget(gui::ControlEventTouchUpInside, [weak](gui::Control&) {
        if (auto self = weak.lock()) self->cancel();
    });
    loginView_->addSubview(cancelButton);
    // The page starts below the status bar, wherever the host view lies under it.
    const double top = std::max(0.0, gui::Application::shared().statusBarHeight() - host->frameInWindow().y);
    // The start is taken off the height too, so the lower edge stays put. With a status bar of 20,
    // a host at the window's top gets top 20, one at y 64 gets 0 and not -44; in a view 800 high
    // both pages end at 740, above the Cancel button, which reaches from 750 to 790.
    loginWebView_ =
        std::make_shared<gui::WebView>(gui::Rect{0, top, frame.width, frame.height - kWebViewInset - top});
    loginWebView_->setScalesPageToFit(true);
    loginWebView_->setBackgroundColor(gui::Color::clearColor());
    loginView_->addSubview(loginWebView_);
    Supervisor::sharedSupervisor().trackPageview(kSignInPage);
    client()->connectUsingWebView(loginWebView_);
}

void SkyDriveHelper::removeLoginOverlay() {
    if (loginView_) loginView_->removeFromSuperview();
    loginView_.reset();
    loginWebView_.reset();
}

// Leaves the overlay to handleLoginFailed(). Posting from the main queue lets the button's own
// handler return first, before the view that holds the button is taken down.
void SkyDriveHelper::cancel() {
    fnd::MainQueue::async([] { fnd::NotificationCenter::shared().post(kSkyDriveLoginFailedNotification); });
}

void SkyDriveHelper::handleLoginSucceeded() {
    // The client made OneDrive current before it posted the success.
    removeLoginOverlay();
}

void SkyDriveHelper::handleLoginFailed(const fnd::Notification& notification) {
    Supervisor::sharedSupervisor().resetStorageToDefault();
    removeLoginOverlay();
    if (const auto* cause = notification.objectAs<std::string>()) {
        showStorageAlert(fnd::localizedString("ONEDRIVE_SIGN_IN_FAILED_TITLE"),
                  fnd::localizedFormat("CLOUD_SIGN_IN_FAILED_MESSAGE", *cause));
    }
}

double SkyDriveHelper::freeSpace() const {
    if (!fnd::MainQueue::isMainThread()) client()->waitForTokenWork();
    quotaReads_.waitUntilIdleOffMainThread();
    return client()->freeSpace();
}

void SkyDriveHelper::refreshFreeSpace() {
    // Off the main thread the read runs in place and is done on return. On the main thread it goes
    // to quotaReads_, which freeSpace() waits for, and is dropped when the client is gone by then.
    if (!fnd::MainQueue::isMainThread()) return client()->refreshFreeSpace();
    std::weak_ptr<SkyDriveWrapper> weak = client();
    quotaReads_.dispatch([weak] {
        if (auto client = weak.lock()) client->refreshFreeSpace();
    });
}

void SkyDriveHelper::record(const std::string& path, const RemoteItem& item) {
    records_.put((item.isFolder ? kFolderKey : kFileKey) + path, item);
}

// item.name must be the plain name, without the service's suffix, before this is called, because
// it becomes the end of the path: an item "a.jpg" made in folder "S" is recorded as "S/a.jpg".
void SkyDriveHelper::recordMade(const std::optional<std::string>& folder, const RemoteItem& item) {
    made_.add(folder, item);
    record(joinedRemotePath(folder, item.name), item);
}

SkyDriveHelper::Outcome<std::vector<RemoteItem>> SkyDriveHelper::withMade(const std::optional<std::string>& folder,
                                                                          Outcome<std::vector<RemoteItem>> listing) {
    // A failed listing is passed on as the failure: made items alone would look like a complete
    // folder.
    if (!listing.ok()) return listing;
    return made_.merged(folder, std::move(listing).value());
}

std::optional<RemoteItem> SkyDriveHelper::findFolderDataForName(const std::string& path) const {
    return records_.find(kFolderKey + path);
}

std::optional<RemoteItem> SkyDriveHelper::findFileDataForName(const std::string& path) const {
    return records_.find(kFileKey + path);
}

// Looks just in the list that readDeviceFolders() keeps, so that must have run; after a flush
// there is no match. The names are compared exactly, case included.
std::optional<RemoteItem> SkyDriveHelper::deviceFolder(const std::string& deviceName) const {
    const std::string folder = deviceFolderName(deviceName);
    std::lock_guard guard(devicesLock_);
    for (const RemoteItem& item : devices_) {
        if (item.name == folder) return item;
    }
    return std::nullopt;
}

std::string SkyDriveHelper::errorAlertTitle() const { return "OneDrive\u2122 Server Message"; }

void SkyDriveHelper::forgetDeviceFolder() {
    client()->forgetDeviceFolder();
    records_.clear();
    made_.clear();
    // None means not listed yet, unlike an empty list, which means no history was found:
    // loadMostRecentBackupSession() lists again just for none. devices_ is left for the callers to
    // update.
    setExistingFiles(std::nullopt);
}

void SkyDriveHelper::flushCache() {
    // Everything is read again from the service, what this backend made too: another device may have deleted it
    // since, and a made item that outlived the flush would list a session the storage no longer holds. Where this
    // device's folder is gets looked for again: the program may have renamed or deleted it since.
    client()->forgetDeviceFolder();
    records_.clear();
    made_.clear();
    {
        std::lock_guard guard(devicesLock_);
        devices_.clear();
        // Cleared together with the list under one lock: with the mark left set,
        // readDeviceFolders() would take the empty list for the answer.
        devicesRead_ = false;
    }
    setAvailableDeviceBackups({});
    setExistingFiles(std::nullopt);
}

} // namespace tessaly
