#include "BoxTestAccount.h"
#include "StorageTestFiles.h"

#include "fnd/threads/MainQueue.h"

#include "core/Supervisor.h"
#include "fakes/TrustedTestAuthority.h"
#include "fnd/settings/Settings.h"
#include "net/UrlEncoding.h"

#include <mutex>
#include <vector>

namespace tessaly::testing {

std::unique_ptr<BoxServiceFake> startBoxFake() {
    static const bool configured = [] {
        auto& settings = fnd::Settings::shared();
        settings.setObject(fnd::Value(kBoxTestClientId), kBoxClientIdKey);
        settings.setObject(fnd::Value(kBoxTestClientSecret), kBoxClientSecretKey);
        return true;
    }();
    (void)configured;
    auto fake = std::make_unique<BoxServiceFake>(trustedTestAuthority(), kBoxTestClientId, kBoxTestClientSecret);
    pointSettingsAt(fake->addressSettings());
    BoxWrapper::initializeClass();
    BoxServiceFake* served = fake.get();
    BoxOAuth2Session::setSignInPresenter([served](const std::string& url, auto done) {
        const auto state = net::formField(std::string_view(url).substr(url.find('?') + 1), "state");
        done("https://localhost/tessaly-box-return?code=" + served->issueAuthorizationCode() +
             "&state=" + state.value_or(""));
    });
    return fake;
}

void signInToBoxFake(BoxServiceFake& fake) {
    std::optional<std::string> failure = "not done";
    BoxOAuth2Session::shared().signIn([&](std::optional<std::string> error) { failure = error; });
    if (failure) throw std::runtime_error("sign-in failed: " + *failure);
    (void)fake;
}

namespace {

std::mutex madeLock;
// Each backend with its client, whose set-up in flight outlives the backend.
std::vector<std::pair<std::weak_ptr<BoxHelper>, std::weak_ptr<BoxWrapper>>> madeBackends;

} // namespace

std::shared_ptr<BoxHelper> makeBoxBackend(BoxServiceFake& fake) {
    signInToBoxFake(fake);
    fake.expireAccessToken();
    Supervisor::sharedSupervisor().setStorageToBox();
    auto helper = BoxHelper::createBoxHelper();
    {
        std::lock_guard guard(madeLock);
        madeBackends.emplace_back(helper, helper->client());
    }
    helper->client()->waitForSetUp();
    // The sign-in is announced on the main queue, whose observers set the folders up again: as in the program, that
    // happens now, not in whichever later case first runs the main queue (under a fault it injected).
    fnd::MainQueue::runUntilIdle();
    helper->client()->waitForSetUp();
    return helper;
}

void settleBoxBackends() {
    std::vector<std::pair<std::weak_ptr<BoxHelper>, std::weak_ptr<BoxWrapper>>> made;
    {
        std::lock_guard guard(madeLock);
        made.swap(madeBackends);
    }
    for (const auto& [backend, client] : made) {
        // Off the main thread, the free-space read waits for the account reads and the set-up in flight.
        if (auto helper = backend.lock()) onWorker([&] { (void)helper->freeSpace(); });
        if (auto wrapper = client.lock()) wrapper->waitForSetUp();
    }
}

std::string boxDeviceFolderPath() { return "Tessaly/" + Supervisor::sharedSupervisor().deviceName(); }

} // namespace tessaly::testing
