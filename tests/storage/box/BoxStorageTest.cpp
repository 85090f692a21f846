// The conformance suite on the Box backend and its fake.
#include "BoxTestAccount.h"
#include "ServiceFakeFixture.h"
#include "WebFaultCauses.h"

namespace tessaly::testing {

namespace {

std::unique_ptr<StorageBackendFixture> makeBoxFixture() {
    return std::make_unique<ServiceFakeFixture<BoxServiceFake>>(
        [] { return startBoxFake(); }, [](BoxServiceFake& fake) { return makeBoxBackend(fake); },
        ServiceFakeLayout{boxDeviceFolderPath, "Tessaly", "", BoxHelper::kUploadLimitMiB,
                          "Box's client repeats no request yet, and a refused one sends it back to look for its "
                          "folders once more for each later call"});
}

} // namespace

INSTANTIATE_STORAGE_CONFORMANCE(Box, makeBoxFixture);

TEST(BoxFaultCauseTest, EachFaultOfTheServiceAnswersItsCause) { expectEachFaultAnswersItsCause(makeBoxFixture); }

TEST(BoxFaultCauseTest, ACancelDuringAStallAnswersWithinTwoSeconds) {
    expectACancelDuringAStallAnswersWithinTwoSeconds(makeBoxFixture);
}

} // namespace tessaly::testing
