// The OneDrive fake as tessaly-service-fake serves it: the build's client, a page that asks the person.
#include "fakes/onedrive/OneDriveServiceFake.h"

#include "storage/onedrive/SkyDriveWrapper.h"

namespace tessaly::testing {

ServedFake serveOneDriveFake(const TestCertificateAuthority& authority) {
    auto fake = std::make_shared<OneDriveServiceFake>(authority, kSkyDriveBuildClientId, kSkyDriveBuildClientSecret);
    fake->setAsksConsent(true);
    AddressSettings settings{{kSkyDriveApiHostKey, fake->api().origin()},
                             {kSkyDriveSignInHostKey, fake->api().origin()}};
    return {std::move(fake), std::move(settings)};
}

} // namespace tessaly::testing
