// The conformance suite on the Dropbox backend and its fake.
#include "DropboxTestAccount.h"
#include "ServiceFakeFixture.h"
#include "WebFaultCauses.h"

namespace tessaly::testing {

namespace {

// No subclass with a settling destructor here: makeDropboxBackend() waits for the account loads
// itself. It takes no fake either, because startDropboxFake() has already pointed the settings at
// the fake and linked the shared session, so the fake has to be started first.
std::unique_ptr<StorageBackendFixture> makeDropboxFixture() {
    return std::make_unique<ServiceFakeFixture<DropboxServiceFake>>(
        [] { return startDropboxFake(); }, [](DropboxServiceFake&) { return makeDropboxBackend(); },
        ServiceFakeLayout{deviceFolderPath, "/Tessaly", "", DropboxHelper::kUploadLimitMiB});
}

} // namespace

INSTANTIATE_STORAGE_CONFORMANCE(Dropbox, makeDropboxFixture);

TEST(DropboxFaultCauseTest, EachFaultOfTheServiceAnswersItsCause) { expectEachFaultAnswersItsCause(makeDropboxFixture); }

TEST(DropboxFaultCauseTest, ACancelDuringAStallAnswersWithinTwoSeconds) {
    expectACancelDuringAStallAnswersWithinTwoSeconds(makeDropboxFixture);
}

} // namespace tessaly::testing
