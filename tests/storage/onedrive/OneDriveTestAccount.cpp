/*
 * Readies a fake service for the OneDrive tests and signs a backend in against it.
 * startOneDriveFake comes first, since it writes the client and host settings and drops stored
 * tokens. makeSkyDriveBackend then builds a helper and, where it is not logged in, sends it
 * through signInThroughWebView. That rests on signInBy, which turns the login notifications into a
 * return value.
 */
#include "OneDriveTestAccount.h"

#include "core/Supervisor.h"
#include "fakes/TrustedTestAuthority.h"
#include "fnd/settings/Settings.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "gui/View.h"
#include "net/WebPageLoader.h"

namespace tessaly::testing {

std::unique_ptr<OneDriveServiceFake> startOneDriveFake() {
    auto fake = std::make_unique<OneDriveServiceFake>(trustedTestAuthority(), kOneDriveTestClientId, kOneDriveTestClientSecret);
    auto& settings = fnd::Settings::shared();
    settings.setObject(fnd::Value(kOneDriveTestClientId), kSkyDriveClientIdKey);
    settings.setObject(fnd::Value(kOneDriveTestClientSecret), kSkyDriveClientSecretKey);
    settings.setObject(fnd::Value(fake->api().origin()), kSkyDriveSignInHostKey);
    settings.setObject(fnd::Value(fake->api().origin()), kSkyDriveApiHostKey);
    // Tokens left by an earlier test would make the next backend start logged in and skip its
    // sign-in.
    SkyDriveWrapper::unlink();
    gui::WebView::setContentLoader(std::make_shared<net::WebPageLoader>());
    static const auto screen = std::make_shared<gui::View>(gui::Rect{0, 0, 320, 480});
    SkyDriveHelper::setSignInPresenter([] { return screen; });
    return fake;
}

std::optional<bool> signInThroughWebView(SkyDriveHelper& helper, double realSeconds) {
    return signInBy(helper, [&] { helper.connect(); }, realSeconds);
}

std::optional<bool> signInBy(SkyDriveHelper& helper, const std::function<void()>& act, double realSeconds) {
    std::optional<bool> succeeded;
    auto& center = fnd::NotificationCenter::shared();
    const auto yes = center.addObserver(kSkyDriveLoginSuccessNotification, [&](const fnd::Notification&) { succeeded = true; });
    const auto no = center.addObserver(kSkyDriveLoginFailedNotification, [&](const fnd::Notification&) { succeeded = false; });
    act();
    // If the wait gives up first, the optional stays empty, which callers can tell from a failed
    // login.
    fnd::MainQueue::runUntil([&] { return succeeded.has_value(); }, 3600, realSeconds);
    // Both observers write to a local by reference, so they must go before the return.
    center.removeObserver(yes);
    center.removeObserver(no);
    // The backend's own handlers (queued behind the observers above) have run too.
    fnd::MainQueue::runUntilIdle();
    helper.client()->waitForTokenWork();
    return succeeded;
}

std::shared_ptr<SkyDriveHelper> makeSkyDriveBackend(bool signIn) {
    auto helper = SkyDriveHelper::createSkyDriveHelper();
    helper->client()->waitForTokenWork();
    // Comparing with true makes a failed login and a missing answer both throw.
    if (signIn && !helper->client()->isLoggedIn() && signInThroughWebView(*helper) != true) {
        throw std::runtime_error("the sign-in did not succeed");
    }
    return helper;
}

std::string onedriveDeviceFolderPath() { return std::string("Tessaly/") + Supervisor::sharedSupervisor().deviceName(); }

} // namespace tessaly::testing
