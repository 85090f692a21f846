#pragma once
// The test CA of a test binary, made once and trusted through the setting the network layer reads.
#include "fakes/TestCertificateAuthority.h"

namespace tessaly::testing {

const TestCertificateAuthority& trustedTestAuthority();

} // namespace tessaly::testing
