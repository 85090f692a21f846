#include "fakes/TrustedTestAuthority.h"

#include "fnd/settings/Settings.h"
#include "net/TlsTrust.h"

namespace tessaly::testing {

const TestCertificateAuthority& trustedTestAuthority() {
    // Never destroyed: servers of the binary may still use its files while it ends.
    static const TestCertificateAuthority* authority = [] {
        auto* made = new TestCertificateAuthority;
        fnd::Settings::shared().setObject(fnd::Value(made->caFile()), net::kTrustedCertificateAuthorityFileKey);
        return made;
    }();
    return *authority;
}

void pointSettingsAt(const AddressSettings& addresses) {
    for (const auto& [key, origin] : addresses) fnd::Settings::shared().setObject(fnd::Value(origin), key);
}

} // namespace tessaly::testing
