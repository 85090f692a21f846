/*
 * Puts an ownCloud account where the program keeps one and builds the backend from it. The
 * server's address, login and root go to the preferences and the password to the keychain; only
 * then is ownCloud chosen and the helper created, which gets no arguments and so depends on what
 * was stored.
 */
#include "OwnCloudTestAccount.h"

#include "core/Supervisor.h"
#include "fnd/settings/Keychain.h"
#include "storage/DeviceFolderName.h"

namespace tessaly::testing {

void storeOwnCloudServer(const std::string& host, const std::string& login, const std::string& password,
                         const std::string& root) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    supervisor.lowLevelStorePreferencesData(fnd::Value(host), kOwnCloudHostKey);
    supervisor.lowLevelStorePreferencesData(fnd::Value(login), kOwnCloudLoginKey);
    supervisor.lowLevelStorePreferencesData(fnd::Value(root), kOwnCloudRootDirectoryKey);
    fnd::Keychain::shared().write(kOwnCloudPasswordItem, fnd::Value(password));
}

std::shared_ptr<OwnCloudHelper> makeOwnCloudBackend(const WebDavTestServer& server, const std::string& password) {
    storeOwnCloudServer(server.origin(), WebDavTestServer::kUser, password);
    Supervisor::sharedSupervisor().setStorageToOwnCloud();
    auto helper = OwnCloudHelper::createOwnCloudHelper();
    // Returns once the attempt is over, whether or not it succeeded; callers check the connection
    // themselves.
    helper->client()->waitForConnection();
    return helper;
}

std::string ownCloudDeviceFolder(const WebDavTestServer& server) {
    return server.documentRoot() + "/Tessaly/" + deviceFolderName(Supervisor::sharedSupervisor().deviceName());
}

} // namespace tessaly::testing
