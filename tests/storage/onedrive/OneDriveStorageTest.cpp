// The conformance suite on the OneDrive backend and its fake. Files lie on the service under their names and ".pdf".
#include "OneDriveTestAccount.h"
#include "ServiceFakeFixture.h"
#include "WebFaultCauses.h"

namespace tessaly::testing {

namespace {

std::unique_ptr<StorageBackendFixture> makeOneDriveFixture() {
    return std::make_unique<ServiceFakeFixture<OneDriveServiceFake>>(
        [] { return startOneDriveFake(); }, [](OneDriveServiceFake&) { return makeSkyDriveBackend(); },
        ServiceFakeLayout{onedriveDeviceFolderPath, "Tessaly", kSkyDriveUploadSuffix, SkyDriveHelper::kUploadLimitMiB});
}

} // namespace

INSTANTIATE_STORAGE_CONFORMANCE(OneDrive, makeOneDriveFixture);

TEST(OneDriveFaultCauseTest, EachFaultOfTheServiceAnswersItsCause) { expectEachFaultAnswersItsCause(makeOneDriveFixture); }

TEST(OneDriveFaultCauseTest, ACancelDuringAStallAnswersWithinTwoSeconds) {
    expectACancelDuringAStallAnswersWithinTwoSeconds(makeOneDriveFixture);
}

} // namespace tessaly::testing
