#pragma once
// The Box account of the tests: the client identifier and secret in the settings, a fake whose sign-in page the
// sign-in hook answers at once with an authorisation code, and a backend created on it as the program starts one
// with a stored refresh token (its access token expired, so the first request refreshes and rotates).
#include "fakes/box/BoxServiceFake.h"
#include "storage/box/BoxHelper.h"

#include <memory>
#include <string>

namespace tessaly::testing {

inline constexpr char kBoxTestClientId[] = "abcdefghijklmnopqrstuvwxyz012345";
inline constexpr char kBoxTestClientSecret[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

std::unique_ptr<BoxServiceFake> startBoxFake();
// Signs in through the hook (the session then holds the fake's tokens) and stores the refresh token.
void signInToBoxFake(BoxServiceFake& fake);
std::shared_ptr<BoxHelper> makeBoxBackend(BoxServiceFake& fake);
// Waits for the background work (folder set-up, account reads) of every backend made since the last call, so that
// it ends while its fake still answers instead of repeating against one that is gone.
void settleBoxBackends();
std::string boxDeviceFolderPath();

} // namespace tessaly::testing
