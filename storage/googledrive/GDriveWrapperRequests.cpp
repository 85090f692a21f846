// The Google Drive client's requests: listings of every page, folders, resumable uploads, downloads, deletion and
// renames, with the repeats of what may pass later and the refresh of a refused token.
#include "storage/googledrive/GDriveWrapper.h"

#include "core/Alerts.h"
#include "core/Supervisor.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/threads/Clock.h"
#include "fnd/values/Json.h"
#include "net/HttpClient.h"
#include "net/JsonAnswer.h"
#include "net/UrlEncoding.h"
#include "storage/StorageLayout.h"
#include "storage/web/WebRequest.h"
#include "storage/web/WebTexts.h"

#include <algorithm>
#include <limits>

namespace tessaly {

namespace {

constexpr char kFilesPath[] = "/drive/v3/files";
constexpr char kUploadPath[] = "/upload/drive/v3/files";
constexpr char kChildrenQueryFormat[] = "trashed=false and '%@' in parents";
constexpr char kChildQueryFormat[] = "trashed=false and name = '%@' and '%@' in parents";
// Drive returns only the fields asked for here. listFiles needs nextPageToken to go past the first
// page, and itemOf drops an entry that lacks id or name.
constexpr char kChildFields[] = "nextPageToken,kind,files(id,name,mimeType,webContentLink,size)";
constexpr char kFolderChildrenQueryFormat[] = "trashed=false and mimeType = '%@' and '%@' in parents";
constexpr char kAnswerFormat[] = "The Google Drive service answered %d (%@)";
constexpr char kServiceErrorFormat[] = "Error code: %@ | message:%@ | data:%@";
constexpr char kErrorTitle[] = "Error";
constexpr char kRepeatFormat[] = "Repeating a request in %.0fs after: %@";
constexpr char kNoUploadFileTitle[] = "No Upload File Found";
constexpr char kNoUploadFileFormat[] = "Path: %@";
constexpr char kNoUploadFileErrorFormat[] = "No Upload File Found. Path: %@";
constexpr char kFolderCreationErrorFormat[] = "Error <%@> while creating folder <%@>";
constexpr char kUploadErrorFormat[] = "Error <%@> while uploading <%@> to <%@>";
constexpr char kDownloadErrorFormat[] = "Error <%@> while downloading <%@>";
constexpr char kDeletingFormat[] = "Deleting <%@>...";
constexpr char kDeletedFormat[] = "<%@> deleted!";
constexpr char kDeletionErrorFormat[] = "Error <%@> while deleting <%@>";
constexpr char kMoveErrorFormat[] = "Error <%@> while moving <%@/%@> to <%@/%@> directory!";
constexpr char kNoSession[] = "The upload session was not given";
constexpr long kUnauthorized = 401;
constexpr long kResumeIncomplete = 308;
constexpr char kNoUploadProgress[] = "Google Drive kept none of the upload's last part: try again later.";

// "S/a/b" gives "S". A path without a slash comes back whole, because substr takes npos as "to the
// end", so comparing the result with the path tells whether the path is top-level.
std::string firstComponent(const std::string& path) { return path.substr(0, path.find('/')); }

} // namespace

// Gives nothing when the id or the name is missing or is not text. A missing mimeType is read as
// empty text, which makes the item a plain file.
std::optional<RemoteItem> GDriveWrapper::itemOf(const fnd::Value& entry) {
    if (!entry["id"].isString() || !entry["name"].isString()) return std::nullopt;
    const bool folder = fnd::textEquals(entry["mimeType"].isString() ? entry["mimeType"].asString() : std::string(),
                                        GDriveWrapper::kFolderMimeType, fnd::CaseInsensitive);
    return RemoteItem{entry["id"].asString(), entry["name"].asString(), folder};
}

// Reads the number after the dash of a Range header: "bytes=0-524287" gives 524287, the index of
// the last byte held and not a count. A missing header, a missing dash or text that is no number
// gives nothing, which sendChunks takes as no bytes held.
std::optional<uint64_t> GDriveWrapper::lastByteHeld(const std::optional<std::string>& range) {
    if (!range) return std::nullopt;
    const size_t dash = range->find('-');
    if (dash == std::string::npos) return std::nullopt;
    try {
        return std::stoull(range->substr(dash + 1));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The text goes between single quotes in a Drive query, where a bare quote would end it early.
// Each quote or backslash therefore gets a backslash before it: it's becomes it\'s. This comes
// before percent-encoding, which listFiles applies to the whole query.
std::string driveQueryText(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '\'') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

// The cancel generation is read when the request is made, so a change of it during the request
// cancels it, while a request made afterwards starts from the new value. The callback holds this,
// so the client must outlive the request.
net::HttpRequest GDriveWrapper::request(const std::string& method, const std::string& url) const {
    net::HttpRequest made;
    made.method = method;
    made.url = url;
    const uint64_t generation = cancelGeneration_;
    const bool cancellable = !loadingStructure_;
    // The run's cancellation flag is the request runner's; this is the client's own ("OPERATION_CANCELED").
    made.isCanceled = [this, generation, cancellable] { return cancellable && cancelGeneration_ != generation; };
    return made;
}

// Errors have two places: structureError_, under the lock, while the structure is loading, and the
// ordinary error message otherwise. The two kinds of work thus do not overwrite each other's text,
// and currentError reads from the same place that fail writes to.
void GDriveWrapper::fail(const std::string& text) {
    FND_LOG(text);
    if (!loadingStructure_) return setErrorMessage(text);
    std::lock_guard guard(stateLock_);
    structureError_ = text;
}

// Operations call this first. Later steps take a text in currentError as a failure of the present
// operation, so one left from an earlier operation would be misread.
void GDriveWrapper::clearError() {
    if (!loadingStructure_) return setErrorMessage(std::nullopt);
    std::lock_guard guard(stateLock_);
    structureError_.reset();
}

std::optional<std::string> GDriveWrapper::currentError() const {
    return loadingStructure_ ? structureError() : errorMessage();
}

// Gives nothing when the request was stopped or canceled, with the error already set. Otherwise it
// gives the last answer, which may still be a refusal or a failed connection, so callers pass it
// to succeeded as well.
std::optional<net::HttpResponse> GDriveWrapper::send(net::HttpRequest made, double retryCap) {
    bool refreshed = false;
    std::string usedToken;
    WebExchange exchange;
    exchange.authorize = [&](net::HttpRequest& signed_) {
        auto credential = authorization_->credential();
        if (!credential.ok()) {
            fail(credential.error());
            return false;
        }
        signed_.credential = credential.value().first;
        // Kept so that, after a 401, the refresh can be told which token was refused.
        usedToken = credential.value().second;
        return true;
    };
    exchange.judge = [&](const net::HttpResponse& answer) {
        // The flag lasts for one call of send, so a request causes at most one refresh. A second
        // 401 is judged like other answers, which keeps a token that stays refused from causing an
        // endless loop.
        if (answer.status == kUnauthorized && !refreshed) {
            // The access token has run out (or was revoked): one refresh, then the same request again.
            refreshed = true;
            if (auto again = authorization_->refreshIfStill(usedToken); !again.ok()) {
                fail(again.error());
                return Verdict::stop();
            }
            return Verdict::resend();
        }
        return answer.isTransient() ? Verdict::repeat() : Verdict::finish();
    };
    // The structure load goes on through a cancellation of the person's operation.
    exchange.runCancel = loadingStructure_ ? RunCancel::Nothing : RunCancel::TransferAndWaits;
    exchange.onRepeat = [](int, double wait, const net::HttpResponse& answer) {
        FND_LOG(fnd::format(kRepeatFormat, wait, answer.answered() ? answer.statusMessage : answer.error));
    };
    // Waits of 1, 2, 4... s while they stay within the cap; the last answer is the request's.
    RepeatPolicy policy;
    // The count is left open so that the longest delay alone ends the repeats. With a cap of 5 the
    // waits are 1, 2 and 4 seconds, and the next, 8, is over it. With a cap of 0, as sendChunks
    // passes, even the first wait is too long and nothing is repeated here.
    policy.maximumRepeats = std::numeric_limits<int>::max();
    policy.firstDelay = 1;
    policy.growth = 2;
    policy.longestDelay = retryCap;
    policy.announced = false;
    WebOutcome outcome = performWebRequest(std::move(made), exchange, policy);
    if (outcome.canceled) {
        fail(kOperationCanceledText);
        return std::nullopt;
    }
    // The refusals above call fail before they stop the exchange, so their more exact text is left
    // as it is.
    if (outcome.stopped) return std::nullopt;
    return std::move(outcome.answer);
}

// Besides judging the answer, this records the error text of a failed one. Some callers use it for
// that effect alone, when they already know that the answer is a failure.
bool GDriveWrapper::succeeded(const net::HttpResponse& answer) {
    if (answer.succeeded()) return true;
    if (!answer.answered()) {
        fail(answer.error);
    } else {
        checkGDriveError(answer);
    }
    return false;
}

// Prefers the service's own message to the HTTP status text: status 403 with the message "Limit
// reached" gives "The Google Drive service answered 403 (Limit reached)". The alert appears only
// when the body holds an error object, but the error text is set in both cases.
void GDriveWrapper::checkGDriveError(const net::HttpResponse& answer) {
    const auto body = net::jsonObject(answer.body);
    std::string reason = answer.statusMessage;
    if (body && (*body)["error"].isDictionary()) {
        const fnd::Value& error = (*body)["error"];
        if (error["message"].isString()) reason = error["message"].asString();
        showAlert(kErrorTitle, fnd::format(kServiceErrorFormat, error["code"], error["message"], error["errors"]));
    }
    fail(fnd::format(kAnswerFormat, answer.status, reason));
}

// Follows the page tokens until an answer has none. A failure on a later page drops the pages
// already read and gives nothing, because a partial list would make findChild report an existing
// item as absent. An empty vector means that the listing worked and matched nothing.
std::optional<std::vector<GDriveWrapper::DriveFile>> GDriveWrapper::listFiles(const std::string& query,
                                                                              const char* fields) {
    std::vector<DriveFile> files;
    std::optional<std::string> pageToken;
    do {
        std::string url = GDriveAuthorization::apiHost() + kFilesPath + "?q=" + net::percentEncoded(query) +
                          "&fields=" + net::percentEncoded(fields) + "&pageSize=1000";
        if (pageToken) url += "&pageToken=" + net::percentEncoded(*pageToken);
        const auto answer = send(request("GET", url), kRetryCap);
        if (!answer || !succeeded(*answer)) return std::nullopt;
        const auto body = net::jsonObject(answer->body);
        if (!body) {
            fail(kGDriveUnreadableAnswer);
            return std::nullopt;
        }
        for (const fnd::Value& entry : (*body)["files"].asArray()) {
            auto item = itemOf(entry);
            if (!item) continue;
            files.push_back({*item});
        }
        // Cleared on each round, or the last page, which brings no token, would be asked for again
        // without end.
        pageToken.reset();
        const fnd::Value& next = (*body)["nextPageToken"];
        if (next.isString() && !next.asString().empty()) pageToken = next.asString();
    } while (pageToken);
    return files;
}

std::optional<std::vector<GDriveWrapper::DriveFile>> GDriveWrapper::listChildren(const std::string& folderId,
                                                                                 bool foldersOnly) {
    const std::string query = foldersOnly
                                  ? fnd::format(kFolderChildrenQueryFormat, kFolderMimeType, driveQueryText(folderId))
                                  : fnd::format(kChildrenQueryFormat, driveQueryText(folderId));
    return listFiles(query, kChildFields);
}

// An empty result has two meanings, and failed tells them apart: true when the listing could not
// be read, false when there is no such child. Callers that create an item on absence must check it
// first, or a passing network error would leave a second item of the same name.
std::optional<RemoteItem> GDriveWrapper::findChild(const std::string& parentId, const std::string& name, bool folder,
                                                   bool& failed) {
    const auto files =
        listFiles(fnd::format(kChildQueryFormat, driveQueryText(name), driveQueryText(parentId)), kChildFields);
    failed = !files;
    if (!files) return std::nullopt;
    for (const DriveFile& file : *files) {
        // The query does not ask for a kind, and a file and a folder may share a name in Drive, so
        // the kind is checked here and the name compared exactly. When several items match, the
        // first one listed is taken.
        if (file.item.isFolder == folder && file.item.name == name) return file.item;
    }
    return std::nullopt;
}

std::optional<RemoteItem> GDriveWrapper::createFolder(const std::string& name,
                                                      const std::optional<std::string>& parentId) {
    net::HttpRequest made = request("POST", GDriveAuthorization::apiHost() + kFilesPath);
    made.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    fnd::Value metadata = fnd::Value::dictionary({{"name", fnd::Value(name)}, {"mimeType", fnd::Value(kFolderMimeType)}});
    if (parentId) metadata.set("parents", fnd::Value::array({fnd::Value(*parentId)}));
    made.body = fnd::writeJson(metadata);
    const auto answer = send(made, kRetryCap);
    if (!answer || !succeeded(*answer)) return std::nullopt;
    const auto body = net::jsonObject(answer->body);
    auto item = body ? itemOf(*body) : std::nullopt;
    if (!item) {
        fail(kGDriveUnreadableAnswer);
        return std::nullopt;
    }
    // Set whatever the answer says: the request asked for a folder, and itemOf would take an
    // answer without a mimeType for a file.
    item->isFolder = true;
    return item;
}

bool GDriveWrapper::deleteFile(const std::string& id) {
    const auto answer = send(request("DELETE", GDriveAuthorization::apiHost() + kFilesPath + "/" + net::percentEncoded(id)),
                             kRetryCap);
    return answer && succeeded(*answer);
}

// Only the name is sent, so the item keeps its id, its parent and its contents.
bool GDriveWrapper::renameFile(const std::string& id, const std::string& name) {
    net::HttpRequest made = request("PATCH", GDriveAuthorization::apiHost() + kFilesPath + "/" + net::percentEncoded(id));
    made.headers = {{"Content-Type", "application/json; charset=UTF-8"}};
    made.body = fnd::writeJson(fnd::Value::dictionary({{"name", fnd::Value(name)}}));
    const auto answer = send(made, kRetryCap);
    return answer && succeeded(*answer);
}

// Looks in the records first, then asks the service. An empty result without an error text means
// that the folder does not exist, while a failed request leaves a text behind. Callers tell the
// two apart through currentError, which is why the failed flag of findChild is not read here.
std::optional<RemoteItem> GDriveWrapper::folderAt(const std::string& folderPath) {
    auto folder = records_.find(folderPath);
    if (folder && folder->isFolder) return folder;
    const std::string session = firstComponent(folderPath);
    // loadDirectoryCacheUsing calls folderAt in turn, but with the session's name alone. That has
    // no slash, so the inner call takes the branch below and the recursion ends there.
    if (session != folderPath) {
        // A sub-folder of a session not listed in this run: the session's listing records it.
        if (!loadDirectoryCacheUsing(session)) return std::nullopt;
        folder = records_.find(folderPath);
        return folder && folder->isFolder ? folder : std::nullopt;
    }
    const auto home = homeDirectory();
    if (!home) return std::nullopt;
    bool failed = false;
    folder = findChild(home->id, folderPath, true, failed);
    // Only a found folder is recorded. One that is absent is looked for again on the next call, so
    // a folder created later is seen.
    if (folder) records_.put(folderPath, *folder);
    return folder;
}

std::optional<RemoteItem> GDriveWrapper::createDirectory(const std::string& name,
                                                         const std::optional<std::string>& sessionFolder) {
    clearError();
    const auto parent = sessionFolder ? folderAt(*sessionFolder) : ensureHomeDirectory();
    if (!parent) {
        // folderAt can come back empty without a text when the folder is simply absent. A text
        // already set by a failed request says more and is kept.
        if (!currentError()) fail(fnd::format(kCantFindFormat, sessionFolder.value_or(kDeviceFolderText)));
        return std::nullopt;
    }
    // Drive keeps any number of items of one name: a folder made before is the one asked for.
    bool failed = false;
    auto folder = findChild(parent->id, name, true, failed);
    if (failed) return std::nullopt;
    if (!folder) folder = createFolder(name, parent->id);
    if (!folder) {
        FND_LOG(fnd::format(kFolderCreationErrorFormat, currentError().value_or(""), name));
        return std::nullopt;
    }
    // Recorded under its path, so that uploads into this folder find its id in folderAt without
    // another request.
    records_.put(joinedRemotePath(sessionFolder, name), *folder);
    return folder;
}

// Replaces the content when the parent already holds a file of this name, and creates a new file
// otherwise. The local file is checked before the service is asked for anything, and the records
// change only after the upload has succeeded.
bool GDriveWrapper::uploadFromPath(const std::string& localPath, const std::optional<std::string>& folderPath) {
    clearError();
    const std::string name = fnd::lastPathComponent(localPath);
    // Only a file bound for the home directory counts as history. The same name inside a session
    // folder is uploaded as ordinary data.
    const bool history = !folderPath && isHistoryFileName(name);
    if (history) {
        // A new history file starts a new session: listings of sessions are read again.
        std::lock_guard guard(stateLock_);
        listedSessions_.clear();
    }
    if (!fnd::isRegularFile(localPath)) {
        showAlert(kNoUploadFileTitle, fnd::format(kNoUploadFileFormat, localPath));
        fail(fnd::format(kNoUploadFileErrorFormat, localPath));
        return false;
    }
    const auto parent = folderPath ? folderAt(*folderPath) : ensureHomeDirectory();
    if (!parent) {
        if (!currentError()) fail(fnd::format(kCantFindFormat, folderPath.value_or(kDeviceFolderText)));
        return false;
    }
    bool failed = false;
    const auto existing = findChild(parent->id, name, false, failed);
    // Going on after a failed lookup would treat the file as new and could leave two files of one
    // name in the folder.
    if (failed) return false;
    const auto uploaded = uploadContent(localPath, name, parent->id,
                                        existing ? std::optional<std::string>(existing->id) : std::nullopt);
    if (!uploaded) {
        FND_LOG(fnd::format(kUploadErrorFormat, currentError().value_or(""), localPath, folderPath.value_or("")));
        return false;
    }
    records_.put(joinedRemotePath(folderPath, name), *uploaded);
    if (history) {
        std::lock_guard guard(stateLock_);
        insertHistoryFileName(existing_, name);
    }
    return true;
}

// Works in two steps: a first request opens a resumable session and gets its address in the
// Location header, then sendChunks sends the bytes there. The answer to the last chunk describes
// the stored file, and the item is read from it.
std::optional<RemoteItem> GDriveWrapper::uploadContent(const std::string& localPath, const std::string& name,
                                                       const std::string& parentId,
                                                       const std::optional<std::string>& existingId) {
    const uint64_t size = fnd::fileSize(localPath).value_or(0);
    const std::string api = GDriveAuthorization::apiHost();
    net::HttpRequest begin = request(existingId ? "PATCH" : "POST",
                                     api + kUploadPath + (existingId ? "/" + net::percentEncoded(*existingId) : "") +
                                         "?uploadType=resumable");
    begin.headers = {{"Content-Type", "application/json; charset=UTF-8"},
                     {"X-Upload-Content-Type", kFileMimeType},
                     {"X-Upload-Content-Length", std::to_string(size)}};
    fnd::Value metadata = fnd::Value::dictionary();
    // For an existing file the metadata stays empty: PATCH replaces the content and leaves the
    // name, the parent and the id as they were.
    if (!existingId) {
        metadata.set("name", fnd::Value(name));
        metadata.set("mimeType", fnd::Value(kFileMimeType));
        metadata.set("parents", fnd::Value::array({fnd::Value(parentId)}));
    }
    begin.body = fnd::writeJson(metadata);
    const auto started = send(begin, kRetryCap);
    if (!started || !succeeded(*started)) return std::nullopt;
    const auto session = started->header("Location");
    // The session must be the API's own: the token goes nowhere else.
    if (!session || net::originOf(*session) != net::originOf(api)) {
        fail(kNoSession);
        return std::nullopt;
    }
    const auto finished = sendChunks(*session, localPath, size);
    if (!finished) return std::nullopt;
    const auto body = net::jsonObject(finished->body);
    auto item = body ? itemOf(*body) : std::nullopt;
    if (!item) fail(kGDriveUnreadableAnswer);
    return item;
}

// Sends the file in pieces of up to chunkSize_ bytes and moves on by what the service says it
// holds, not by what was sent. With 10 bytes and chunks of 4 the ranges are 0-3, 4-7 and 8-9. A
// 308 answer means that more is expected, and a success ends the upload.
std::optional<net::HttpResponse> GDriveWrapper::sendChunks(const std::string& session, const std::string& localPath,
                                                           uint64_t size) {
    uint64_t offset = 0;
    double wait = 1;
    const double started = fnd::Clock::shared().now();
    const auto putAt = [&](std::optional<uint64_t> length) {
        net::HttpRequest put = request("PUT", session);
        // Drive uses 308 for "upload incomplete", while HTTP otherwise defines it as a permanent
        // redirect. Redirects are off so that the answer reaches the loop below.
        put.redirects = net::RedirectRule::None;
        if (!length) {
            // Asks how much the service holds.
            put.headers = {{"Content-Range", "bytes */" + std::to_string(size)}};
        } else {
            put.bodyFile = localPath;
            put.bodyFileOffset = offset;
            put.bodyFileLength = *length;
            // Both ends of the range count as included, hence the minus one: offset 4 and length 4
            // of 10 bytes give "bytes 4-7/10".
            put.headers = {{"Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                 std::to_string(offset + *length - 1) + "/" + std::to_string(size)}};
            // Copied because offset moves on while the callback must keep the start of its own
            // chunk. With base 512, 256 bytes done and a size of 1024, the progress is 0.75. The
            // speed is the mean since the upload began, waits included, and the lower limit of
            // 0.001 s avoids a division by zero.
            const uint64_t base = offset;
            put.onProgress = [this, base, size, started](const net::TransferProgress& transfer) {
                if (!transfer.upload || size == 0) return;
                const double seconds = std::max(fnd::Clock::shared().now() - started, 0.001);
                updateProgress(false, static_cast<double>(base + transfer.done) / size, (base + transfer.done) / seconds);
            };
        }
        // The cap of 0 turns off the repeats in send. After a failure the right offset may have
        // changed, so the loop below must ask for it before it sends bytes again.
        return send(put, 0);
    };
    while (true) {
        const uint64_t chunk = std::min<uint64_t>(chunkSize_, size - offset);
        auto answer = putAt(size == 0 ? std::nullopt : std::optional<uint64_t>(chunk));
        if (!answer) return std::nullopt;
        if (answer->isTransient()) {
            // The wait is checked before it is used and doubles after each failure. If the cap
            // were 8, the waits would be 1, 2, 4 and 8 seconds, and the next failure would end the
            // upload. Progress sets the wait back to 1, so the limit applies to failures in a row
            // and not to the whole file.
            if (wait > kRetryCap) {
                succeeded(*answer);
                return std::nullopt;
            }
            FND_LOG(fnd::format(kRepeatFormat, wait, answer->answered() ? answer->statusMessage : answer->error));
            if (!waitUnlessCanceled(wait)) {
                fail(kOperationCanceledText);
                return std::nullopt;
            }
            wait *= 2;
            // The chunk may have arrived in part: the service says where to go on.
            answer = putAt(std::nullopt);
            if (!answer) return std::nullopt;
            // The held range is still unknown, so the loop sends the chunk again from the same
            // offset, with the longer wait kept for the next failure.
            if (answer->isTransient()) continue;
        }
        // This may also be the answer to the status question: when the whole file had arrived and
        // only the reply was lost, the service reports the finished upload here.
        if (answer->succeeded()) return answer;
        if (answer->status != kResumeIncomplete) {
            succeeded(*answer);
            return std::nullopt;
        }
        const auto held = lastByteHeld(answer->header("Range"));
        // One past the last byte held: "bytes=0-3" continues at 4, and no range at all starts
        // again at 0. The limit keeps offset from passing size, since size - offset is unsigned
        // and would wrap to a huge number.
        const uint64_t next = std::min<uint64_t>(held ? *held + 1 : 0, size);
        if (next <= offset) {
            // The service kept nothing of the chunk: waited for and given up on as a failed request is.
            if (wait > kRetryCap) {
                fail(kNoUploadProgress);
                return std::nullopt;
            }
            FND_LOG(fnd::format(kRepeatFormat, wait, kNoUploadProgress));
            if (!waitUnlessCanceled(wait)) {
                fail(kOperationCanceledText);
                return std::nullopt;
            }
            wait *= 2;
        } else {
            wait = 1;
        }
        offset = next;
    }
}

// Uses the recorded id and, for a path inside a session, loads the session's listing once when the
// record is missing or is a folder. A top-level path that is not recorded is not looked up and
// fails at once.
bool GDriveWrapper::getFile(const std::string& path, const std::string& destination) {
    clearError();
    auto file = records_.find(path);
    if ((!file || file->isFolder) && firstComponent(path) != path) {
        if (!loadDirectoryCacheUsing(firstComponent(path))) return false;
        file = records_.find(path);
    }
    if (!file || file->isFolder) {
        fail(fnd::format(kCantFindFormat, path));
        return false;
    }
    net::HttpRequest fetched =
        request("GET", GDriveAuthorization::apiHost() + kFilesPath + "/" + net::percentEncoded(file->id) + "?alt=media");
    fetched.downloadFile = destination;
    fetched.transientRetries = 2;
    // A content link elsewhere does not see the token.
    fetched.redirects = net::RedirectRule::AnyOriginWithoutCredential;
    const double started = fnd::Clock::shared().now();
    fetched.onProgress = [this, started](const net::TransferProgress& transfer) {
        // A negative fraction gives no usable share of the file, so it is not reported.
        if (transfer.upload || transfer.fraction < 0) return;
        const double seconds = std::max(fnd::Clock::shared().now() - started, 0.001);
        updateProgress(true, transfer.fraction, transfer.done / seconds);
    };
    const auto answer = send(fetched, kDownloadRetryCap);
    if (!answer || !succeeded(*answer)) {
        FND_LOG(fnd::format(kDownloadErrorFormat, currentError().value_or(""), path));
        return false;
    }
    return true;
}

// Records the session's entries and, for each folder among them, that folder's entries: two levels
// and no deeper. The lock is held only around listedSessions_, not during the requests.
bool GDriveWrapper::loadDirectoryCacheUsing(const std::string& sessionFolder) {
    {
        std::lock_guard guard(stateLock_);
        if (listedSessions_.count(sessionFolder)) return true;
    }
    const auto folder = folderAt(sessionFolder);
    if (!folder) {
        if (!currentError()) fail(fnd::format(kCantFindFormat, sessionFolder));
        return false;
    }
    const auto entries = listChildren(folder->id, false);
    if (!entries) return false;
    for (const DriveFile& entry : *entries) {
        // Names from the service become parts of record paths. Drive allows a slash inside a name,
        // which would read as a further level, so a name that is not one plain component is left
        // out.
        if (!dev::isPlainPathComponent(entry.item.name)) continue;
        const std::string path = sessionFolder + "/" + entry.item.name;
        records_.put(path, entry.item);
        if (!entry.item.isFolder) continue;
        const auto inner = listChildren(entry.item.id, false);
        if (!inner) return false;
        for (const DriveFile& file : *inner) {
            if (dev::isPlainPathComponent(file.item.name)) records_.put(path + "/" + file.item.name, file.item);
        }
    }
    std::lock_guard guard(stateLock_);
    // Marked only after every inner listing has been read. A failure on the way leaves the session
    // unmarked, so the next call reads it all again and writes over the records already put.
    listedSessions_.insert(sessionFolder);
    return true;
}

// Looks only in devices_ and makes no request, so the devices must have been loaded before. The
// item is returned as a copy, which callers can use after the lock is released.
std::optional<RemoteItem> GDriveWrapper::deviceFolderNamed(const std::string& name) {
    {
        std::lock_guard guard(stateLock_);
        if (const auto found = devices_.find(name); found != devices_.end()) return found->second;
    }
    fail(fnd::format(kCantFindFormat, name));
    return std::nullopt;
}

// Nothing means a failure, while an empty list means that the device folder holds no history
// files. Folders are left out even when their name looks like a history file's.
std::optional<std::vector<std::string>> GDriveWrapper::getDeviceBackupData(const std::string& deviceFolder) {
    clearError();
    const auto device = deviceFolderNamed(deviceFolder);
    if (!device) return std::nullopt;
    const auto entries = listChildren(device->id, false);
    if (!entries) return std::nullopt;
    std::vector<std::string> names;
    for (const DriveFile& entry : *entries) {
        if (!entry.item.isFolder && isHistoryFileName(entry.item.name) && dev::isPlainPathComponent(entry.item.name)) {
            insertHistoryFileName(names, entry.item.name);
        }
    }
    return names;
}

bool GDriveWrapper::deleteDeviceBackup(const std::string& deviceFolder) {
    clearError();
    const auto device = deviceFolderNamed(deviceFolder);
    if (!device) return false;
    FND_LOG(fnd::format(kDeletingFormat, deviceFolder));
    if (!deleteFile(device->id)) {
        FND_LOG(fnd::format(kDeletionErrorFormat, currentError().value_or(""), deviceFolder));
        return false;
    }
    FND_LOG(fnd::format(kDeletedFormat, deviceFolder));
    // The device leaves the map and the order list under one lock, so that the two keep naming the
    // same devices. This comes after the service has confirmed the deletion, so a failure leaves
    // the device listed.
    std::lock_guard guard(stateLock_);
    devices_.erase(deviceFolder);
    std::erase(deviceOrder_, deviceFolder);
    return true;
}

// Deletes the history file first and the session's folder second. If the second step fails, the
// call can be repeated: the missing history file is only logged, and the folder is tried again.
bool GDriveWrapper::deleteDataAtPath(const std::string& sessionFolder) {
    clearError();
    const std::string history = sessionFolder + kHistoryFileExtension;
    const auto home = homeDirectory();
    auto file = records_.find(history);
    if (!file && home) {
        bool failed = false;
        file = findChild(home->id, history, false, failed);
        if (failed) return false;
    }
    // The history file is stored last, so a failed or killed backup left its folder without one: the folder
    // goes all the same.
    if (!file) {
        FND_LOG(fnd::format(kCantFindFormat, history));
    } else {
        FND_LOG(fnd::format(kDeletingFormat, history));
        if (!deleteFile(file->id)) {
            FND_LOG(fnd::format(kDeletionErrorFormat, currentError().value_or(""), history));
            return false;
        }
    }
    records_.remove(history);
    {
        std::lock_guard guard(stateLock_);
        std::erase(existing_, history);
    }
    const auto folder = folderAt(sessionFolder);
    // An empty folder result alone does not show whether the folder is absent or the request
    // failed. The error was cleared at the start, so a text here means a failure, and the records
    // must stay. Without one, an absent folder counts as already deleted.
    if (currentError()) return false;
    if (folder) {
        FND_LOG(fnd::format(kDeletingFormat, sessionFolder));
        // The service deletes a folder with everything in it; the deletion is over only when the folder is gone.
        if (!deleteFile(folder->id)) {
            FND_LOG(fnd::format(kDeletionErrorFormat, currentError().value_or(""), sessionFolder));
            return false;
        }
        FND_LOG(fnd::format(kDeletedFormat, sessionFolder));
    }
    records_.remove(sessionFolder);
    std::lock_guard guard(stateLock_);
    // Forgets that the session was listed, so that a later use of the same name reads the service
    // again.
    listedSessions_.erase(sessionFolder);
    return true;
}

bool GDriveWrapper::moveDeviceBackup(const std::string& deviceFolder, const std::string& newName) {
    clearError();
    std::optional<RemoteItem> device;
    {
        std::lock_guard guard(stateLock_);
        if (const auto found = devices_.find(deviceFolder); found != devices_.end()) device = found->second;
        for (const auto& [name, item] : devices_) {
            // The comparison ignores case but passes over the device itself, so "phone" can become
            // "Phone", while a different device already called "PHONE" blocks the name.
            if (fnd::textEquals(name, newName, fnd::CaseInsensitive) && name != deviceFolder) {
                fail(fnd::format(kNameTakenFormat, newName));
                return false;
            }
        }
    }
    if (!device) {
        fail(fnd::format(kCantFindFormat, deviceFolder));
        return false;
    }
    if (!renameFile(device->id, newName)) {
        FND_LOG(fnd::format(kMoveErrorFormat, currentError().value_or(""), kStorageRootFolderName, deviceFolder,
                            kStorageRootFolderName, newName));
        return false;
    }
    // The rename keeps the id, so the copied item needs only its new name before it is stored
    // under the new key. In the order list the device moves to the end.
    device->name = newName;
    std::lock_guard guard(stateLock_);
    devices_.erase(deviceFolder);
    devices_[newName] = *device;
    std::erase(deviceOrder_, deviceFolder);
    deviceOrder_.push_back(newName);
    return true;
}

} // namespace tessaly
