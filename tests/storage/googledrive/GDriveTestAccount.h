#pragma once
// The Google Drive account of the tests: the client identifier and secret and the hosts in the settings (the hosts
// are the fake's), a sign-in hook that opens the fake's authorisation page and answers with the URL it returns to,
// and a backend signed in through that page, as a user signs in from the settings.
#include "fakes/googledrive/GoogleDriveServiceFake.h"
#include "storage/googledrive/GDriveHelper.h"

#include <memory>
#include <string>

namespace tessaly::testing {

inline constexpr char kTestClientId[] = "1234567890123-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
inline constexpr char kTestClientSecret[] = "ABCDEFGHIJKLMNOPQRSTUVWX";

// A new fake, the settings pointed at it, no authorisation stored.
std::unique_ptr<GoogleDriveServiceFake> startGDriveFake();
// A new backend; signs in through the fake's page when asked and no authorisation is stored, and waits for its
// structure load.
std::shared_ptr<GDriveHelper> makeGDriveBackend(bool signIn = true);
// Sends connect() and runs the main queue until the sign-in has ended; whether it posted "GDRIVE_CONNECTED".
bool connectThroughSignInPage(GDriveHelper& helper);
std::string gdriveDeviceFolderPath();
// Waits for the structure loads that any backend made here still runs (a cancellation starts one): a load that
// outlived its test would go on against the next test's fake, whose host is in the same settings. Call it while
// the fake still answers.
void settleGDriveBackends();

} // namespace tessaly::testing
