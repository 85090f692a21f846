#pragma once
// The SugarSync account of the tests: the access keys and the API base in the settings, the fake, the request
// templates of the source tree, and a backend created as the program creates one with a stored login.
#include "fakes/sugarsync/SugarSyncServiceFake.h"
#include "storage/sugarsync/SugarSyncHelper.h"

#include <memory>
#include <string>

namespace tessaly::testing {

inline constexpr char kSugarSyncTestLogin[] = "tester@example.com";
inline constexpr char kSugarSyncTestPassword[] = "  pass word  ";
inline constexpr char kSugarSyncTestAccessKey[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0";
inline constexpr char kSugarSyncTestPrivateKey[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";

// A fake for that login and password (others may be given), with the settings pointing at it and nothing stored.
std::unique_ptr<SugarSyncServiceFake> startSugarSyncFake(const std::string& login = kSugarSyncTestLogin,
                                                          const std::string& password = kSugarSyncTestPassword);
// Stores the login and password as a successful login would.
void storeSugarSyncLogin(const std::string& login, const std::string& password);
// The shared backend, created with the stored login and logged in.
std::shared_ptr<SugarSyncHelper> makeSugarSyncBackend();
std::string sugarSyncDeviceFolderPath();

} // namespace tessaly::testing
