// The Drive fake as tessaly-service-fake serves it: the build's client, a page that asks the person.
#include "fakes/googledrive/GoogleDriveServiceFake.h"

#include "storage/googledrive/GDriveAuthorization.h"

namespace tessaly::testing {

ServedFake serveGoogleDriveFake(const TestCertificateAuthority& authority) {
    auto fake = std::make_shared<GoogleDriveServiceFake>(authority, kGDriveBuildClientId, kGDriveBuildClientSecret,
                                                         kGDriveRedirectUri);
    fake->setAsksConsent(true);
    AddressSettings settings{{kGDriveApiHostKey, fake->origin()}, {kGDriveSignInHostKey, fake->origin()}};
    return {std::move(fake), std::move(settings)};
}

} // namespace tessaly::testing
