// The Dropbox backend's calls of the REST API version 1: the request routine, the answers, the error texts and
// the alerts.
#include "storage/dropbox/DropboxHelper.h"

#include "storage/AbstractStorageWrapper.h"
#include "core/JSONNullRemoval.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "net/JsonAnswer.h"
#include "net/UrlEncoding.h"

namespace tessaly {

namespace {

constexpr char kErrorFormat[] = "Error: %@";
constexpr char kUnparsable[] = "The answer is no JSON object";
constexpr char kLoadedMetadata[] = "Loaded metadata!";
constexpr char kFreeSpaceFormat[] = "FreeSpace: %@Mb";
constexpr char kFolderThere[] = "There is already a folder at the given destination.";
// Takes the failure's text and the activity: "No connection" and "loading the file" become "No
// connection while loading the file."
constexpr char kAlertFormat[] = "%@ while %@.";
constexpr char kAlertTitleKey[] = "DROPBOX_ERROR_MESSAGE";
constexpr char kLoadingAccountKey[] = "DROPBOX_LOADING_ACCOUNT_INFOS";
constexpr char kCreatingFolderKey[] = "DROPBOX_CREATING_FOLDER";
constexpr char kLoadingFileKey[] = "DROPBOX_LOADING_FILE";
constexpr char kDeletingFileKey[] = "DROPBOX_DELETING_FILE";
constexpr char kCopyingFileKey[] = "DROPBOX_COPYING_FILE";
constexpr char kMovingFileKey[] = "DROPBOX_MOVING_FILE";
// These statuses change the course of an operation: 401 signs the account out in loadAccountInfos,
// 403 makes createFolderAtPath look at what is there, and 404 stands for an empty listing, a
// missing folder or a deletion already done.
constexpr long kUnauthorized = 401;
constexpr long kForbidden = 403;
constexpr long kNotFound = 404;

// An answer the program cannot read.
StorageFailure unreadable() {
    return StorageFailure::of(StorageFailureCause::Other, fnd::localizedFormat("STORAGE_REFUSED", kDropboxServiceName),
                              kUnparsable);
}

} // namespace

// The wait stands before runOperation, so that the backend is not taken while an account load is
// still under way.
void DropboxHelper::runDropboxOperation(const std::function<void()>& body) {
    waitForAccountLoads();
    runOperation(body);
}

// Blocks until the answer is there and leaves judging it to the caller. The method decides what
// the path means: for GET it is the file the answer is written to, for anything else the file sent
// as the body.
net::HttpResponse DropboxHelper::performRequest(const std::string& url, const std::string& method,
                                                const std::optional<std::string>& dataPathToStream) {
    // requestProgress reads this to tell a download from an upload, so it is set before the
    // request can report progress.
    fDownloading_ = method == "GET";
    net::HttpRequest request;
    request.method = method;
    request.url = url;
    if (dataPathToStream) {
        if (method == "GET") {
            request.downloadFile = dataPathToStream;
        } else {
            request.bodyFile = dataPathToStream;
        }
        // The callback holds a bare this, so the helper has to outlive the request. A request
        // without a file gets no callback and does not move the transfer bar.
        request.onProgress = [this](const net::TransferProgress& progress) {
            requestProgress(progress.fraction, progress.bytesPerSecond);
        };
    }
    std::optional<std::string> authorization;
    {
        // The token is copied and the lock let go before the request, which may take long and
        // would otherwise keep others from the fields. Without a token the request goes out with
        // an empty optional.
        std::lock_guard guard(fieldLock_);
        authorization = authToken_;
    }
    return performDropboxRequest(std::move(request), authorization);
}

DropboxAccountInfo DropboxAccountInfo::fromAnswer(const fnd::Value& body) {
    const fnd::Value& quota = body["quota_info"];
    return {body["display_name"].asString(), quota["quota"].asInteger(), quota["normal"].asInteger(),
            quota["shared"].asInteger()};
}

// A quota of 2147483648 bytes with 536870912 normal and 0 shared leaves 1610612736 bytes, or 1536
// MiB. The result is not clamped: an account over its quota gives a negative figure.
double DropboxAccountInfo::freeMiB() const {
    // In floating point: the figures are the service's, and their difference may not fit an int64.
    return (static_cast<double>(quota) - static_cast<double>(normal) - static_cast<double>(shared)) / DropboxHelper::kBytesPerMiB;
}

// Gives nullopt for a body that is no JSON object. It logs that but answers nobody; the caller
// decides what the operation makes of it.
std::optional<fnd::Value> DropboxHelper::parseJSONFromResponseData(const std::string& body) {
    auto parsed = net::jsonObject(body);
    if (!parsed) {
        FND_LOG(fnd::format(kErrorFormat, kUnparsable));
        return std::nullopt;
    }
    // Keys with a null value are taken out, so that a lookup finds such a key missing and does not
    // meet a null.
    JSONNullRemoval::removeNullKeysFromMutableDictionary(*parsed);
    return parsed;
}

// The common end of a failed operation: log, alert if a context key is given, then the answer. An
// operation must return after it, or its caller would be answered twice.
void DropboxHelper::failOperation(const StorageFailure& failure, const char* contextKey) {
    FND_LOG(failure.logText);
    // What a cancel ended is no error to show: the person asked for it.
    if (contextKey && failure.cause != StorageFailureCause::Canceled && !Supervisor::sharedSupervisor().isCanceled()) {
        showStorageAlert(fnd::localizedString(kAlertTitleKey),
                  fnd::format(kAlertFormat, failure.text, fnd::localizedString(contextKey)));
    }
    // Reached after a cancel as well: only the alert is left out, the caller still gets its
    // answer.
    fail(failure);
}

void DropboxHelper::failWithText(const std::string& text) { failOperation(StorageFailure::of(StorageFailureCause::Other, text)); }

// Hands its failure back without answering, so the caller has to pass it to failOperation.
DropboxHelper::Outcome<fnd::Array> DropboxHelper::loadMetadataFromPath(const std::string& path) {
    const net::HttpResponse answer =
        performRequest(apiEndpoint() + "/1/metadata/dropbox" + net::percentEncoded(path), "GET", std::nullopt);
    if (answer.succeeded()) {
        auto body = parseJSONFromResponseData(answer.body);
        if (!body) return fnd::failure(unreadable());
        FND_LOG(kLoadedMetadata);
        return (*body)["contents"].asArray();
    }
    // A folder that is not there holds nothing: a device's folder comes with its first backup.
    if (answer.status == kNotFound) return fnd::Array{};
    return fnd::failure(dropboxFailure(answer));
}

// Keeps "not there" apart from "could not find out": a 404 is the value false, any other failed
// request a failure. Otherwise a broken connection would look like a folder that has gone.
DropboxHelper::Outcome<bool> DropboxHelper::holdsFolder(const std::string& path) {
    const net::HttpResponse answer =
        performRequest(apiEndpoint() + "/1/metadata/dropbox" + net::percentEncoded(path), "GET", std::nullopt);
    if (answer.status == kNotFound) return false;
    if (!answer.succeeded()) return fnd::failure(dropboxFailure(answer));
    auto body = parseJSONFromResponseData(answer.body);
    if (!body) return fnd::failure(unreadable());
    // The entry of a deleted folder can still be described by the service, marked is_deleted, so
    // is_dir alone does not prove that the folder exists.
    return (*body)["is_dir"].asBool() && !(*body)["is_deleted"].asBool();
}

// Passes at once for a folder this run has not noted, and otherwise costs one metadata request. It
// only returns the failure; the calling operation answers with it.
DropboxHelper::Outcome<void> DropboxHelper::runFolderStillThere(const std::string& folder) {
    if (!runFolders_.holds(folder)) return {};
    // A request that failed returns from here with its failure and leaves the notes alone, since
    // it does not show that the folder is gone.
    FND_TRY_ASSIGN(const bool there, holdsFolder(folder));
    if (there) return {};
    // The folder is known to be gone, so neither the run's notes nor the list of history files can
    // be relied on any longer.
    runFolders_.clear();
    setExistingFiles(std::nullopt);
    return fnd::failure(deviceFolderChanged(folder));
}

bool DropboxHelper::loadAccountInfos() {
    const net::HttpResponse answer = performRequest(apiEndpoint() + "/1/account/info", "GET", std::nullopt);
    if (answer.succeeded()) {
        auto body = parseJSONFromResponseData(answer.body);
        if (!body) return false;
        DropboxAccountInfo info = DropboxAccountInfo::fromAnswer(*body);
        const double free = info.freeMiB();
        freeSpace_ = free;
        FND_LOG(fnd::format(kFreeSpaceFormat, fnd::Value(free)));
        {
            // The lock covers the assignment alone and is released before the storage structure is
            // set up below.
            std::lock_guard guard(fieldLock_);
            accountInfos_ = std::move(info);
        }
        setupInitialStorageStructure();
        return true;
    }
    // Only the service refusing the account signs out: a refused request (403) is no word on the sign-in.
    if (answer.status == kUnauthorized) disconnect();
    // Comes after the sign-out, so that whoever hears of the failure already finds the account
    // disconnected.
    failOperation(dropboxFailure(answer), kLoadingAccountKey);
    return false;
}

// Returns true without answering, because callers have more to do before they report success. On
// false the failure has been answered, and the caller just returns.
bool DropboxHelper::createFolderAtPath(const std::string& path) {
    const net::HttpResponse answer = performRequest(
        apiEndpoint() + "/1/fileops/create_folder?root=dropbox&path=" + net::percentEncoded(path), "POST", std::nullopt);
    if (answer.succeeded()) {
        auto body = parseJSONFromResponseData(answer.body);
        // A success status is not enough: the body must be readable and name the created path.
        if (body && (*body).contains("path")) return true;
        failOperation(unreadable());
        return false;
    }
    if (answer.status == kForbidden) {
        // Something is there already: a folder is what was asked for (a repeat whose first try arrived, or a
        // session folder made before); a file in its place is not.
        const auto there = holdsFolder(path);
        // The second request only settles whether a folder is in place. If it fails or finds
        // something else, the first answer, the 403, is what gets reported.
        if (there.ok() && there.value()) return true;
        FND_LOG(kFolderThere);
        failOperation(dropboxFailure(answer));
        return false;
    }
    failOperation(dropboxFailure(answer), kCreatingFolderKey);
    return false;
}

// The file is already at localPath when the answer succeeds, as performRequest streams it there;
// the caller is given just that path.
void DropboxHelper::getFileFrom(const std::string& remotePath, const std::string& localPath) {
    const net::HttpResponse answer =
        performRequest(contentEndpoint() + "/1/files/dropbox" + net::percentEncoded(remotePath), "GET", localPath);
    if (answer.succeeded()) {
        sendSuccessSelector(StorageResult::ofPath(localPath));
        return;
    }
    failOperation(dropboxFailure(answer, remotePath), kLoadingFileKey);
}

// answerSuccess concerns success only: a failure is always answered here, whatever its value. A
// caller with further steps passes false and answers when they are done.
bool DropboxHelper::deleteDataAtPath(const std::string& path, bool answerSuccess) {
    const net::HttpResponse answer = performRequest(
        apiEndpoint() + "/1/fileops/delete?root=dropbox&path=" + net::percentEncoded(path), "POST", std::nullopt);
    if (answer.succeeded()) {
        auto body = parseJSONFromResponseData(answer.body);
        // The deletion counts only if the service confirms it in the body. A success status
        // without is_deleted is treated as an unreadable answer.
        if (body && (*body)["is_deleted"].asBool()) {
            // A device folder leaves the device list at its caller, which knows the phone's name.
            removeExistingFile(fnd::lastPathComponent(path));
            if (answerSuccess) performSuccessSelector();
            return true;
        }
        failOperation(unreadable());
        return false;
    }
    if (answer.status == kNotFound) {
        // Gone already: what was asked for holds.
        if (answerSuccess) performSuccessSelector();
        return true;
    }
    failOperation(dropboxFailure(answer), kDeletingFileKey);
    return false;
}

// Copy and move differ only in the endpoint and in the activity named by the alert. As with
// createFolderAtPath, success is left to the caller to answer and failure is answered here.
bool DropboxHelper::copyFrom(const std::string& from, const std::string& to, bool asCopy) {
    const net::HttpResponse answer =
        performRequest(apiEndpoint() + "/1/fileops/" + (asCopy ? "copy" : "move") + "?root=dropbox&from_path=" +
                           net::percentEncoded(from) + "&to_path=" + net::percentEncoded(to),
                       "POST", std::nullopt);
    if (answer.succeeded()) {
        // The content is not looked at; any JSON object counts as success.
        if (parseJSONFromResponseData(answer.body)) return true;
        failOperation(unreadable());
        return false;
    }
    failOperation(dropboxFailure(answer), asCopy ? kCopyingFileKey : kMovingFileKey);
    return false;
}

} // namespace tessaly
