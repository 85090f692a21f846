/*
 * Turns file operations on an ownCloud server into WebDAV requests and their answers into results
 * the operations can show or log. Each operation's perform() calls one OwnCloudWebDavClient
 * method, which builds a request and hands it to send(). There the plain-http check, the
 * credential, the repeats and the reading of the answer come together in one OwnCloudOutcome.
 * processResponse() then copies a failed outcome into the operation's error fields, and a
 * successful outcome leaves them untouched. The login, password and plain-http flag are shared by
 * the client's requests and guarded by its lock.
 */
#include "storage/owncloud/OwnCloudOperations.h"

#include "fnd/Log.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/values/Base64.h"
#include "net/UrlEncoding.h"
#include "storage/owncloud/OwnCloudPaths.h"
#include "storage/web/WebFailure.h"
#include "storage/web/WebRequest.h"
#include "storage/web/WebTexts.h"

#include <pugixml.hpp>

#include <cctype>

namespace tessaly {

namespace {

constexpr char kErrorLogFormat[] = "Error: %@";
constexpr char kDeletedFormat[] = "<%@> deleted!";
constexpr char kNotDeletedFormat[] = "Couldn't delete <%@>! Error: %@";
constexpr char kUploadFailedFormat[] = "response: %@ | error while uploading: %@";
constexpr char kBeforeUploadFormat[] = "Error before uploading: <%@>";
constexpr char kDownloadFailedFormat[] = "error while download a file: %@";
constexpr char kCanceledBeforeStart[] = "The request was cancelled before it started.";
constexpr char kUnreadableListing[] = "The server's listing is not a WebDAV answer";
constexpr char kHttpScheme[] = "http://";
// Asks for just the two properties parseMultiStatus() reads: resourcetype tells folders from
// files, getcontentlength gives the size.
constexpr char kPropfindBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/>"
    "<d:getcontentlength/></d:prop></d:propfind>";
constexpr long kMultiStatus = 207;
constexpr long kNotFoundStatus = 404;
constexpr long kConflictStatus = 409;
constexpr long kInternalServerError = 500;
constexpr char kFolderGoneFormat[] = "Request failed: the folder <%@> is not there (500 to the upload)";
constexpr char kPartlyDeleted[] = "Request failed: the server kept some of the items (207)";
constexpr char kPartlyDeletedLogFormat[] = "DELETE %@ answered 207: %@";

// Pairs a status with a text; one table of these serves the message for the person, the other the
// wording inside the error description.
struct StatusText {
    long status;
    const char* text;
};

// The fixed texts shown for a failed request.
constexpr StatusText kStatusTexts[] = {
    {401, "You have entered bad credentials. "},
    {403, "Access forbidden. "},
    {404, "Server path not found. "},
    {408, "Timeout. "},
};
// Stands in front of the description for a status kStatusTexts lacks, such as 409 or 500.
constexpr char kUnknownError[] = "Unknown error. ";

// The networking layer's words for a status, whatever the server's reason phrase says.
constexpr StatusText kReasons[] = {
    {400, "bad request"},          {401, "unauthorized"},        {403, "forbidden"},
    {404, "not found"},            {405, "method not allowed"},  {408, "request timeout"},
    {409, "conflict"},             {412, "precondition failed"}, {413, "payload too large"},
    {415, "unsupported media type"}, {423, "locked"},            {500, "internal server error"},
    {502, "bad gateway"},          {503, "service unavailable"}, {507, "insufficient storage"},
};

// A status outside the table still gets a usable text: 418 becomes "status 418".
std::string reasonOf(long status) {
    for (const StatusText& reason : kReasons) {
        if (reason.status == status) return reason.text;
    }
    return "status " + std::to_string(status);
}

// Servers choose their own namespace prefixes, so "d:response" and "D:response" must both read as
// "response". The view points into the name it was given, so it must not outlive the parsed
// document.
std::string_view localName(const char* name) {
    std::string_view text(name);
    const size_t colon = text.find(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// Gives the first match, or a null node when there is none. pugixml lets a null node be searched
// and read as empty, so callers can chain lookups without checking each step.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node each : node.children()) {
        if (localName(each.name()) == name) return each;
    }
    return {};
}

// The path of an href (absolute URL or path), without a trailing "/".
std::string hrefPath(std::string href) {
    const size_t scheme = href.find("://");
    if (scheme != std::string::npos) {
        const size_t path = href.find('/', scheme + 3);
        href = path == std::string::npos ? "/" : href.substr(path);
    }
    while (href.size() > 1 && href.back() == '/') href.pop_back();
    return href;
}

// Servers may percent-encode the same path differently from the request, so both sides are decoded
// before they are compared. Text that can't be decoded is compared as it stands.
std::string comparable(const std::string& path) {
    return net::percentDecoded(hrefPath(path)).value_or(hrefPath(path));
}

} // namespace

// Gives nullopt when the body is not XML or its root is not a multistatus element, which send()
// reports as a failure. A valid multistatus without responses gives an empty list instead, so
// callers must expect success with no entries.
std::optional<std::vector<OwnCloudEntry>> parseMultiStatus(const std::string& body, const std::string& url) {
    pugi::xml_document document;
    if (!document.load_buffer(body.data(), body.size(), pugi::parse_default & ~pugi::parse_doctype)) return std::nullopt;
    const pugi::xml_node root = document.document_element();
    if (localName(root.name()) != "multistatus") return std::nullopt;
    // The requested address is reduced to the same form as the hrefs, because a listing includes
    // the folder itself and that entry has to be recognised.
    const std::string self = comparable(url);
    std::vector<OwnCloudEntry> entries;
    for (pugi::xml_node response : root.children()) {
        if (localName(response.name()) != "response") continue;
        const std::string href = child(response, "href").text().as_string();
        OwnCloudEntry entry;
        // A response may split its properties over several propstat blocks, so the entry is
        // gathered from all of them.
        for (pugi::xml_node propstat : response.children()) {
            if (localName(propstat.name()) != "propstat") continue;
            const pugi::xml_node prop = child(propstat, "prop");
            if (child(child(prop, "resourcetype"), "collection")) entry.isFolder = true;
            if (const pugi::xml_node length = child(prop, "getcontentlength")) {
                entry.size = length.text().as_ullong();
            }
        }
        // The name is cut from the undecoded path and so stays percent-encoded; decoding serves
        // the comparison alone. For a request to "/dav/a", the folder href "/dav/a/b%20c/" gives
        // the name "b%20c/", while "/dav/a/" matches the request and leaves the name empty. The
        // slash at the end marks a folder.
        const std::string path = hrefPath(href);
        if (comparable(href) != self) {
            entry.name = path.substr(path.rfind('/') + 1) + (entry.isFolder ? "/" : "");
        }
        // The folder itself comes first, whatever the server's order.
        if (entry.name.empty()) {
            entries.insert(entries.begin(), entry);
        } else {
            entries.push_back(entry);
        }
    }
    return entries;
}

// Both values change under one lock, so a request never pairs a new login with an old password. If
// either is nullopt, send() adds no credential.
void OwnCloudWebDavClient::setCredentials(std::optional<std::string> login, std::optional<std::string> password) {
    std::lock_guard guard(lock_);
    login_ = std::move(login);
    password_ = std::move(password);
}

// Read by send() for each request, so a change applies from the next request on and not to one
// already under way.
void OwnCloudWebDavClient::setAllowsPlainHttp(bool allows) {
    std::lock_guard guard(lock_);
    allowsPlainHttp_ = allows;
}

std::string OwnCloudWebDavClient::addressOf(const std::string& host, const std::string& path) {
    std::string base = host;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + net::pathEncoded(path.empty() || path.front() != '/' ? "/" + path : path);
}

// Runs one request to its final answer and blocks until then. A filled canceled function marks the
// request as a transfer; judge, when given, decides after an answer whether to finish or repeat.
// The outcome is ok only after the status and, for PROPFIND, the body have been accepted.
OwnCloudOutcome OwnCloudWebDavClient::send(net::HttpRequest request, std::function<bool()> canceled,
                                           std::function<Verdict(const net::HttpResponse&)> judge) const {
    OwnCloudOutcome outcome;
    {
        // The lock covers the reading of the settings and is released before the request runs. A
        // long transfer therefore doesn't hold up setCredentials(), and upload()'s judge can send
        // a PROPFIND through this same function meanwhile.
        std::lock_guard guard(lock_);
        const bool plain = request.url.rfind(kHttpScheme, 0) == 0;
        // The check comes before the credential is attached and before anything is sent, so a
        // refused request never reaches the network.
        if (plain && !allowsPlainHttp_ && !ownCloudIsLoopbackAddress(request.url)) {
            outcome.description = kPlainHttpRefused;
            return outcome;
        }
        if (login_ && password_) {
            request.credential = serviceCredential("Basic " + fnd::base64Encode(*login_ + ":" + *password_), request.url);
        }
    }
    // Copied because the request is moved away below, while the answer is still judged by its
    // method and address.
    const std::string method = request.method;
    const std::string url = request.url;
    // The password never follows a redirect to another host.
    request.redirects = net::RedirectRule::SameOrigin;
    // Only a transfer ends at the run's cancel: the other requests are short and run to their end; the waits between
    // repeats end at the cancel either way.
    const bool transfer = static_cast<bool>(canceled);
    WebExchange exchange;
    // What may pass later (no answer, a 5xx, a 429) is sent again by the runner's one loop; every other answer is
    // final.
    exchange.canceled = std::move(canceled);
    exchange.judge = std::move(judge);
    exchange.runCancel = transfer ? RunCancel::TransferAndWaits : RunCancel::WaitsOnly;
    const WebOutcome web = performWebRequest(std::move(request), exchange, RepeatPolicy{});
    if (web.canceled) {
        outcome.description = kOperationCanceledText;
        outcome.failure = net::HttpFailure::Canceled;
        return outcome;
    }
    // Past the canceled branch the code relies on the runner having given an answer, even if that
    // answer only says that none came from the server.
    const net::HttpResponse& answer = *web.answer;
    if (!answer.answered()) {
        outcome.description = answer.error;
        outcome.failure = answer.failure;
        return outcome;
    }
    // Set before the success check, so a failed outcome carries its status too; processResponse()
    // chooses its text by it. A 404 gives the description "Request failed: not found (404)".
    outcome.status = answer.status;
    if (!answer.succeeded()) {
        outcome.description = "Request failed: " + reasonOf(answer.status) + " (" + std::to_string(answer.status) + ")";
        return outcome;
    }
    // A multi-status answer to DELETE lists what the server could not remove: the deletion failed.
    if (method == "DELETE" && answer.status == kMultiStatus) {
        FND_LOG(fnd::format(kPartlyDeletedLogFormat, url, answer.body));
        outcome.description = kPartlyDeleted;
        return outcome;
    }
    outcome.ok = true;
    if (method == "PROPFIND") {
        // A listing counts only as a 207 with a readable body. A 200 with a web page, for
        // instance, takes back the ok set above, while the status stays 200.
        auto entries = answer.status == kMultiStatus ? parseMultiStatus(answer.body, url) : std::nullopt;
        if (!entries) {
            outcome.ok = false;
            outcome.description = kUnreadableListing;
            return outcome;
        }
        outcome.entries = std::move(*entries);
    }
    return outcome;
}

// Depth 0 asks about the address itself, depth 1 also about its direct children.
OwnCloudOutcome OwnCloudWebDavClient::propfind(const std::string& url, int depth) const {
    net::HttpRequest request;
    request.method = "PROPFIND";
    request.url = url;
    request.headers = {{"Depth", std::to_string(depth)}, {"Content-Type", "application/xml; charset=utf-8"}};
    request.body = kPropfindBody;
    return send(std::move(request));
}

// Makes one level only: WebDAV answers 409 when the parent is missing, so parents have to be
// created first.
OwnCloudOutcome OwnCloudWebDavClient::makeCollection(const std::string& url) const {
    net::HttpRequest request;
    request.method = "MKCOL";
    request.url = url;
    return send(std::move(request));
}

// Both addresses go out as given, so the caller must have encoded them already, as addressOf()
// does.
OwnCloudOutcome OwnCloudWebDavClient::move(const std::string& from, const std::string& to) const {
    net::HttpRequest request;
    request.method = "MOVE";
    request.url = from;
    // An existing target is refused (412), never replaced.
    request.headers = {{"Destination", to}, {"Overwrite", "F"}};
    return send(std::move(request));
}

OwnCloudOutcome OwnCloudWebDavClient::remove(const std::string& url) const {
    net::HttpRequest request;
    request.method = "DELETE";
    request.url = url;
    return send(std::move(request));
}

OwnCloudOutcome OwnCloudWebDavClient::upload(const std::string& url, const std::string& localPath,
                                             const std::function<void(const net::TransferProgress&)>& progress,
                                             const std::function<bool()>& canceled) const {
    net::HttpRequest request;
    request.method = "PUT";
    request.url = url;
    request.bodyFile = localPath;
    request.headers = {{"Content-Type", "application/octet-stream"}};
    request.onProgress = progress;
    // nginx answers a PUT into a folder that is gone with 500: the folder is asked for before the 500 is taken for a
    // server in trouble, and one that is not there is told as WebDAV tells a missing parent (409), not repeated.
    bool folderGone = false;
    const std::string folder = url.substr(0, url.rfind('/') + 1);
    // Captures by reference, which holds because send() returns before folderGone and folder go
    // out of scope. The folder is asked for only after a 500; another answer is finished or
    // repeated by mayPassLater() alone.
    const auto judge = [&](const net::HttpResponse& answer) {
        if (answer.status == kInternalServerError && propfind(folder, 0).status == kNotFoundStatus) {
            folderGone = true;
            return Verdict::finish();
        }
        return answer.succeeded() || !mayPassLater(answer) ? Verdict::finish() : Verdict::repeat();
    };
    // A function that always says no replaces an empty one, because send() takes an empty one to
    // mean that this is not a transfer.
    OwnCloudOutcome outcome = send(std::move(request), canceled ? canceled : [] { return false; }, judge);
    if (folderGone) {
        // The server's 500 is replaced after send() has returned, so callers see one status for a
        // missing parent whichever way the server reported it.
        outcome.status = kConflictStatus;
        outcome.description = fnd::format(kFolderGoneFormat, folder);
    }
    return outcome;
}

// Writes the answer to localPath. As in upload(), a missing cancel function is replaced so that
// the request still counts as a transfer.
OwnCloudOutcome OwnCloudWebDavClient::download(const std::string& url, const std::string& localPath,
                                               const std::function<void(const net::TransferProgress&)>& progress,
                                               const std::function<bool()>& canceled) const {
    net::HttpRequest request;
    request.url = url;
    request.downloadFile = localPath;
    request.transientRetries = kDownloadResumes;
    request.onProgress = progress;
    return send(std::move(request), canceled ? canceled : [] { return false; });
}

// Leaves error unset on success, and the operations test error to tell how they ended. On failure
// error always gets a text, even when the outcome has no description.
void OwnCloud_NSOperation::processResponse(const OwnCloudOutcome& outcome) {
    if (outcome.ok) return;
    error = outcome.description.empty() ? std::string(kCanceledBeforeStart) : outcome.description;
    status = outcome.status;
    failure = outcome.failure;
    FND_LOG(fnd::format(kErrorLogFormat, *error));
    // Status 0 means no HTTP answer was recorded, as with a refused or cancelled request, so there
    // is no status text to show and errorMessage is left as it was.
    if (outcome.status == 0) return;
    std::string text = kUnknownError;
    for (const StatusText& fixed : kStatusTexts) {
        if (fixed.status == outcome.status) text = fixed.text;
    }
    // The fixed text comes first, then the description: a 404 reads "Server path not found.
    // Request failed: not found (404)".
    errorMessage = text + *error;
}

// The function holds a bare pointer to this operation, so it must not be kept beyond it. perform()
// uses it only during the blocking transfer.
std::function<bool()> OwnCloud_NSOperation::cancelCheck() const {
    return [this] { return isCancelled(); };
}

void OwnCloud_NSOperation::main() {
    // Declared outside the if so that, once made, it lasts until perform() has returned.
    std::optional<SingleAttempts> once;
    if (singleAttempt_) once.emplace();
    perform();
}

void OwnCloud_ReadFolder::perform() {
    const OwnCloudOutcome outcome = client_->propfind(serverUrl, 1);
    ran();
    processResponse(outcome);
    for (const OwnCloudEntry& entry : outcome.entries) {
        // The entry without a name is the listed folder itself and is left out of its own content.
        if (!entry.name.empty()) folderContent.push_back(entry);
    }
}

void OwnCloud_ReadFile::perform() {
    const OwnCloudOutcome outcome = client_->propfind(serverUrl, 0);
    ran();
    processResponse(outcome);
    // A failed request has no entries, and neither does a listing without responses; the size and
    // kind then keep their earlier values.
    if (outcome.entries.empty()) return;
    fileSize = outcome.entries.front().size;
    isFolder = outcome.entries.front().isFolder;
}

void OwnCloud_CreateFolder::perform() {
    const OwnCloudOutcome outcome = client_->makeCollection(serverUrl);
    ran();
    processResponse(outcome);
}

void OwnCloud_MoveFileOrFolder::perform() {
    const OwnCloudOutcome outcome = client_->move(fromPath, toPath);
    ran();
    processResponse(outcome);
}

void OwnCloud_DeleteFileOrFolder::perform() {
    const OwnCloudOutcome outcome = client_->remove(serverUrl);
    ran();
    processResponse(outcome);
    const std::string name = fnd::lastPathComponent(net::withoutQuery(serverUrl));
    // processResponse() must have run first, since error decides which of the two texts is logged.
    FND_LOG(error ? fnd::format(kNotDeletedFormat, name, *error) : fnd::format(kDeletedFormat, name));
}

void OwnCloud_UploadFile::perform() {
    const OwnCloudOutcome outcome = client_->upload(serverUrl, fromPath, progressObserver, cancelCheck());
    ran();
    processResponse(outcome);
    if (!error) return;
    // A status means the server answered the upload; without one, the failure is logged as having
    // come before it.
    FND_LOG(outcome.status ? fnd::format(kUploadFailedFormat, static_cast<int64_t>(outcome.status), *error)
                           : fnd::format(kBeforeUploadFormat, *error));
}

void OwnCloud_DownloadFile::perform() {
    const OwnCloudOutcome outcome = client_->download(serverUrl, destPath, progressObserver, cancelCheck());
    ran();
    processResponse(outcome);
    if (error) FND_LOG(fnd::format(kDownloadFailedFormat, *error));
}

} // namespace tessaly
