#pragma once
// The test CA of a test binary, made once and trusted through the setting the network layer reads.
#include "fakes/FakeHttpsServer.h"
#include "fakes/TestCertificateAuthority.h"

namespace tessaly::testing {

const TestCertificateAuthority& trustedTestAuthority();

// Points the program's service addresses at a fake: each setting holds the fake's origin.
void pointSettingsAt(const AddressSettings& addresses);

} // namespace tessaly::testing
