// The conformance suite on the Dropbox backend and its fake.
#include "DropboxTestAccount.h"
#include "ServiceFakeFixture.h"

namespace tessaly::testing {

INSTANTIATE_STORAGE_CONFORMANCE(Dropbox, [] {
    return std::make_unique<ServiceFakeFixture<DropboxServiceFake>>(
        [] { return startDropboxFake(); }, [](DropboxServiceFake&) { return makeDropboxBackend(); },
        ServiceFakeLayout{deviceFolderPath, "/Tessaly", "", DropboxHelper::kUploadLimitMiB});
});

} // namespace tessaly::testing
