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

} // namespace tessaly::testing
