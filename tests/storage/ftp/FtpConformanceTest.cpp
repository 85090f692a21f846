// The FTP backend in the storage conformance suite, on pyftpdlib (passive, active, and over TLS, the test server's
// mends of its faults on; as it is packaged, passive and active; and with every refusal in other words) and on the
// ProFTPD daemon (passive, active, and over TLS).
#include "FtpTestSupport.h"

namespace tessaly::testing {

INSTANTIATE_STORAGE_CONFORMANCE(FtpPassive, [] { return std::make_unique<FtpStorageFixture>(); });
INSTANTIATE_STORAGE_CONFORMANCE(FtpActive, [] { return std::make_unique<FtpStorageFixture>(FtpTestServerOptions{}, false); });
INSTANTIATE_STORAGE_CONFORMANCE(FtpOverTls,
                                [] { return std::make_unique<FtpStorageFixture>(FtpTestServerOptions{.tls = true}); });
INSTANTIATE_STORAGE_CONFORMANCE(PackagedPyftpdlib,
                                [] { return std::make_unique<FtpStorageFixture>(FtpTestServerOptions{.packaged = true}); });
INSTANTIATE_STORAGE_CONFORMANCE(PackagedPyftpdlibActive, [] {
    return std::make_unique<FtpStorageFixture>(FtpTestServerOptions{.packaged = true}, false);
});
INSTANTIATE_STORAGE_CONFORMANCE(FtpReworded,
                                [] { return std::make_unique<FtpStorageFixture>(FtpTestServerOptions{.reworded = true}); });
INSTANTIATE_STORAGE_CONFORMANCE(Proftpd, [] {
    return std::make_unique<FtpStorageFixture>(FtpTestServerOptions{.daemon = FtpDaemon::ProFTPD});
});
INSTANTIATE_STORAGE_CONFORMANCE(ProftpdActive, [] {
    return std::make_unique<FtpStorageFixture>(FtpTestServerOptions{.daemon = FtpDaemon::ProFTPD}, false);
});
INSTANTIATE_STORAGE_CONFORMANCE(ProftpdOverTls, [] {
    return std::make_unique<FtpStorageFixture>(FtpTestServerOptions{.daemon = FtpDaemon::ProFTPD, .tls = true});
});

} // namespace tessaly::testing
