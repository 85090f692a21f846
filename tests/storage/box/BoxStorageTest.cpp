// The conformance suite on the Box backend and its fake.
#include "BoxTestAccount.h"
#include "ServiceFakeFixture.h"

namespace tessaly::testing {

INSTANTIATE_STORAGE_CONFORMANCE(Box, [] {
    return std::make_unique<ServiceFakeFixture<BoxServiceFake>>(
        [] { return startBoxFake(); }, [](BoxServiceFake& fake) { return makeBoxBackend(fake); },
        ServiceFakeLayout{boxDeviceFolderPath, "Tessaly", "", BoxHelper::kUploadLimitMiB});
});

} // namespace tessaly::testing
