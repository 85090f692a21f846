#pragma once
// The Dropbox account of the tests: the application key and secret in the settings, the fake that knows the
// account's token, the test CA trusted through its setting, and a backend created on it with the account linked
// through the sign-in hook.
#include "fakes/dropbox/DropboxServiceFake.h"
#include "storage/dropbox/DropboxHelper.h"

#include <memory>
#include <string>

namespace tessaly::testing {

inline constexpr char kTestAppKey[] = "tessalyappkey00";
inline constexpr char kTestAppSecret[] = "tessalysecret00";
inline constexpr char kTestToken[] = "accesstoken123456";
inline constexpr char kTestTokenSecret[] = "tokensecret98765";

// The test CA (trusted through its setting), with the application key and secret in the settings.
const TestCertificateAuthority& testAuthority();

// A new fake, the endpoints pointed at it, the account linked.
std::unique_ptr<DropboxServiceFake> startDropboxFake();
// Links the shared session through the sign-in hook (which answers with the test token at once).
void linkTestAccount();
// A new backend on the fake, Dropbox as the current storage; waits until its account load is done.
std::shared_ptr<DropboxHelper> makeDropboxBackend();

// This device's folder on the fake.
std::string deviceFolderPath();

} // namespace tessaly::testing
