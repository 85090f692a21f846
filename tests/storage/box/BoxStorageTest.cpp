// The conformance suite on the Box backend and its fake.
#include "BoxTestAccount.h"
#include "ServiceFakeFixture.h"
#include "WebFaultCauses.h"

namespace tessaly::testing {

namespace {

class BoxStorageFixture : public ServiceFakeFixture<BoxServiceFake> {
public:
    // The device folder goes in as a function, so the device name is read when the fixture asks
    // for it. Box paths start without a slash, as in "Tessaly/" plus the device name.
    BoxStorageFixture()
        : ServiceFakeFixture([] { return startBoxFake(); }, [](BoxServiceFake& fake) { return makeBoxBackend(fake); },
                             ServiceFakeLayout{boxDeviceFolderPath, "Tessaly", "", BoxHelper::kUploadLimitMiB}) {}
    // This body runs before the base class part is destroyed, so folder set-up and account reads
    // still in flight end first.
    ~BoxStorageFixture() override { settleBoxBackends(); }
};

std::unique_ptr<StorageBackendFixture> makeBoxFixture() { return std::make_unique<BoxStorageFixture>(); }

} // namespace

INSTANTIATE_STORAGE_CONFORMANCE(Box, makeBoxFixture);

TEST(BoxFaultCauseTest, EachFaultOfTheServiceAnswersItsCause) { expectEachFaultAnswersItsCause(makeBoxFixture); }

TEST(BoxFaultCauseTest, ACancelDuringAStallAnswersWithinTwoSeconds) {
    expectACancelDuringAStallAnswersWithinTwoSeconds(makeBoxFixture);
}

} // namespace tessaly::testing
