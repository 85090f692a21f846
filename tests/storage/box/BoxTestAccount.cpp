#include "BoxTestAccount.h"

#include "core/Supervisor.h"
#include "fakes/TrustedTestAuthority.h"
#include "fnd/settings/Settings.h"
#include "net/UrlEncoding.h"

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

std::shared_ptr<BoxHelper> makeBoxBackend(BoxServiceFake& fake) {
    signInToBoxFake(fake);
    fake.expireAccessToken();
    Supervisor::sharedSupervisor().setStorageToBox();
    auto helper = BoxHelper::createBoxHelper();
    helper->client()->waitForSetUp();
    return helper;
}

std::string boxDeviceFolderPath() { return "Tessaly/" + Supervisor::sharedSupervisor().deviceName(); }

} // namespace tessaly::testing
