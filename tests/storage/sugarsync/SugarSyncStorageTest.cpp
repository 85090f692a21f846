// The conformance suite on the SugarSync backend and its fake.
#include "SugarSyncTestAccount.h"
#include "ServiceFakeFixture.h"
#include "WebFaultCauses.h"

namespace tessaly::testing {

namespace {

std::unique_ptr<StorageBackendFixture> makeSugarSyncFixture() {
    // The second callback ignores the fake it is given: the backend finds it through the API base
    // that startSugarSyncFake put in the shared settings, so the fake has to be started first. The
    // folder path is passed as a function, not as a finished string.
    return std::make_unique<ServiceFakeFixture<SugarSyncServiceFake>>(
        [] { return startSugarSyncFake(); }, [](SugarSyncServiceFake&) { return makeSugarSyncBackend(); },
        ServiceFakeLayout{sugarSyncDeviceFolderPath, "Tessaly", "", SugarSyncHelper::kUploadLimitMiB});
}

} // namespace

INSTANTIATE_STORAGE_CONFORMANCE(SugarSync, makeSugarSyncFixture);

TEST(SugarSyncFaultCauseTest, EachFaultOfTheServiceAnswersItsCause) { expectEachFaultAnswersItsCause(makeSugarSyncFixture); }

TEST(SugarSyncFaultCauseTest, ACancelDuringAStallAnswersWithinTwoSeconds) {
    expectACancelDuringAStallAnswersWithinTwoSeconds(makeSugarSyncFixture);
}

} // namespace tessaly::testing
