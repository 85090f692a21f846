// The conformance suite on the SugarSync backend and its fake.
#include "SugarSyncTestAccount.h"
#include "ServiceFakeFixture.h"

namespace tessaly::testing {

INSTANTIATE_STORAGE_CONFORMANCE(SugarSync, [] {
    return std::make_unique<ServiceFakeFixture<SugarSyncServiceFake>>(
        [] { return startSugarSyncFake(); }, [](SugarSyncServiceFake&) { return makeSugarSyncBackend(); },
        ServiceFakeLayout{sugarSyncDeviceFolderPath, "Tessaly", "", SugarSyncHelper::kUploadLimitMiB});
});

} // namespace tessaly::testing
