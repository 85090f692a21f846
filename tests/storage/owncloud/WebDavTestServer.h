#pragma once
// A WebDAV server of a test's own: Apache httpd (mod_dav, mod_dav_fs) or nginx (its dav module with dav-ext), behind
// basic authentication, over TLS with a certificate of the test CA (or an untrusted self-signed one), on 127.0.0.1
// and a free port, with its server root in a fresh temporary folder. The WebDAV root is
// "/owncloud/remote.php/webdav". It stops with the object.
//
// Inside the simulated device a server cannot drop to another user (the id-changing capabilities are gone), so each
// runs as one process (Apache -X, nginx without its master) with the device's root: it only ever serves its own
// folder on loopback.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::testing {

enum class WebDavServerKind { Apache, Nginx };

struct WebDavTestServerOptions {
    bool tls = true;
    bool untrustedCertificate = false;
    WebDavServerKind kind = WebDavServerKind::Apache;
};

class WebDavTestServer {
public:
    static constexpr char kUser[] = "backup";
    static constexpr char kPassword[] = "s3cret Pa55:word";
    static constexpr char kWebDavPath[] = "/owncloud/remote.php/webdav";

    explicit WebDavTestServer(WebDavTestServerOptions options = {});
    ~WebDavTestServer();
    WebDavTestServer(const WebDavTestServer&) = delete;
    WebDavTestServer& operator=(const WebDavTestServer&) = delete;

    // "https://127.0.0.1:<port>" (or http).
    std::string origin() const;
    // The folder the WebDAV root serves.
    const std::string& documentRoot() const { return documentRoot_; }
    // Stops the server at once, as a crash would.
    void kill();
    // Gives the user another password from the next request on, as a password changed on the server does.
    void setPassword(const std::string& password);
    // Apache only: from now on every upload of a history file is answered with `status` (one of
    // kRefusableStatuses), or stored again with 0.
    static constexpr int kRefusableStatuses[] = {403, 429, 503, 507};
    void refuseHistoryUploads(int status);
    // Apache only: from now on every request is answered with `status` (one of kRequestRefusals), until 0; false
    // where the server cannot.
    static constexpr int kRequestRefusals[] = {401, 404, 429, 503, 507};
    bool refuseRequests(int status);
    // Apache only: every request it answered so far; -1 for a server that cannot count.
    int64_t requestCount() const;
    // Apache only: the requests of `method` so far whose path ends in `pathEnd`.
    size_t requestsSeen(const std::string& method, const std::string& pathEnd) const;
    // The same, once at least `count` of them are in the server's log (or after 10 s).
    size_t waitForRequests(const std::string& method, const std::string& pathEnd, size_t count) const;

private:
    std::vector<std::string> apacheCommand(const std::string& certificate, const std::string& key) const;
    std::vector<std::string> nginxCommand(const std::string& certificate, const std::string& key) const;
    std::string refusalSwitch(int status) const;
    std::string requestRefusalSwitch(int status) const;

    std::string folder_;
    std::string documentRoot_;
    bool tls_ = true;
    WebDavServerKind kind_ = WebDavServerKind::Apache;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace tessaly::testing
