#pragma once
// The OneDrive account of the tests: the client identifier and secret and the hosts in the settings (the hosts are
// the fake's), the web view loading through the network layer, a screen for the sign-in overlay, and a backend
// signed in through the fake's pages in that web view, as a user signs in from the settings.
#include "fakes/onedrive/OneDriveServiceFake.h"
#include "storage/onedrive/SkyDriveHelper.h"

#include <functional>
#include <memory>
#include <string>

namespace tessaly::testing {

inline constexpr char kOneDriveTestClientId[] = "0000000048ABCDEF";
inline constexpr char kOneDriveTestClientSecret[] = "abcdefghijklmnopqrstuvwxyz012345";

// A new fake, the settings pointed at it, no tokens stored.
std::unique_ptr<OneDriveServiceFake> startOneDriveFake();
// Runs `act`, then the main queue until a login notification came; whether it was the success.
std::optional<bool> signInBy(SkyDriveHelper& helper, const std::function<void()>& act, double realSeconds = 20);
// Sends connect() and runs the main queue until a login notification came; whether it was the success.
std::optional<bool> signInThroughWebView(SkyDriveHelper& helper, double realSeconds = 20);
// A new backend, signed in through the web view when asked and no token is stored.
std::shared_ptr<SkyDriveHelper> makeSkyDriveBackend(bool signIn = true);
std::string onedriveDeviceFolderPath();

} // namespace tessaly::testing
