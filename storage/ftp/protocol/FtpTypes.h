#pragma once
// The plain records of an FTP session: how to reach and log in to a server, one entry of a listed folder, and the
// counters of a running transfer.
#include <cstdint>
#include <string>

namespace ftp {

struct SessionSettings {
    std::string host;
    int port = 21;
    std::string user;
    std::string password;
    // Data connections opened by the client (PASV/EPSV); otherwise the server connects back (PORT/EPRT).
    bool passive = true;
    // Explicit TLS: AUTH TLS, then PROT P for every data connection; the certificate and host name are verified.
    // Passive mode only (a session in active mode with TLS refuses every request).
    bool useTLS = false;
    // Certificate authorities trusted in place of the system's; empty for the system's.
    std::string trustedCAFile;
    double connectTimeoutSeconds = 15;
    // A request gives up when no byte has moved for this long: a transfer or listing whose data connection stalls,
    // a server that does not connect back in active mode, a reply that does not come.
    double stallTimeoutSeconds = 60;
};

struct ListEntry {
    std::string name;
    bool isDirectory = false;
    bool isSymlink = false;
    // Bytes as listed; -1 when the listing does not tell.
    int64_t size = -1;
};

struct TransferCounters {
    bool upload = false;
    int64_t bytes = 0;
    // The whole transfer's size; -1 when unknown.
    int64_t total = -1;
    double bytesPerSecond = 0;
};

} // namespace ftp
