// The conformance suite on the Google Drive backend and its fake.
#include "GDriveTestAccount.h"
#include "ServiceFakeFixture.h"
#include "WebFaultCauses.h"

namespace tessaly::testing {

namespace {

class GDriveStorageFixture : public ServiceFakeFixture<GoogleDriveServiceFake> {
public:
    GDriveStorageFixture()
        : ServiceFakeFixture([] { return startGDriveFake(); },
                             [](GoogleDriveServiceFake&) { return makeGDriveBackend(); },
                             ServiceFakeLayout{gdriveDeviceFolderPath, "Tessaly", "", GDriveHelper::kUploadLimitMiB}) {}
    // The structure loads the backends started must end while the fake still answers.
    ~GDriveStorageFixture() override { settleGDriveBackends(); }
};

} // namespace

std::unique_ptr<StorageBackendFixture> makeGDriveFixture() { return std::make_unique<GDriveStorageFixture>(); }

INSTANTIATE_STORAGE_CONFORMANCE(GoogleDrive, makeGDriveFixture);

TEST(GDriveFaultCauseTest, EachFaultOfTheServiceAnswersItsCause) { expectEachFaultAnswersItsCause(makeGDriveFixture); }

TEST(GDriveFaultCauseTest, ACancelDuringAStallAnswersWithinTwoSeconds) {
    expectACancelDuringAStallAnswersWithinTwoSeconds(makeGDriveFixture);
}

} // namespace tessaly::testing
