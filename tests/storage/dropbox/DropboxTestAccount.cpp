/*
 * Gives the Dropbox tests a linked account without a browser. Starting a fake points the settings
 * at its addresses, then links the shared session through a presenter that answers the sign-in URL
 * itself; a backend is created on that state, so the fake comes first.
 */
#include "DropboxTestAccount.h"

#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"
#include "fnd/settings/Settings.h"
#include "fakes/TrustedTestAuthority.h"
#include "net/UrlEncoding.h"

namespace tessaly::testing {

const TestCertificateAuthority& testAuthority() {
    // A static's initialiser runs once per process, so the key and secret are stored before the
    // first session is created.
    static const bool configured = [] {
        auto& settings = fnd::Settings::shared();
        settings.setObject(fnd::Value(kTestAppKey), kDropboxAppKey);
        settings.setObject(fnd::Value(kTestAppSecret), kDropboxAppSecret);
        return true;
    }();
    (void)configured;
    return trustedTestAuthority();
}

void linkTestAccount() {
    testAuthority();
    DropboxSession::setSignInPresenter([](const std::string& url) {
        // The sign-in's own state is handed back, since a return with another state links nothing.
        // Without a '?' in the URL, npos + 1 wraps to 0 and the whole URL is searched.
        const auto state = net::formField(std::string_view(url).substr(url.find('?') + 1), "state");
        DropboxSession::sharedSession()->handleOpenURL(std::string("db-") + kTestAppKey +
                                                       "://1/connect?oauth_token=" + kTestToken +
                                                       "&oauth_token_secret=" + kTestTokenSecret + "&uid=42&state=" +
                                                       state.value_or(""));
    });
    auto session = DropboxSession::createSharedSession().first;
    // A session still linked from an earlier test is kept; each fake is started with the same
    // token pair.
    if (!session->isLinked()) session->link();
}

std::unique_ptr<DropboxServiceFake> startDropboxFake() {
    auto fake = std::make_unique<DropboxServiceFake>(testAuthority(), kTestAppKey, kTestAppSecret, kTestToken,
                                                     kTestTokenSecret);
    pointSettingsAt(fake->addressSettings());
    linkTestAccount();
    return fake;
}

std::shared_ptr<DropboxHelper> makeDropboxBackend() {
    Supervisor::sharedSupervisor().setStorageToDropbox();
    auto helper = DropboxHelper::createDropboxHelper();
    helper->waitForAccountLoads();
    return helper;
}

std::string deviceFolderPath() { return "/Tessaly/" + Supervisor::sharedSupervisor().deviceName(); }

} // namespace tessaly::testing
