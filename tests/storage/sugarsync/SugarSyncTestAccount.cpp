/*
 * Points the shared settings at a fake service, then creates a backend against it. The two steps
 * meet only in shared state, the settings and the keychain, so startSugarSyncFake has to run
 * before makeSugarSyncBackend. The caller owns the returned fake and must keep it while the
 * backend talks to it.
 */
#include "SugarSyncTestAccount.h"

#include "core/Supervisor.h"
#include "fakes/TrustedTestAuthority.h"
#include "fnd/settings/Keychain.h"
#include "fnd/settings/Settings.h"

namespace tessaly::testing {

std::unique_ptr<SugarSyncServiceFake> startSugarSyncFake(const std::string& login, const std::string& password) {
    auto fake = std::make_unique<SugarSyncServiceFake>(trustedTestAuthority(), login, password,
                                                       kSugarSyncTestAccessKey, kSugarSyncTestPrivateKey);
    auto& settings = fnd::Settings::shared();
    settings.setObject(fnd::Value(kSugarSyncTestAccessKey), kSugarSyncAccessKeyKey);
    settings.setObject(fnd::Value(kSugarSyncTestPrivateKey), kSugarSyncPrivateAccessKeyKey);
    // The address comes from the fake itself, so the fake is built before this setting.
    settings.setObject(fnd::Value(fake->origin()), kSugarSyncApiBaseKey);
    SugarSyncXml::setTemplateFolderForTesting(std::string(TESSALY_SOURCE_DIR) + "/resources/templates");
    SugarSyncWrapper::unlink();
    return fake;
}

void storeSugarSyncLogin(const std::string& login, const std::string& password) {
    auto& keychain = fnd::Keychain::shared();
    keychain.write(kSugarSyncLoginItem, fnd::Value(login));
    keychain.write(kSugarSyncPasswordItem, fnd::Value(password));
}

std::shared_ptr<SugarSyncHelper> makeSugarSyncBackend() {
    // Stores the default login whatever the fake was started with, so a fake given another login
    // or password does not match this backend.
    storeSugarSyncLogin(kSugarSyncTestLogin, kSugarSyncTestPassword);
    Supervisor::sharedSupervisor().setStorageToSugarSync();
    auto helper = SugarSyncHelper::createSugarSyncHelper();
    helper->client()->waitForLogin();
    return helper;
}

std::string sugarSyncDeviceFolderPath() { return std::string("Tessaly/") + Supervisor::sharedSupervisor().deviceName(); }

} // namespace tessaly::testing
