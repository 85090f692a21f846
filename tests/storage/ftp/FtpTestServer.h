#pragma once
// An FTP server of a test's own on 127.0.0.1 and a free port, serving a fresh folder to one user: pyftpdlib, or the
// ProFTPD daemon as a standalone server with its own configuration in the test's folder. It stops with the object
// (or by itself when the test process ends); kill() stops it at once, with every session it serves, as a crashed
// server would.
#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

namespace tessaly::testing {

enum class FtpDaemon { Pyftpdlib, ProFTPD };

struct FtpTestServerOptions {
    FtpDaemon daemon = FtpDaemon::Pyftpdlib;
    // Explicit TLS with a certificate of the test CA (see makeTestCertificates()).
    bool tls = false;
    // Listings carry extra entries with hostile names (pyftpdlib only).
    bool hostile = false;
    // A missing folder is answered with vsftpd's bare "550 Failed to change directory." (pyftpdlib only)
    bool bareCwdFailure = false;
    // TLS with a self-signed certificate that the test CA did not sign.
    bool untrustedCertificate = false;
    // The user may not delete files or folders.
    bool noDelete = false;
    // Uploads are slowed to about this many bytes a second (0: as fast as the loopback goes).
    int64_t uploadBytesPerSecond = 0;
    // Each stored file is cut to half once the upload is answered as complete (pyftpdlib only).
    bool shortUploads = false;
    // Listings never send their data (pyftpdlib only); stalledMarker() appears when the first one starts.
    bool stallListings = false;
    // Listings stall as with stallListings, but only after stallListings(true) (pyftpdlib only).
    bool switchableListingStall = false;
    // Uploads are answered and never read (pyftpdlib only); stalledMarker() appears when the first one starts.
    bool stallUploads = false;
    // The user's storage allocation in bytes (0: none): a file that would pass it is answered 552 once sent and not
    // kept, and a store asked for with the allocation used up is refused with 452 (pyftpdlib only).
    int64_t storageLimitBytes = 0;
    // pyftpdlib as it is packaged, without the test server's mends of its faults.
    bool packaged = false;
    // Every refusal keeps its code in other words (pyftpdlib only).
    bool reworded = false;
    // The served folder is a disk of its own of this many bytes (0: the test's disk), which the uploads fill as a
    // real disk fills (ProFTPD only, without TLS). The disk is the daemon's alone: the test does not see into it.
    int64_t diskBytes = 0;
};

class FtpTestServer {
public:
    static constexpr char kUser[] = "backup";
    static constexpr char kPassword[] = "s3cret-Pa55";

    explicit FtpTestServer(FtpTestServerOptions options = {});
    // A new server on the folder of an earlier one (as a restarted server).
    FtpTestServer(FtpTestServerOptions options, const std::string& folder);
    ~FtpTestServer();
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    int port() const { return port_; }
    // The folder the user sees as "/".
    const std::string& root() const { return root_; }
    // The test CA that signed the server's certificate (TLS servers).
    const std::string& caFile() const { return caFile_; }
    void kill();
    const std::string& folder() const { return folder_; }
    // The file a server with stallListings makes when a listing has begun to stall.
    std::string stalledMarker() const { return folder_ + "/port.stalled"; }
    // pyftpdlib: from now on every request (a transfer, a listing, a size, a folder or file command) is answered with
    // `reply` ("552 Exceeded storage allocation."), as a server in that state answers; an empty reply ends it.
    void answerRequestsWith(const std::string& reply);
    // pyftpdlib: the requests of those kinds the server has received so far; -1 for a server that cannot count.
    int64_t requestCount() const;
    // With switchableListingStall: listings from now on stall (true) or are answered again (false); the marker is
    // removed, and made again by the next stalled listing.
    void stallListings(bool stalled);

    // Makes a CA and a certificate for 127.0.0.1 signed by it into `folder`: "ca.pem" and "server.pem" (key and
    // certificate). Also an untrusted self-signed one as "untrusted.pem".
    static void makeTestCertificates(const std::string& folder);
    // The folder of the certificates every TLS server of the test process uses (made on first use).
    static std::string sharedCertificateFolder();

private:
    void start(const FtpTestServerOptions& options);
    void startPyftpdlib(const FtpTestServerOptions& options);
    void startProftpd(const FtpTestServerOptions& options);
    std::string stallSwitch() const { return folder_ + "/stall-listings"; }
    std::string faultSwitch() const { return folder_ + "/answer-requests"; }
    std::string requestLog() const { return folder_ + "/requests.log"; }

    bool ownsFolder_ = true;
    std::string folder_;
    std::string root_;
    std::string certificates_;
    std::string caFile_;
    pid_t pid_ = -1;
    int port_ = 0;
    // The server counts its requests and takes injected replies (pyftpdlib).
    bool counts_ = false;
};

// A new folder below the temporary folder.
std::string makeTestFolder(const std::string& prefix);

} // namespace tessaly::testing
