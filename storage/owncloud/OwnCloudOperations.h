#pragma once
// The ownCloud request operations: each request of OwnCloudWrapper is one operation object, run once on the
// client's operation queue, that sends one WebDAV request (RFC 4918) through the shared OwnCloudWebDavClient and
// records the outcome: read a folder (PROPFIND, Depth 1), read a file (PROPFIND, Depth 0), create a folder (MKCOL),
// move (MOVE, never over an existing target), delete (DELETE), upload (PUT from a file) and download (GET into a
// file). A failure keeps the client's description in `error`; when the server answered, `errorMessage` is the
// fixed text of its status followed by that description, and `status` is the status.
#include "fnd/threads/Operation.h"
#include "net/HttpRequest.h"
#include "net/HttpResponse.h"
#include "storage/Repeats.h"
#include "storage/web/WebRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

// One item of a listing: its name as the server wrote it (percent-encoded; a folder's ends in "/"), whether it is
// a folder, its size. The first item of a folder's listing is the folder itself and has no name.
struct OwnCloudEntry {
    std::string name;
    bool isFolder = false;
    uint64_t size = 0;
};

// The entries of a PROPFIND answer (a "multistatus" document) for the folder or file at `url`, the item itself
// first; none when the answer is no such document.
std::optional<std::vector<OwnCloudEntry>> parseMultiStatus(const std::string& body, const std::string& url);

// What a request came to: the status of the answer (0 without one) and the description of a failure.
struct OwnCloudOutcome {
    bool ok = false;
    long status = 0;
    // Why no answer came, where none did.
    net::HttpFailure failure = net::HttpFailure::None;
    std::string description;
    std::vector<OwnCloudEntry> entries;
};

// The WebDAV client: every request goes through the web layer's request runner, with HTTP basic authentication sent
// only to the server's own origin, and what may pass later repeated by the runner's one loop; certificates are always
// verified and paths percent-encoded here, each component once. Plain http is refused unless the host is on loopback or plain http was
// chosen for it. Safe from any thread.
class OwnCloudWebDavClient {
public:
    static constexpr char kPlainHttpRefused[] =
        "Plain http would send the password unencrypted: choose it for this server on the server screen first.";

    void setCredentials(std::optional<std::string> login, std::optional<std::string> password);
    void setAllowsPlainHttp(bool allows);
    // "scheme://host[:port]" joined with the path (which is not encoded yet).
    static std::string addressOf(const std::string& host, const std::string& path);

    OwnCloudOutcome propfind(const std::string& url, int depth) const;
    OwnCloudOutcome makeCollection(const std::string& url) const;
    OwnCloudOutcome move(const std::string& from, const std::string& to) const;
    OwnCloudOutcome remove(const std::string& url) const;
    // A transfer ends as soon as `canceled` answers true or the run is cancelled.
    OwnCloudOutcome upload(const std::string& url, const std::string& localPath,
                           const std::function<void(const net::TransferProgress&)>& progress,
                           const std::function<bool()>& canceled) const;
    OwnCloudOutcome download(const std::string& url, const std::string& localPath,
                             const std::function<void(const net::TransferProgress&)>& progress,
                             const std::function<bool()>& canceled) const;

private:
    // Through the shared request runner; `canceled` (the operation's own cancel) makes it a transfer, which the
    // run's cancel ends too.
    // `judge` says what an answer means where the request has a rule of its own (the web runner's default else).
    OwnCloudOutcome send(net::HttpRequest request, std::function<bool()> canceled = {},
                         std::function<Verdict(const net::HttpResponse&)> judge = {}) const;

    mutable std::mutex lock_;
    std::optional<std::string> login_;
    std::optional<std::string> password_;
    bool allowsPlainHttp_ = false;
};

// The base of the seven operations.
class OwnCloud_NSOperation : public fnd::Operation {
public:
    // Made on the thread that waits for it: a clean-up there that tries once (SingleAttempts) has the operation's
    // request, sent on the queue's thread, tried once too.
    OwnCloud_NSOperation(std::string name, std::shared_ptr<OwnCloudWebDavClient> client)
        : fnd::Operation(std::move(name)), client_(std::move(client)), singleAttempt_(SingleAttempts::active()) {}

    std::string serverUrl;
    // The fixed text of the answer's status and the description; none on success or without an answer.
    std::optional<std::string> errorMessage;
    // The description of a failure; none on success.
    std::optional<std::string> error;
    long status = 0;
    net::HttpFailure failure = net::HttpFailure::None;

    // Records the outcome of the request (also for an operation cancelled before it ran).
    void processResponse(const OwnCloudOutcome& outcome);
    // Whether the operation ran and succeeded.
    bool succeeded() const { return ran_ && !error; }

    void main() final;

protected:
    // The request and its outcome, on the queue's thread.
    virtual void perform() = 0;
    void ran() { ran_ = true; }
    // True once the operation was cancelled: a transfer in flight stops then (as it does at the run's cancel).
    std::function<bool()> cancelCheck() const;
    const std::shared_ptr<OwnCloudWebDavClient> client_;

private:
    bool ran_ = false;
    const bool singleAttempt_;
};

class OwnCloud_ReadFolder final : public OwnCloud_NSOperation {
public:
    explicit OwnCloud_ReadFolder(std::shared_ptr<OwnCloudWebDavClient> client)
        : OwnCloud_NSOperation("OwnCloud_ReadFolder", std::move(client)) {}
    void perform() override;
    std::vector<OwnCloudEntry> folderContent;
};

class OwnCloud_ReadFile final : public OwnCloud_NSOperation {
public:
    explicit OwnCloud_ReadFile(std::shared_ptr<OwnCloudWebDavClient> client)
        : OwnCloud_NSOperation("OwnCloud_ReadFile", std::move(client)) {}
    void perform() override;
    uint64_t fileSize = 0;
    bool isFolder = false;
};

class OwnCloud_CreateFolder final : public OwnCloud_NSOperation {
public:
    explicit OwnCloud_CreateFolder(std::shared_ptr<OwnCloudWebDavClient> client)
        : OwnCloud_NSOperation("OwnCloud_CreateFolder", std::move(client)) {}
    void perform() override;
};

class OwnCloud_MoveFileOrFolder final : public OwnCloud_NSOperation {
public:
    explicit OwnCloud_MoveFileOrFolder(std::shared_ptr<OwnCloudWebDavClient> client)
        : OwnCloud_NSOperation("OwnCloud_MoveFileOrFolder", std::move(client)) {}
    void perform() override;
    std::string fromPath;
    std::string toPath;
};

class OwnCloud_DeleteFileOrFolder final : public OwnCloud_NSOperation {
public:
    explicit OwnCloud_DeleteFileOrFolder(std::shared_ptr<OwnCloudWebDavClient> client)
        : OwnCloud_NSOperation("OwnCloud_DeleteFileOrFolder", std::move(client)) {}
    void perform() override;
};

using OwnCloudProgressObserver = std::function<void(const net::TransferProgress&)>;

class OwnCloud_UploadFile final : public OwnCloud_NSOperation {
public:
    explicit OwnCloud_UploadFile(std::shared_ptr<OwnCloudWebDavClient> client)
        : OwnCloud_NSOperation("OwnCloud_UploadFile", std::move(client)) {}
    void perform() override;
    std::string fromPath;
    OwnCloudProgressObserver progressObserver;
};

class OwnCloud_DownloadFile final : public OwnCloud_NSOperation {
public:
    explicit OwnCloud_DownloadFile(std::shared_ptr<OwnCloudWebDavClient> client)
        : OwnCloud_NSOperation("OwnCloud_DownloadFile", std::move(client)) {}
    void perform() override;
    std::string destPath;
    OwnCloudProgressObserver progressObserver;
};

} // namespace tessaly
