// The FTP backend in the storage conformance suite, on pyftpdlib: passive, active, and over TLS.
#include "FtpTestSupport.h"

namespace tessaly::testing {

INSTANTIATE_STORAGE_CONFORMANCE(FtpPassive, [] { return std::make_unique<FtpStorageFixture>(); });
INSTANTIATE_STORAGE_CONFORMANCE(FtpActive, [] { return std::make_unique<FtpStorageFixture>(FtpTestServerOptions{}, false); });
// Disabled: pyftpdlib resets the TLS data connection after PASV (control TLS works); to be settled against the
// daemon's TLS.
INSTANTIATE_STORAGE_CONFORMANCE(DISABLED_FtpOverTls,
                                [] { return std::make_unique<FtpStorageFixture>(FtpTestServerOptions{.tls = true}); });

} // namespace tessaly::testing
