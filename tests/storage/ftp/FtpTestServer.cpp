/*
 * Runs an FTP server as a child process for a test, with its working files in one folder and the
 * served files in that folder's root subfolder. Both constructors settle the folder and pass on to
 * start(), which fetches certificates if TLS is wanted and launches the Python script or proftpd;
 * a launcher returns once it knows the port, else it throws. From then on the test steers a Python
 * server through files in the folder: an injected reply, a switch for stalled listings and a
 * request log that is counted by lines. kill() or the destructor ends the process group.
 */
#include "FtpTestServer.h"

#include "storage/ServerProcess.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace tessaly::testing {

namespace {

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kOpenssl[] = "/usr/bin/openssl";
constexpr char kProftpd[] = "/usr/sbin/proftpd";
constexpr char kTimeout[] = "/usr/bin/timeout";
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char kUnshare[] = "/usr/bin/unshare";
// The device's mobile user: a daemon with a disk of its own runs as that user, root in a user namespace of its own,
// where it may mount that disk (the device's root may not).
constexpr uid_t kDiskOwner = 501;
// How long a daemon may outlive a test that forgot it (the device's PID namespace ends it sooner).
constexpr char kDaemonLifetime[] = "600";

// The SHA-512 crypt() hash of a password, for the daemon's user file.
std::string passwordHash(const std::string& password) {
    // The password stands between single quotes in a shell command, so it must hold none itself.
    // The fixed salt gives the same hash on every run.
    const std::string command = std::string(kOpenssl) + " passwd -6 -salt tessalytest '" + password + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("openssl passwd failed");
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    // The exit status is not looked at: a command that prints nothing leaves the hash empty, and
    // that is what throws below.
    pclose(pipe);
    std::string hash = read ? line : "";
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    if (hash.empty()) throw std::runtime_error("openssl passwd failed");
    return hash;
}

void writePrivateFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
    // The daemon refuses user files that others may read.
    chmod(path.c_str(), 0600);
}

} // namespace

std::string makeTestFolder(const std::string& prefix) {
    // mkdtemp() replaces the six X in place, so the pattern must be a writable string and
    // afterwards is the path itself.
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void FtpTestServer::makeTestCertificates(const std::string& folder) {
    const std::string ca = folder + "/ca.pem";
    const std::string caKey = folder + "/ca.key";
    // An existing ca.pem stands for the whole set, so a second call does not replace a CA that
    // clients already trust.
    if (fs::exists(ca)) return;
    const std::string key = folder + "/server.key";
    const std::string request = folder + "/server.csr";
    const std::string certificate = folder + "/server.crt";
    const std::string extensions = folder + "/server.ext";
    std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    // The order matters: the third step signs the second's request with the CA key from the first.
    // The fourth certificate names the same address but signs itself, so what sets it apart is the
    // missing CA signature.
    const std::vector<std::vector<std::string>> steps = {
        {kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", ca, "-days", "2",
         "-subj", "/CN=Tessaly Test CA"},
        {kOpenssl, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1"},
        {kOpenssl, "x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out",
         certificate, "-days", "2", "-extfile", extensions},
        {kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder + "/untrusted.key", "-out",
         folder + "/untrusted.crt", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
    };
    for (const auto& step : steps) {
        if (runProgram(step) != 0) throw std::runtime_error("openssl failed");
    }
    const auto concatenate = [](const std::string& target, const std::vector<std::string>& parts) {
        std::ofstream out(target);
        for (const auto& part : parts) out << std::ifstream(part).rdbuf();
    };
    // The Python server gets key and certificate as one file; proftpd is given the separate .key
    // and .crt files instead.
    concatenate(folder + "/server.pem", {key, certificate});
    concatenate(folder + "/untrusted.pem", {folder + "/untrusted.key", folder + "/untrusted.crt"});
}

std::string FtpTestServer::sharedCertificateFolder() {
    // Made once per process, even if several threads ask together. If making it throws, the next
    // call tries again with a new folder.
    static const std::string folder = [] {
        std::string made = makeTestFolder("ftp-certificates");
        makeTestCertificates(made);
        return made;
    }();
    return folder;
}

FtpTestServer::FtpTestServer(FtpTestServerOptions options) {
    folder_ = makeTestFolder("ftp-server");
    start(options);
}

// The folder belongs to the earlier server object, which must outlive the use of it here; this
// object's destructor leaves it in place.
FtpTestServer::FtpTestServer(FtpTestServerOptions options, const std::string& folder) : ownsFolder_(false) {
    folder_ = folder;
    start(options);
}

void FtpTestServer::start(const FtpTestServerOptions& options) {
    root_ = folder_ + "/root";
    fs::create_directories(root_);
    // An untrusted certificate turns TLS on even without options.tls. From here a non-empty
    // caFile_ is the sign of TLS for both launchers and for the client settings. It names the test
    // CA in the untrusted case too, so checking that server's certificate against it fails.
    if (options.tls || options.untrustedCertificate) {
        certificates_ = sharedCertificateFolder();
        caFile_ = certificates_ + "/ca.pem";
    }
    if (options.daemon == FtpDaemon::ProFTPD) {
        startProftpd(options);
    } else {
        startPyftpdlib(options);
    }
}

void FtpTestServer::startPyftpdlib(const FtpTestServerOptions& options) {
    const std::string portFile = folder_ + "/port";
    // On a reused folder the earlier server's port file may still be there; the wait below would
    // take it for the new one and read an old port.
    fs::remove(portFile);
    std::vector<std::string> arguments = {kPython,     std::string(TESSALY_SOURCE_DIR) + "/tests/storage/ftp/ftp_test_server.py",
                                          "--root",    root_,
                                          "--user",    kUser,
                                          "--password", kPassword,
                                          "--port-file", portFile};
    if (!caFile_.empty()) {
        const std::string certificate = options.untrustedCertificate ? "/untrusted.pem" : "/server.pem";
        arguments.insert(arguments.end(), {"--certificate", certificates_ + certificate});
    }
    if (options.uploadBytesPerSecond > 0) {
        arguments.insert(arguments.end(), {"--upload-rate", std::to_string(options.uploadBytesPerSecond)});
    }
    if (options.storageLimitBytes > 0) {
        arguments.insert(arguments.end(), {"--storage-limit", std::to_string(options.storageLimitBytes)});
    }
    if (options.noDelete) arguments.push_back("--no-delete");
    if (options.shortUploads) arguments.push_back("--short-uploads");
    if (options.stallListings) arguments.push_back("--stall-listings");
    if (options.switchableListingStall) arguments.insert(arguments.end(), {"--stall-listings-while", stallSwitch()});
    if (options.stallUploads) arguments.push_back("--stall-uploads");
    if (options.packaged) arguments.push_back("--packaged");
    if (options.hostile) arguments.push_back("--hostile");
    if (options.bareCwdFailure) arguments.push_back("--bare-cwd-failure");
    if (options.reworded) arguments.push_back("--reword");
    arguments.insert(arguments.end(), {"--fault-file", faultSwitch(), "--request-log", requestLog()});
    counts_ = true;
    pid_ = spawnServerProcess(arguments, false);
    // Waits up to 5 seconds (200 times 25 ms). Running out of time is no error yet: without a port
    // file port_ stays 0, which the check below catches along with an unreadable number.
    for (int attempt = 0; attempt < 200 && !fs::exists(portFile); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::ifstream(portFile) >> port_;
    if (port_ <= 0) {
        // No destructor runs for a constructor that throws: the server goes here.
        endProcessGroup(pid_, SIGKILL);
        pid_ = -1;
        throw std::runtime_error("the FTP test server did not start");
    }
}

void FtpTestServer::startProftpd(const FtpTestServerOptions& options) {
    if (options.hostile || options.bareCwdFailure || options.shortUploads || options.stallListings ||
        options.switchableListingStall || options.stallUploads || options.packaged || options.reworded) {
        throw std::logic_error("pyftpdlib alone plays hostile servers");
    }
    const bool ownDisk = options.diskBytes > 0;
    if (ownDisk && !caFile_.empty()) throw std::logic_error("a daemon with a disk of its own serves without TLS");
    const std::string daemon = folder_ + "/proftpd";
    fs::create_directories(daemon);
    chmod(daemon.c_str(), 0700);
    // The user is the test's own (root in the device) with the served folder as its virtual root: the device has
    // no right to chroot, and the daemon cannot change to another user there.
    writePrivateFile(daemon + "/passwd", std::string(kUser) + ":" + passwordHash(kPassword) + ":" +
                                             std::to_string(getuid()) + ":" + std::to_string(getgid()) + "::" +
                                             root_ + ":/bin/sh\n");
    writePrivateFile(daemon + "/group", "backup:x:" + std::to_string(getgid()) + ":\n");
    // Another process may take the free port before the daemon binds it, so a failed start is
    // tried again with a new port and a new configuration, up to five times.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
        const int port = freeLoopbackPort();
        std::ofstream config(daemon + "/proftpd.conf", std::ios::trunc);
        // The home folder in the passwd line is root_, so "DefaultRoot ~" makes the served folder
        // the user's "/". RootLogin is needed where the test runs as root, since ProFTPD refuses
        // that user by default.
        config << "ServerName \"Tessaly test\"\n"
               << "ServerType standalone\n"
               << "Port " << port << "\n"
               << "DefaultAddress 127.0.0.1\n"
               << "SocketBindTight on\n"
               << "UseIPv6 off\n"
               << "ModulePath /usr/lib/proftpd\n"
               << "PidFile " << daemon << "/proftpd.pid\n"
               << "ScoreboardFile " << daemon << "/scoreboard\n"
               << "DelayTable " << daemon << "/delay\n"
               << "ServerLog " << daemon << "/server.log\n"
               << "WtmpLog off\n"
               << "UseReverseDNS off\n"
               << "AuthOrder mod_auth_file.c\n"
               << "AuthUserFile " << daemon << "/passwd\n"
               << "AuthGroupFile " << daemon << "/group\n"
               << "RequireValidShell off\n"
               << "RootLogin on\n"
               << "LoadModule mod_vroot.c\n"
               << "VRootEngine on\n"
               << "DefaultRoot ~\n"
               << "AllowOverwrite on\n"
               << "Umask 022\n"
               << "<IfModule mod_cap.c>\nCapabilitiesEngine off\n</IfModule>\n"
               << "<IfModule mod_ctrls.c>\nControlsEngine off\n</IfModule>\n";
        if (options.noDelete) config << "<Limit DELE RMD>\nDenyAll\n</Limit>\n";
        if (options.uploadBytesPerSecond > 0) {
            // TransferRate counts in kilobytes a second: 100000 bytes become 97, and 500 would
            // round down to 0, so 1 is the least.
            config << "TransferRate STOR " << std::max<int64_t>(1, options.uploadBytesPerSecond / 1024) << "\n";
        }
        if (!caFile_.empty()) {
            const std::string certificate = options.untrustedCertificate ? "/untrusted" : "/server";
            config << "LoadModule mod_tls.c\n"
                   << "TLSEngine on\n"
                   << "TLSRequired on\n"
                   << "TLSProtocol TLSv1.2 TLSv1.3\n"
                   << "TLSRSACertificateFile " << certificates_ << certificate << ".crt\n"
                   << "TLSRSACertificateKeyFile " << certificates_ << certificate << ".key\n"
                   << "TLSLog " << daemon << "/tls.log\n";
        }
        // Closed before the daemon starts, as text still in the stream's buffer would be missing
        // from what it reads.
        config.close();
        // The spawned process is timeout with the daemon below it, so stopping the server means
        // signalling the process group.
        std::vector<std::string> command = {kTimeout, "-s", "KILL", kDaemonLifetime};
        if (ownDisk) {
            // The daemon's files become the disk owner's; in its namespace that user is root, the daemon's user.
            for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
                lchown(entry.path().c_str(), kDiskOwner, kDiskOwner);
            }
            // The iterator does not yield the folder itself, and mkdtemp() made it for its owner
            // alone, so the daemon's user could not enter it otherwise.
            lchown(folder_.c_str(), kDiskOwner, kDiskOwner);
            const std::string owner = std::to_string(kDiskOwner);
            // setpriv changes to the disk owner, then unshare makes that user root in new user and
            // mount namespaces. For the shell "$1" is the size and "$2" is root_; after "shift 2"
            // the rest is the proftpd command added below, which exec runs in the shell's place.
            // If the mount fails, "&&" keeps the daemon from starting on the test's own disk.
            command.insert(command.end(),
                           {kSetpriv, "--reuid=" + owner, "--regid=" + owner, "--clear-groups", "--", kUnshare,
                            "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                            "mount -t tmpfs -o size=\"$1\",mode=0755 tmpfs \"$2\" && shift 2 && exec \"$@\"", "sh",
                            std::to_string(options.diskBytes), root_});
        }
        command.insert(command.end(), {kProftpd, "--nodaemon", "--quiet", "--config", daemon + "/proftpd.conf"});
        const pid_t pid = spawnServerProcess(command, false);
        // Ends in one of three ways: the port accepts a connection and the server is kept, the
        // process has exited and is reaped, or 5 seconds pass.
        for (int wait = 0; wait < 200; ++wait) {
            if (acceptsConnections(port)) {
                pid_ = pid;
                port_ = port;
                break;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        // A result of 0 means the process still runs and has to go before the next try. For one
        // reaped above waitpid() gives -1, and its number is not signalled, as it may belong to
        // another process by now.
        if (pid_ <= 0 && waitpid(pid, nullptr, WNOHANG) == 0) endProcessGroup(pid, SIGKILL);
    }
    // The destructor does not run after this throw, so the folder stays and the named log can be
    // read.
    if (port_ <= 0) throw std::runtime_error("ProFTPD did not start (see " + daemon + "/server.log)");
}

void FtpTestServer::kill() {
    endProcessGroup(pid_, SIGKILL);
    // Keeps the destructor from passing on a number that another process may have taken since. The
    // folder stays until then, so a second server can be started on it.
    pid_ = -1;
}

FtpTestServer::~FtpTestServer() {
    endProcessGroup(pid_, SIGTERM);
    std::error_code ec;
    if (ownsFolder_) fs::remove_all(folder_, ec);
}

void FtpTestServer::answerRequestsWith(const std::string& reply) {
    if (!counts_) throw std::logic_error("pyftpdlib alone answers with an injected reply");
    std::error_code ignored;
    if (reply.empty()) {
        fs::remove(faultSwitch(), ignored);
        return;
    }
    // Written whole, then put in place: the server reads it at each request.
    const std::string part = faultSwitch() + ".part";
    std::ofstream(part) << reply << "\n";
    // Both names are in one folder, so the rename swaps the reply in one step: a request finds the
    // old reply or the new one, not a part.
    fs::rename(part, faultSwitch());
}

int64_t FtpTestServer::requestCount() const {
    if (!counts_) return -1;
    // A log that does not exist yet gives 0, which differs from the -1 of a server that keeps
    // none.
    std::ifstream log(requestLog());
    int64_t lines = 0;
    for (std::string line; std::getline(log, line);) ++lines;
    return lines;
}

void FtpTestServer::stallListings(bool stalled) {
    std::error_code ignored;
    // The marker goes before the switch is set. In the other order a listing that stalled at once
    // could have its new marker removed, and a test waiting for it would not see it.
    fs::remove(stalledMarker(), ignored);
    if (stalled) std::ofstream(stallSwitch()).put('1');
    else fs::remove(stallSwitch(), ignored);
}

} // namespace tessaly::testing
