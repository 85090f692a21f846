/*
 * Runs a real Apache or nginx as a child process for one test and lets the test disturb it. The
 * constructor prepares a temporary folder, users file, certificate and port, writes the
 * configuration, starts the server and waits until it accepts connections. Refusals are switched
 * by small files that Apache's rewrite rules look for at each request, so no restart is needed.
 * The request counts are read back from the log that Apache writes into the same folder.
 */
#include "WebDavTestServer.h"

#include "fakes/TrustedTestAuthority.h"
#include "storage/ServerProcess.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace tessaly::testing {

namespace {

constexpr char kApache[] = "/usr/sbin/apache2";
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char kHtpasswd[] = "/usr/bin/htpasswd";
constexpr char kOpenssl[] = "/usr/bin/openssl";
constexpr char kModules[] = "/usr/lib/apache2/modules";
constexpr char kNginx[] = "/usr/sbin/nginx";
constexpr char kNginxDavExt[] = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so";

} // namespace

WebDavTestServer::WebDavTestServer(WebDavTestServerOptions options) : tls_(options.tls), kind_(options.kind) {
    std::string pattern = (fs::temp_directory_path() / "webdav-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so afterwards pattern holds the path of
    // the folder it made.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    documentRoot_ = folder_ + "/www";
    fs::create_directories(documentRoot_);
    // The c in -bc creates the users file and b takes the password from the command line.
    // setPassword() leaves out c, so it changes the entry in the existing file.
    if (runProgram({kHtpasswd, "-bc", folder_ + "/users", kUser, kPassword}) != 0) {
        throw std::runtime_error("htpasswd failed");
    }
    std::string certificate = trustedTestAuthority().serverCertificateFile();
    std::string key = trustedTestAuthority().serverKeyFile();
    if (options.untrustedCertificate) {
        certificate = folder_ + "/untrusted.crt";
        key = folder_ + "/untrusted.key";
        if (runProgram({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                        certificate, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1"}) != 0) {
            throw std::runtime_error("openssl failed");
        }
    }
    // The port must be known before the command is built, because apacheCommand() and
    // nginxCommand() write it into the configuration.
    port_ = freeLoopbackPort();
    if (port_ <= 0) throw std::runtime_error("no free port");
    pid_ = spawnServerProcess(options.kind == WebDavServerKind::Apache ? apacheCommand(certificate, key)
                                                                       : nginxCommand(certificate, key),
                              true);
    // Up to 200 pauses of 25 ms, about 5 s, plus the time the connection attempts take. A server
    // that is up at once costs no pause.
    for (int attempt = 0; attempt < 200 && !acceptsConnections(port_); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!acceptsConnections(port_)) {
        // No destructor runs for a constructor that throws: the server goes here (its folder stays to be read).
        kill();
        throw std::runtime_error("the WebDAV server did not start; see " + folder_ + "/error.log");
    }
}

// Writes httpd.conf and returns the command that serves it. The stream closes when the function
// returns, so the file is complete before the constructor starts the process. The folder, document
// root and port must be set by then.
std::vector<std::string> WebDavTestServer::apacheCommand(const std::string& certificate, const std::string& key) const {
    std::ofstream conf(folder_ + "/httpd.conf");
    conf << "ServerRoot \"" << folder_ << "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" << port_ << "\n"
         << "PidFile " << folder_ << "/httpd.pid\nErrorLog " << folder_ << "/error.log\n";
    // Each name fills both halves of its line: "dav_fs" gives "LoadModule dav_fs_module" and the
    // file mod_dav_fs.so.
    for (const char* module : {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file", "auth_basic", "dav",
                               "dav_fs", "alias", "ssl", "socache_shmcb", "rewrite"}) {
        conf << "LoadModule " << module << "_module " << kModules << "/mod_" << module << ".so\n";
    }
    // Each request's method, path and status, for the tests that count what reached the server; and the refusals
    // of history uploads that refuseHistoryUploads() turns on, one switch file per status.
    conf << "LogFormat \"%m %U %>s\" requests\nCustomLog " << folder_ << "/requests.log requests\nRewriteEngine On\n";
    // Conditions hold for the next RewriteRule alone, so both are written again for each status.
    // With refuse-history-507 present, a PUT of a path ending in .tessarc is answered 507, while
    // other uploads go through. These rules stand before the general ones, so for such an upload
    // they decide first.
    for (const int status : kRefusableStatuses) {
        conf << "RewriteCond %{REQUEST_METHOD} =PUT\nRewriteCond " << refusalSwitch(status) << " -f\n"
             << "RewriteRule \\.tessarc$ - [R=" << status << ",L]\n";
    }
    // Every request answered with one status while its switch file is there (refuseRequests()).
    for (const int status : kRequestRefusals) {
        conf << "RewriteCond " << requestRefusalSwitch(status) << " -f\nRewriteRule ^ - [R=" << status << ",L]\n";
    }
    conf << "User mobile\nGroup mobile\nDAVLockDB " << folder_ << "/davlock\nDocumentRoot " << documentRoot_ << "\n"
         << "Alias " << kWebDavPath << " " << documentRoot_ << "\n"
         << "<Directory " << documentRoot_ << ">\n  Require all granted\n</Directory>\n"
         << "<Location " << kWebDavPath << ">\n  DAV On\n  AuthType Basic\n  AuthName \"webdav\"\n"
         << "  AuthUserFile " << folder_ << "/users\n  Require valid-user\n</Location>\n";
    if (tls_) {
        conf << "SSLEngine on\nSSLSessionCache none\nSSLCertificateFile " << certificate << "\nSSLCertificateKeyFile "
             << key << "\n";
    }
    // Apache would serve as the user it names once it may change ids (root in the device may, as on the phone); it
    // serves as root here, so that the tests may put files into its folders behind its back.
    return {kSetpriv, "--inh-caps=-setuid,-setgid", "--ambient-caps=-setuid,-setgid",
            "--bounding-set=-setuid,-setgid", "--", kApache, "-f", folder_ + "/httpd.conf", "-X", "-DFOREGROUND"};
}

// The nginx counterpart of apacheCommand(), with the same needs. It writes no access log and no
// refusal rules, which is why requestCount() and refuseRequests() turn this kind away.
std::vector<std::string> WebDavTestServer::nginxCommand(const std::string& certificate, const std::string& key) const {
    fs::create_directories(folder_ + "/temp");
    std::ofstream conf(folder_ + "/nginx.conf");
    conf << "daemon off;\nmaster_process off;\npid " << folder_ << "/nginx.pid;\nerror_log " << folder_
         << "/error.log;\nload_module " << kNginxDavExt << ";\nevents {}\nhttp {\n  access_log off;\n"
         ;
    // All five temporary paths are pointed into the test's own folder, because nginx's built-in
    // defaults lie outside it.
    for (const char* temporary : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        conf << "  " << temporary << "_temp_path " << folder_ << "/temp;\n";
    }
    conf << "  server {\n    listen 127.0.0.1:" << port_
         << (tls_ ? " ssl" : "") << ";\n";
    if (tls_) conf << "    ssl_certificate " << certificate << ";\n    ssl_certificate_key " << key << ";\n";
    // Location and alias both end in a slash, so "/owncloud/remote.php/webdav/Tessaly/a" maps to
    // "Tessaly/a" below the document root. The built-in module has no PROPFIND, which listings
    // need; dav-ext adds it. A body size of 0 lifts nginx's limit on uploads.
    conf << "    location " << kWebDavPath << "/ {\n      alias " << documentRoot_ << "/;\n"
         << "      dav_methods PUT DELETE MKCOL COPY MOVE;\n      dav_ext_methods PROPFIND OPTIONS;\n"
         << "      client_max_body_size 0;\n      auth_basic \"webdav\";\n      auth_basic_user_file " << folder_
         << "/users;\n    }\n  }\n}\n";
    return {kNginx, "-p", folder_, "-c", folder_ + "/nginx.conf"};
}

WebDavTestServer::~WebDavTestServer() {
    // The server goes first, so that it no longer writes into the folder being removed. The
    // error_code form keeps a failed removal from throwing out of the destructor.
    kill();
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void WebDavTestServer::kill() {
    endProcessGroup(pid_, SIGKILL);
    // A later kill(), such as the destructor's after a test's own, must not signal the old id,
    // which the system may have given to another process.
    pid_ = -1;
}

void WebDavTestServer::setPassword(const std::string& password) {
    if (runProgram({kHtpasswd, "-b", folder_ + "/users", kUser, password}) != 0) {
        throw std::runtime_error("htpasswd failed");
    }
}

std::string WebDavTestServer::refusalSwitch(int status) const {
    return folder_ + "/refuse-history-" + std::to_string(status);
}

// Clears every switch first, so at most one status is in force. A status without a rule throws
// after that clearing, which leaves uploads accepted.
void WebDavTestServer::refuseHistoryUploads(int status) {
    for (const int refusable : kRefusableStatuses) {
        std::error_code ignored;
        fs::remove(refusalSwitch(refusable), ignored);
    }
    if (status == 0) return;
    if (std::find(std::begin(kRefusableStatuses), std::end(kRefusableStatuses), status) == std::end(kRefusableStatuses)) {
        throw std::logic_error("no rule for that status");
    }
    // Apache tests only that the file exists, so the byte is arbitrary. The temporary stream is
    // closed at the end of the statement, so the rule is in force when the call returns.
    std::ofstream(refusalSwitch(status)).put('1');
}

// Works like refuseHistoryUploads(), but answers false where that one throws. For an unlisted
// status such as 500 the earlier refusal is already lifted when false comes back.
bool WebDavTestServer::refuseRequests(int status) {
    if (kind_ != WebDavServerKind::Apache) return false;
    for (const int refusable : kRequestRefusals) {
        std::error_code ignored;
        fs::remove(requestRefusalSwitch(refusable), ignored);
    }
    if (status == 0) return true;
    if (std::find(std::begin(kRequestRefusals), std::end(kRequestRefusals), status) == std::end(kRequestRefusals)) {
        return false;
    }
    std::ofstream(requestRefusalSwitch(status)).put('1');
    return true;
}

int64_t WebDavTestServer::requestCount() const {
    if (kind_ != WebDavServerKind::Apache) return -1;
    // The server logs a request once it has answered it: the count is read once the log stops growing.
    const auto lines = [&] {
        std::ifstream log(folder_ + "/requests.log");
        int64_t count = 0;
        for (std::string line; std::getline(log, line);) ++count;
        return count;
    };
    int64_t seen = lines();
    // Ends at the first two equal counts, so a call takes at least 50 ms and at most about 2 s. A
    // log that does not exist yet counts as 0 lines.
    for (int attempt = 0; attempt < 40; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int64_t now = lines();
        if (now == seen) break;
        seen = now;
    }
    return seen;
}

std::string WebDavTestServer::requestRefusalSwitch(int status) const {
    // The prefix differs from refusalSwitch()'s, so the two sorts of refusal are turned on and off
    // independently, even for the same status.
    return folder_ + "/refuse-all-" + std::to_string(status);
}

size_t WebDavTestServer::requestsSeen(const std::string& method, const std::string& pathEnd) const {
    std::ifstream log(folder_ + "/requests.log");
    size_t count = 0;
    std::string line;
    // "<method> <path> <status>"; the path may hold blanks.
    while (std::getline(log, line)) {
        // The first and the last blank bound the path. In "PUT /a b 201" they are at 3 and 8,
        // which leaves "/a b". A line with fewer than two blanks is passed over.
        const size_t first = line.find(' ');
        const size_t last = line.rfind(' ');
        if (first == std::string::npos || last <= first) continue;
        const std::string path = line.substr(first + 1, last - first - 1);
        // Comparing the first `first` characters matches the whole method, so "PUT" does not match
        // "PU". The size test must come before the subtraction, which would wrap around for a path
        // shorter than pathEnd.
        if (line.compare(0, first, method) == 0 && path.size() >= pathEnd.size() &&
            path.compare(path.size() - pathEnd.size(), pathEnd.size(), pathEnd) == 0) {
            ++count;
        }
    }
    return count;
}

size_t WebDavTestServer::waitForRequests(const std::string& method, const std::string& pathEnd, size_t count) const {
    // The server logs a request once it has answered it: the client may be on its way before the line is there.
    for (int attempt = 0; attempt < 400 && requestsSeen(method, pathEnd) < count; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return requestsSeen(method, pathEnd);
}

std::string WebDavTestServer::origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

} // namespace tessaly::testing
