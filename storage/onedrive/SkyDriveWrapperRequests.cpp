// The OneDrive client's request engine (repeats, throttling, cancellation), its REST calls and its transfer bar.
#include "storage/onedrive/SkyDriveWrapper.h"

#include "core/JSONNullRemoval.h"
#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/Path.h"
#include "fnd/settings/Settings.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "fnd/values/FormatError.h"
#include "fnd/values/Json.h"
#include "gui/NoticeBar.h"
#include "net/HttpClient.h"
#include "net/JsonAnswer.h"
#include "net/UrlEncoding.h"
#include "storage/web/WebFailure.h"
#include "storage/web/WebRequest.h"
#include "storage/web/WebTexts.h"

#include <limits>

namespace tessaly {

namespace {

// The log text of failureOf() for any answer that succeeded without the field or item its caller
// reads, not only for file lists.
constexpr char kNoListing[] = "The OneDrive service answered without a listing";
constexpr char kNotSignedIn[] = "No OneDrive access token: not signed in";
constexpr char kStatusFormat[] = "%@\n%@";
constexpr char kThrottledFormat[] = "Throttled by the server: %@";
constexpr char kThrottlingPrefix[] = "Throttling: ";
constexpr const char* kService = kSkyDriveServiceName;
constexpr char kCantCreateFormat[] = "Can't create directory at <%@>";
constexpr char kDescription[] = "Tessaly data";
// This status takes its own path in the judge of performQuery(), where the wait is read from the
// message; other failed statuses are sorted by mayPassLater().
constexpr long kThrottled = 420;
constexpr long kUnauthorized = 401;
// The part of an error answer that an error text keeps.
constexpr size_t kAnswerTextLimit = 512;

// Read anew at each throttled answer, so a changed setting counts from the next one. The stored
// 64-bit number is cut to the largest int before the cast, which could otherwise turn a huge value
// into a negative wait; 0 or less gives the default of 600.
int longestThrottleWait() {
    const int64_t stored = fnd::Settings::shared().integerForKey(kSkyDriveLongestThrottleWaitKey);
    return stored > 0 ? static_cast<int>(std::min<int64_t>(stored, std::numeric_limits<int>::max()))
                      : SkyDriveWrapper::kDefaultLongestThrottleWait;
}

} // namespace

// Only the id and the name are required: an entry without a textual "type" is still an item, read
// as a file. An album holds items too and counts as a folder.
std::optional<RemoteItem> SkyDriveWrapper::itemOf(const fnd::Value& entry) {
    if (!entry["id"].isString() || !entry["name"].isString()) return std::nullopt;
    const std::string type = entry["type"].isString() ? entry["type"].asString() : std::string();
    return RemoteItem{entry["id"].asString(), entry["name"].asString(), type == "folder" || type == "album"};
}

// Takes the text between the last " after " and " seconds": for "... try again after 30 seconds."
// the rest is "30 seconds.", cut to "30". Without " seconds" the whole rest is kept, so "after 30"
// also gives 30, while "after 30." gives none because of the full stop.
std::optional<int> SkyDriveWrapper::throttleSeconds(const std::string& message) {
    const size_t after = message.rfind(" after ");
    if (after == std::string::npos) return std::nullopt;
    std::string rest = message.substr(after + 7);
    rest = rest.substr(0, rest.find(" seconds"));
    try {
        size_t used = 0;
        const int seconds = std::stoi(rest, &used);
        // std::stoi stops at the first character it can't use and accepts a sign, so "30x" and
        // "-5" have to be turned down here.
        if (used != rest.size() || seconds < 0) return std::nullopt;
        return seconds;
    } catch (const std::exception&) {
        // std::stoi throws both for text without a number and for a number too large for an int;
        // either counts as no wait given.
        return std::nullopt;
    }
}

// With the nulls gone, a field sent as null reads the same as one not sent, and the readers need a
// single type test for both.
fnd::Value SkyDriveWrapper::parsed(const std::string& body) {
    fnd::Value value = fnd::readJson(body);
    JSONNullRemoval::removeNullKeysFromMutableDictionary(value);
    return value;
}

// Builds the request, hands it to performWebRequest() with callbacks that add the token and judge
// each answer, then sorts the outcome in a fixed order: canceled, stopped for a reason of its own,
// failed, succeeded. The callbacks write to locals of this call that are read again afterwards, so
// the exchange must be over before this returns. Every answer that did not succeed carries a
// failure, which failureOf() relies on.
SkyDriveWrapper::Answer SkyDriveWrapper::performQuery(const Query& query) {
    // Taken before anything is sent: a cancellation from here on changes the counter and ends this
    // exchange, while an earlier one does not touch it.
    const uint64_t generation = cancelGeneration_;
    const bool download = query.downloadPath.has_value();
    const bool getting = fnd::textEquals(query.method, "GET", fnd::CaseInsensitive);
    net::HttpRequest request;
    request.method = query.method;
    request.url = query.url;
    request.headers = query.headers;
    request.body = query.body;
    request.bodyFile = query.bodyPath;
    request.downloadFile = query.downloadPath;
    // A download is answered from a link on another host, which must not see the token.
    request.redirects = download ? net::RedirectRule::AnyOriginWithoutCredential : net::RedirectRule::SameOrigin;
    // The transport's own resume of a broken download from where it stopped, not a repeat of the exchange.
    request.transientRetries = download ? kDownloadResumes : 0;
    request.onProgress = [this, getting](const net::TransferProgress& transfer) {
        // A negative fraction means the size is not known; passing it on would replace the
        // progress text with "...".
        if (transfer.fraction >= 0) setProgress(getting, transfer.fraction, transfer.bytesPerSecond);
    };
    // Kept outside the callback because the judge needs the very token the refused request
    // carried: renewRefusedToken() compares with it to see whether another request already got a
    // new one.
    std::optional<std::string> token;
    bool renewed = false;
    // Why the exchange stopped before a final answer, when it is not that answer's.
    std::optional<StorageFailure> stopped;
    WebExchange exchange;
    // The token is read in here and not once before the exchange, so that a resend after a renewal
    // carries the new one. Without a token nothing is sent, and the reason goes into `stopped`.
    exchange.authorize = [&](net::HttpRequest& signed_) {
        if (!query.authorized) return true;
        token = accessToken();
        if (!token) {
            stopped = StorageFailure::of(StorageFailureCause::SignInRefused,
                                         fnd::localizedFormat("STORAGE_LOGIN_REFUSED", kService), kNotSignedIn);
            return false;
        }
        signed_.credential = serviceCredential("bearer " + *token, apiUrl());
        return true;
    };
    exchange.judge = [&](const net::HttpResponse& answer) {
        // A refused token (it ran out before the keep-alive came round) is renewed once and the request sent
        // again; when the renewal fails no repeat with the refused token can pass: a renewal that met no network
        // or a server in trouble answers its own failure, one the service refused answers this refusal.
        if (answer.status == kUnauthorized && query.authorized && !renewed) {
            // Set before the renewal is tried, so a second 401 in the same exchange skips this
            // branch and is judged like any other failed answer.
            renewed = true;
            // A token exchange's own requests renew nothing: their refusal is the exchange's answer.
            if (query.onRefused == OnRefusedToken::Answer) return Verdict::stop();
            const auto renewal = renewRefusedToken(*token);
            if (renewal.ok()) return Verdict::resend();
            if (renewal.error().cause != StorageFailureCause::SignInRefused) stopped = renewal.error();
            return Verdict::stop();
        }
        if (answer.succeeded()) return Verdict::finish();
        if (!answer.answered()) FND_LOG(answer.error);
        if (answer.status != kThrottled) {
            // A refusal (403, 404, 507...) or a name that cannot be found says the same again: it is not repeated.
            return mayPassLater(answer) ? Verdict::repeat() : Verdict::finish();
        }
        try {
            const fnd::Value body = parsed(answer.body);
            const std::string message = body["error"]["message"].isString() ? body["error"]["message"].asString() : "";
            FND_LOG(fnd::format(kThrottledFormat, message));
            // "after 30 seconds" gives 30 + 60 = 90 s, a message without a number 0 + 60 = 60 s,
            // and 900 asked for gives 960, cut to 600 under the default limit.
            const int delay =
                std::min(throttleSeconds(message).value_or(0) + kThrottleExtraSeconds, longestThrottleWait());
            // The prefix marks only waits longer than the ordinary one; a limit set to 5 s or less
            // repeats without it.
            return Verdict::repeat(delay, delay > kRetryDelaySeconds ? kThrottlingPrefix : "");
        } catch (const fnd::FormatError& error) {
            // A throttling answer whose body is not JSON ends the exchange at once instead of
            // being repeated with a guessed wait.
            stopped = StorageFailure::of(StorageFailureCause::Other, fnd::localizedFormat("STORAGE_REFUSED", kService),
                                         error.what());
            return Verdict::stop();
        }
    };
    exchange.canceled = [this, generation] { return cancelGeneration_ != generation; };
    // Token requests are not the person's work: a cancellation ends their waits only.
    exchange.runCancel = query.authorized ? RunCancel::TransferAndWaits : RunCancel::WaitsOnly;
    // The -1 stands for waiting: it shows "..." and is kept from the Supervisor by setProgress(),
    // so the direction passed here has no effect.
    exchange.onRepeat = [this](int, double, const net::HttpResponse&) { setProgress(false, -1, 0); };
    const WebOutcome outcome = performWebRequest(std::move(request), exchange);
    Answer failed;
    // Tested first, so a cancellation wins over an answer that came in as well.
    if (outcome.canceled) {
        failed.failure = canceledStorageFailure();
        return failed;
    }
    // A stop with `stopped` still empty means the judge ended on the answer itself, as with a
    // refused token that was not renewed; the block below then reports that answer.
    if (outcome.stopped && stopped) {
        failed.failure = stopped;
        return failed;
    }
    const net::HttpResponse* answer = outcome.answer ? &*outcome.answer : nullptr;
    // No answer object at all is a different case from one whose answered() is false: the latter
    // still brings the transport's error text for the log.
    if (!answer || !answer->succeeded() || outcome.stopped) {
        if (!answer) {
            failed.failure = StorageFailure::of(StorageFailureCause::NotAnswering,
                                                fnd::localizedFormat("STORAGE_NOT_REACHED", kService), kNoResponseText);
            return failed;
        }
        if (answer->answered()) {
            failed.status = answer->status;
            // Only a textual "error" is kept. Where "error" is an object with a "message", as the
            // throttling branch reads it, the code stays empty.
            if (const auto body = net::jsonObject(answer->body); body && (*body)["error"].isString()) {
                failed.errorCode = (*body)["error"].asString();
            }
        }
        const std::string log =
            answer->answered()
                ? fnd::format(kStatusFormat, webStatusLine(*answer), answer->body.substr(0, kAnswerTextLimit))
                : answer->error;
        // The service's throttling to the end: busy, as a 503 is.
        failed.failure = answer->status == kThrottled
                             ? StorageFailure::of(StorageFailureCause::NotAnswering,
                                                  fnd::localizedFormat("STORAGE_BUSY", kService), log)
                             : webStorageFailure(kService, *answer, log);
        return failed;
    }
    // Success without JSON is normal for a download, whose content went to the file, and for an
    // empty body. Callers that need a field must therefore test `json` as well as `succeeded`.
    if (download || answer->body.empty()) return {true, std::nullopt, 0, {}, std::nullopt};
    try {
        fnd::Value json = parsed(answer->body);
        return {true, std::move(json), 0, {}, std::nullopt};
    } catch (const fnd::FormatError& error) {
        // An unreadable body turns a successful status into a failure, so a change the service has
        // already made can be reported as failed.
        failed.failure = StorageFailure::of(StorageFailureCause::Other, fnd::localizedFormat("STORAGE_REFUSED", kService),
                                            error.what());
        return failed;
    }
}

namespace {

// An item the service never named: nothing to send a request about.
StorageFailure unknownItem(const RemoteItem& item) {
    // The check comes before the request because an empty id would leave the bare item base as the
    // address to delete or rename.
    return StorageFailure::of(StorageFailureCause::NotFound, fnd::localizedFormat("STORAGE_ITEM_NOT_FOUND", kService),
                              fnd::format(kCantFindFormat, item.name));
}

} // namespace

// performQuery() sets `failure` whenever it fails, so reaching the second return means the service
// said yes but left out what the caller needs.
StorageFailure SkyDriveWrapper::failureOf(const Answer& answer) {
    if (answer.failure) return *answer.failure;
    // Answered, but without what the request asks for.
    return StorageFailure::of(StorageFailureCause::Other, fnd::localizedFormat("STORAGE_REFUSED", kService), kNoListing);
}

std::string SkyDriveWrapper::progressText(bool downloading, double fraction, double kibPerSecond) {
    // The bar takes bytes per second: 512 KiB/s is passed on as 524,288.
    return TransferBar::progressText(downloading, fraction, kibPerSecond * 1024);
}

// Called for each progress report and before each repeat. A fraction that isNewStep() turns down
// does nothing further, not even the cancellation check at the end.
void SkyDriveWrapper::setProgress(bool downloading, double fraction, double bytesPerSecond) {
    if (!transferBar_.isNewStep(fraction)) return;
    const std::string text = progressText(downloading, fraction, bytesPerSecond / 1024);
    transferBar_.whenShown([fraction, downloading, text](gui::NoticeBar& bar) {
        // Only uploads in progress reach the Supervisor: the waiting value -1 and the finished
        // value 1 are both left out.
        if (!downloading && fraction > -1 && fraction < 1) Supervisor::sharedSupervisor().notifyProgress(fraction, std::nullopt);
        TransferBar::showText(bar, fraction >= 1 ? std::string() : text);
        // The end of a transfer in either direction clears the text and sets the Supervisor's
        // progress back to zero, so no full bar stays behind.
        if (fraction >= 1) Supervisor::sharedSupervisor().notifyProgress(0.0, std::nullopt);
    });
    if (Supervisor::sharedSupervisor().isCanceled()) hideProgress();
}

void SkyDriveWrapper::retrieveAccountName(OnRefusedToken onRefused) {
    Query query{"GET", apiUrl()};
    query.onRefused = onRefused;
    const Answer answer = performQuery(query);
    // A failure is dropped on purpose of the signature, which returns nothing: the name known
    // before stays in place.
    if (!answer.json || !(*answer.json)["name"].isString()) return;
    // Taken only after the request has returned, since lock_ may not be held over one.
    std::lock_guard guard(lock_);
    accountName_ = (*answer.json)["name"].asString();
}

SkyDriveWrapper::Outcome<void> SkyDriveWrapper::retrieveQuota(OnRefusedToken onRefused) {
    Query query{"GET", apiUrl() + "/skydrive/quota"};
    query.onRefused = onRefused;
    const Answer answer = performQuery(query);
    if (!answer.json || !(*answer.json)["available"].isNumber()) return fnd::failure(failureOf(answer));
    // Divided by 1024 * 1024: 5,368,709,120 becomes 5120. The field is atomic and needs no lock;
    // after a failure it keeps its last value.
    freeSpace_ = (*answer.json)["available"].asReal() / 1048576.0;
    return {};
}

// Without a folder, or with one that has no id, the top of the drive is listed. An empty "data"
// array is a success with no items, while a missing one is a failure, so callers can tell an empty
// folder from a bad answer.
SkyDriveWrapper::Outcome<std::vector<RemoteItem>> SkyDriveWrapper::loadFileListFrom(
    const std::optional<RemoteItem>& folder, OnRefusedToken onRefused) {
    const std::string url = folder && !folder->id.empty() ? itemUrl() + net::percentEncoded(folder->id) + "/files"
                                                          : apiUrl() + "/skydrive/files";
    Query query{"GET", url};
    query.onRefused = onRefused;
    const Answer answer = performQuery(query);
    if (!answer.succeeded || !answer.json || !(*answer.json)["data"].isArray()) return fnd::failure(failureOf(answer));
    std::vector<RemoteItem> items;
    for (const fnd::Value& entry : (*answer.json)["data"].asArray()) {
        // An entry without an id or a name is skipped and does not fail the list, which can thus
        // be shorter than what the service sent.
        if (auto item = itemOf(entry)) items.push_back(std::move(*item));
    }
    return items;
}

SkyDriveWrapper::Outcome<RemoteItem> SkyDriveWrapper::createDirectory(const std::string& name,
                                                                      const std::optional<RemoteItem>& parent) {
    // Refused before any request: the new folder's address is built from the parent's id, so a
    // parent that was never found can't be used.
    if (name.empty() || !parent || parent->id.empty()) {
        const std::string text = fnd::format(kCantCreateFormat, (parent ? parent->name : std::string()) + "/" + name);
        return fnd::failure(StorageFailure::of(StorageFailureCause::NotFound, text));
    }
    Query query{"POST", itemUrl() + net::percentEncoded(parent->id)};
    query.headers = {{"Content-Type", "application/json"}};
    query.body = fnd::writeJson(fnd::Value::dictionary({{"name", fnd::Value(name)}, {"description", fnd::Value(kDescription)}}));
    const Answer answer = performQuery(query);
    std::optional<RemoteItem> item;
    if (answer.succeeded && answer.json) item = itemOf(*answer.json);
    if (!item) return fnd::failure(failureOf(answer));
    // The answer may lack a "type", which itemOf() reads as a file; what was just made here is a
    // folder in any case.
    item->isFolder = true;
    return *item;
}

// The status alone decides, as nothing is read from the answer. The folders held in the fields are
// left as they are; forgetDeviceFolder() is what drops this device's.
SkyDriveWrapper::Outcome<void> SkyDriveWrapper::rename(const RemoteItem& item, const std::string& name,
                                                       OnRefusedToken onRefused) {
    if (item.id.empty()) return fnd::failure(unknownItem(item));
    Query query{"PUT", itemUrl() + net::percentEncoded(item.id)};
    query.onRefused = onRefused;
    query.headers = {{"Content-Type", "application/json"}};
    query.body = fnd::writeJson(fnd::Value::dictionary({{"name", fnd::Value(name)}, {"description", fnd::Value(kDescription)}}));
    const Answer answer = performQuery(query);
    if (!answer.succeeded) return fnd::failure(failureOf(answer));
    return {};
}

SkyDriveWrapper::Outcome<void> SkyDriveWrapper::deleteFileData(const RemoteItem& item) {
    if (item.id.empty()) return fnd::failure(unknownItem(item));
    const Answer answer = performQuery({"DELETE", itemUrl() + net::percentEncoded(item.id)});
    if (!answer.succeeded) return fnd::failure(failureOf(answer));
    std::lock_guard guard(lock_);
    // When the deleted item is the folder held in this field, it is forgotten, so that later work
    // does not address an id that is gone. This happens only after the service confirmed the
    // deletion.
    if (rootDirectoryData_ && fnd::textEquals(rootDirectoryData_->id, item.id, fnd::CaseInsensitive)) {
        rootDirectoryData_.reset();
    }
    return {};
}

SkyDriveWrapper::Outcome<RemoteItem> SkyDriveWrapper::uploadFile(const std::string& localPath,
                                                                 const std::optional<RemoteItem>& folder) {
    // A given folder is used as it is; without one, ensureDeviceFolder() may send requests of its
    // own first, and its failure is returned before the file is touched.
    auto target = folder ? Outcome<RemoteItem>(*folder) : ensureDeviceFolder();
    if (!target.ok()) return target;
    // The suffix is added to the full local name before encoding, so "notes.txt" is stored as
    // "notes.txt.pdf" and a space or slash can't break the address.
    Query query{"PUT", itemUrl() + net::percentEncoded(target.value().id) + "/files/" +
                           net::percentEncoded(fnd::lastPathComponent(localPath) + kSkyDriveUploadSuffix)};
    query.bodyPath = localPath;
    const Answer answer = performQuery(query);
    std::optional<RemoteItem> item;
    if (answer.succeeded && answer.json) item = itemOf(*answer.json);
    // A success status is not enough here: without an item in the answer the caller would have no
    // id for the stored file, so it counts as failed.
    if (!item) return fnd::failure(failureOf(answer));
    return *item;
}

SkyDriveWrapper::Outcome<void> SkyDriveWrapper::downloadFileData(const RemoteItem& item, const std::string& localPath) {
    if (item.id.empty()) return fnd::failure(unknownItem(item));
    Query query{"GET", itemUrl() + net::percentEncoded(item.id) + "/content"};
    query.downloadPath = localPath;
    // No JSON comes back for a download, so only `succeeded` is tested; testing `json` as the
    // other calls do would fail each one.
    const Answer answer = performQuery(query);
    if (!answer.succeeded) return fnd::failure(failureOf(answer));
    return {};
}

} // namespace tessaly
