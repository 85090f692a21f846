// The SugarSync fake as tessaly-service-fake serves it: the build's access keys and the served account.
#include "fakes/sugarsync/SugarSyncServiceFake.h"

#include "storage/sugarsync/SugarSyncConfiguration.h"

namespace tessaly::testing {

ServedFake serveSugarSyncFake(const TestCertificateAuthority& authority) {
    auto fake = std::make_shared<SugarSyncServiceFake>(authority, SugarSyncServiceFake::kServedLogin,
                                                       SugarSyncServiceFake::kServedPassword, kSugarSyncBuildAccessKey,
                                                       kSugarSyncBuildPrivateAccessKey);
    AddressSettings settings{{kSugarSyncApiBaseKey, fake->origin()}};
    return {std::move(fake), std::move(settings)};
}

} // namespace tessaly::testing
