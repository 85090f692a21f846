/*
 * Points the program's settings at a newly started fake, signs a backend in through the fake's
 * page and remembers each client it makes. The fake has to be started first, since that writes the
 * hosts and drops a stored authorisation; backends come next, and settling comes last, while the
 * fake still answers. Making and settling share one list of clients under a mutex.
 */
#include "GDriveTestAccount.h"

#include "core/Supervisor.h"
#include "fakes/TrustedTestAuthority.h"
#include "fnd/settings/Settings.h"
#include "fnd/threads/MainQueue.h"
#include "fnd/threads/NotificationCenter.h"
#include "net/HttpClient.h"

#include <mutex>
#include <vector>

namespace tessaly::testing {

namespace {

std::mutex madeLock;
// Weak, so that the list keeps no client alive past its backend; settling passes over the ones
// that are gone.
std::vector<std::weak_ptr<GDriveWrapper>> madeClients;

} // namespace

std::unique_ptr<GoogleDriveServiceFake> startGDriveFake() {
    auto fake = std::make_unique<GoogleDriveServiceFake>(trustedTestAuthority(), kTestClientId, kTestClientSecret,
                                                         kGDriveRedirectUri);
    auto& settings = fnd::Settings::shared();
    settings.setObject(fnd::Value(kTestClientId), kGDriveClientIdKey);
    settings.setObject(fnd::Value(kTestClientSecret), kGDriveClientSecretKey);
    settings.setObject(fnd::Value(fake->origin()), kGDriveApiHostKey);
    settings.setObject(fnd::Value(fake->origin()), kGDriveSignInHostKey);
    GDriveWrapper::unlink();
    // The page is opened as a web view would, and its redirect back is where the sign-in ends.
    GDriveAuthorization::setSignInPresenter([](const std::string& url, auto done) {
        net::HttpRequest page;
        page.url = url;
        // The redirect must not be followed, or the answer would no longer be the one whose
        // Location header done() needs.
        page.redirects = net::RedirectRule::None;
        const auto answer = net::HttpClient::perform(page);
        done(answer.header("Location"));
    });
    return fake;
}

bool connectThroughSignInPage(GDriveHelper& helper) {
    // Empty until one of the two notifications arrives; a wait that ends without either leaves it
    // empty, which value_or turns into false.
    std::optional<bool> connected;
    auto& center = fnd::NotificationCenter::shared();
    const auto yes = center.addObserver(kGDriveConnectedNotification, [&](const fnd::Notification&) { connected = true; });
    const auto no = center.addObserver(kGDriveDisconnectedNotification, [&](const fnd::Notification&) { connected = false; });
    helper.connect();
    fnd::MainQueue::runUntil([&] { return connected.has_value(); }, 60, 20);
    // Both observers hold a reference to the local above, so they must be gone before it is.
    center.removeObserver(yes);
    center.removeObserver(no);
    helper.client()->waitForStructure();
    return connected.value_or(false);
}

std::shared_ptr<GDriveHelper> makeGDriveBackend(bool signIn) {
    auto helper = GDriveHelper::createGDriveHelper();
    {
        std::lock_guard guard(madeLock);
        // Listed before the sign-in, so that a client whose sign-in throws is still known to
        // settleGDriveBackends().
        madeClients.push_back(helper->client());
    }
    if (signIn && !helper->client()->isLoggedIn() && !connectThroughSignInPage(*helper)) throw std::runtime_error("the sign-in did not connect");
    helper->client()->waitForStructure();
    return helper;
}

void settleGDriveBackends() {
    std::vector<std::weak_ptr<GDriveWrapper>> made;
    {
        std::lock_guard guard(madeLock);
        // Swapped out so that the lock is not held during the waits, and a second call does not
        // wait for the same clients again.
        made.swap(madeClients);
    }
    for (const auto& weak : made) {
        if (auto client = weak.lock()) client->waitForStructure();
    }
}

std::string gdriveDeviceFolderPath() { return std::string("Tessaly/") + Supervisor::sharedSupervisor().deviceName(); }

} // namespace tessaly::testing
