// The conformance suite on the OneDrive backend and its fake. Files lie on the service under their names and ".pdf".
#include "OneDriveTestAccount.h"
#include "ServiceFakeFixture.h"

namespace tessaly::testing {

INSTANTIATE_STORAGE_CONFORMANCE(OneDrive, [] {
    return std::make_unique<ServiceFakeFixture<OneDriveServiceFake>>(
        [] { return startOneDriveFake(); }, [](OneDriveServiceFake&) { return makeSkyDriveBackend(); },
        ServiceFakeLayout{onedriveDeviceFolderPath, "Tessaly", kSkyDriveUploadSuffix, SkyDriveHelper::kUploadLimitMiB});
});

} // namespace tessaly::testing
