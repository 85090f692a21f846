#pragma once
// The ownCloud account of the tests: a server stored as the server screen stores one (address, user name and root
// in the settings, the password in the keychain), and a backend created on it as the program creates one.
#include "WebDavTestServer.h"

#include "storage/owncloud/OwnCloudHelper.h"

#include <memory>
#include <string>

namespace tessaly::testing {

inline constexpr char kOwnCloudTestRoot[] = "/owncloud/remote.php/webdav/Tessaly";

void storeOwnCloudServer(const std::string& host, const std::string& login, const std::string& password,
                         const std::string& root = kOwnCloudTestRoot);
// The shared backend on that server, connected (or failed to).
std::shared_ptr<OwnCloudHelper> makeOwnCloudBackend(const WebDavTestServer& server,
                                                    const std::string& password = WebDavTestServer::kPassword);
// This device's folder below the server's document root.
std::string ownCloudDeviceFolder(const WebDavTestServer& server);

} // namespace tessaly::testing
