// The conformance suite on the Google Drive backend and its fake.
#include "GDriveTestAccount.h"
#include "ServiceFakeFixture.h"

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

INSTANTIATE_STORAGE_CONFORMANCE(GoogleDrive, [] { return std::make_unique<GDriveStorageFixture>(); });

} // namespace tessaly::testing
