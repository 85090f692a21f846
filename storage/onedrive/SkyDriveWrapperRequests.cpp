// The OneDrive client's request engine (repeats, throttling, cancellation), its REST calls and its transfer bar.
#include "storage/onedrive/SkyDriveWrapper.h"

#include "core/JSONNullRemoval.h"
#include "core/Supervisor.h"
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

constexpr char kNoListing[] = "The OneDrive service answered without a listing";
constexpr char kStatusFormat[] = "%@\n%@";
constexpr char kThrottledFormat[] = "Throttled by the server: %@";
constexpr char kThrottlingPrefix[] = "Throttling: ";
constexpr char kService[] = "OneDrive";
constexpr char kCantCreateFormat[] = "Can't create directory at <%@>";
constexpr char kDescription[] = "Tessaly data";
constexpr long kThrottled = 420;
constexpr long kUnauthorized = 401;
// The part of an error answer that an error text keeps.
constexpr size_t kAnswerTextLimit = 512;

int longestThrottleWait() {
    const int64_t stored = fnd::Settings::shared().integerForKey(kSkyDriveLongestThrottleWaitKey);
    return stored > 0 ? static_cast<int>(std::min<int64_t>(stored, std::numeric_limits<int>::max()))
                      : SkyDriveWrapper::kDefaultLongestThrottleWait;
}

} // namespace

std::optional<RemoteItem> SkyDriveWrapper::itemOf(const fnd::Value& entry) {
    if (!entry["id"].isString() || !entry["name"].isString()) return std::nullopt;
    const std::string type = entry["type"].isString() ? entry["type"].asString() : std::string();
    return RemoteItem{entry["id"].asString(), entry["name"].asString(), type == "folder" || type == "album"};
}

std::optional<int> SkyDriveWrapper::throttleSeconds(const std::string& message) {
    const size_t after = message.rfind(" after ");
    if (after == std::string::npos) return std::nullopt;
    std::string rest = message.substr(after + 7);
    rest = rest.substr(0, rest.find(" seconds"));
    try {
        size_t used = 0;
        const int seconds = std::stoi(rest, &used);
        if (used != rest.size() || seconds < 0) return std::nullopt;
        return seconds;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

fnd::Value SkyDriveWrapper::parsed(const std::string& body) {
    fnd::Value value = fnd::readJson(body);
    JSONNullRemoval::removeNullKeysFromMutableDictionary(value);
    return value;
}

SkyDriveWrapper::Answer SkyDriveWrapper::performQuery(const Query& query) {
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
    request.transientRetries = download ? 2 : 0;
    request.onProgress = [this, getting](const net::TransferProgress& transfer) {
        if (transfer.fraction >= 0) setProgress(getting, transfer.fraction, transfer.bytesPerSecond);
    };
    std::optional<std::string> token;
    bool renewed = false;
    bool notRenewed = false;
    WebExchange exchange;
    exchange.authorize = [&](net::HttpRequest& signed_) {
        setErrorMessage(std::nullopt);
        if (!query.authorized) return true;
        token = accessToken();
        if (!token) return false;
        signed_.credential = serviceCredential("bearer " + *token, apiUrl());
        return true;
    };
    exchange.judge = [&](const net::HttpResponse& answer) {
        // A refused token (it ran out before the keep-alive came round) is renewed once and the request sent
        // again; when the renewal fails (refused, and the account signed out, or it met no network) no repeat
        // with the refused token can pass.
        if (answer.status == kUnauthorized && query.authorized && !renewed) {
            renewed = true;
            if (renewRefusedToken(*token)) return Verdict::resend();
            notRenewed = true;
            // Still signed in: the renewal met no network or a server in trouble, and its text says so.
            if (accessToken() && hasError()) return Verdict::stop();
        }
        if (answer.succeeded()) return Verdict::finish();
        int delay = kRetryDelaySeconds;
        if (!answer.answered()) {
            FND_LOG(answer.error);
            setFailure(kNoResponseText, plainWebFailure(kService, answer));
        } else if (answer.status == kThrottled) {
            fnd::Value body;
            try {
                body = parsed(answer.body);
            } catch (const fnd::FormatError& error) {
                setErrorMessage(std::string(error.what()));
                return Verdict::stop();
            }
            const std::string message = body["error"]["message"].isString() ? body["error"]["message"].asString() : "";
            delay = std::min(throttleSeconds(message).value_or(0) + kThrottleExtraSeconds, longestThrottleWait());
            setFailure(fnd::format(kThrottledFormat, message), fnd::localizedFormat("STORAGE_BUSY", kService));
        } else {
            setFailure(fnd::format(kStatusFormat, webStatusLine(answer), answer.body.substr(0, kAnswerTextLimit)),
                       plainWebFailure(kService, answer));
            FND_LOG(*errorMessage());
        }
        if (notRenewed) return Verdict::stop();
        // A refusal (403, 404, 507...) or a name that cannot be found says the same again: it is not repeated.
        if (answer.status != kThrottled && !mayPassLater(answer)) return Verdict::finish();
        return Verdict::repeat(delay, delay > kRetryDelaySeconds ? kThrottlingPrefix : "");
    };
    exchange.canceled = [this, generation] { return cancelGeneration_ != generation; };
    // Token requests are not the person's work: a cancellation ends their waits only.
    exchange.runCancel = query.authorized ? RunCancel::TransferAndWaits : RunCancel::WaitsOnly;
    exchange.onRepeat = [this](int, double, const net::HttpResponse&) { setProgress(false, -1, 0); };
    const WebOutcome outcome = performWebRequest(std::move(request), exchange);
    if (outcome.canceled) {
        setErrorMessage(std::string(kOperationCanceledText));
        return {};
    }
    // The last answer, also of an exchange the refused token stopped.
    if (query.authorized && outcome.answer && outcome.answer->answered() && outcome.answer->status == kUnauthorized) {
        tokenRefusedHere_ = true;
    }
    if (outcome.stopped && !notRenewed) return {};
    const net::HttpResponse* answer = outcome.finalAnswer();
    if (!answer || !answer->succeeded()) {
        // The backend's operation shows its final failure (none while a run goes on): a request of its own, or of
        // background work (a free-space read, the keep-alive), shows nothing.
        Answer failed;
        if (answer && answer->answered()) {
            failed.status = answer->status;
            if (const auto body = net::jsonObject(answer->body); body && (*body)["error"].isString()) {
                failed.errorCode = (*body)["error"].asString();
            }
        }
        return failed;
    }
    if (download || answer->body.empty()) return {true, std::nullopt, 0, {}};
    try {
        fnd::Value json = parsed(answer->body);
        return {true, std::move(json), 0, {}};
    } catch (const fnd::FormatError& error) {
        setErrorMessage(std::string(error.what()));
        return {true, std::nullopt, 0, {}};
    }
}

std::string SkyDriveWrapper::progressText(bool downloading, double fraction, double kibPerSecond) {
    return TransferBar::progressText(downloading, fraction, kibPerSecond * 1024);
}

void SkyDriveWrapper::setProgress(bool downloading, double fraction, double bytesPerSecond) {
    if (!transferBar_.isNewStep(fraction)) return;
    const std::string text = progressText(downloading, fraction, bytesPerSecond / 1024);
    transferBar_.whenShown([fraction, downloading, text](gui::NoticeBar& bar) {
        if (!downloading && fraction > -1 && fraction < 1) Supervisor::sharedSupervisor().notifyProgress(fraction, std::nullopt);
        bar.setText(text, false);
        if (fraction >= 1) {
            bar.setText(TransferBar::kDoneText, false);
            Supervisor::sharedSupervisor().notifyProgress(0.0, std::nullopt);
        }
    });
    if (Supervisor::sharedSupervisor().isCanceled()) hideProgress();
}

void SkyDriveWrapper::retrieveAccountName() {
    const Answer answer = performQuery({"GET", apiUrl()});
    if (!answer.json || !(*answer.json)["name"].isString()) return;
    std::lock_guard guard(lock_);
    accountName_ = (*answer.json)["name"].asString();
}

void SkyDriveWrapper::retrieveQuota() {
    const Answer answer = performQuery({"GET", apiUrl() + "/skydrive/quota"});
    if (!answer.json || !(*answer.json)["available"].isNumber()) return;
    freeSpace_ = (*answer.json)["available"].asReal() / 1048576.0;
}

std::optional<std::vector<RemoteItem>> SkyDriveWrapper::loadFileListFrom(const std::optional<RemoteItem>& folder) {
    const std::string url = folder && !folder->id.empty() ? itemUrl() + net::percentEncoded(folder->id) + "/files"
                                                          : apiUrl() + "/skydrive/files";
    const Answer answer = performQuery({"GET", url});
    if (!answer.succeeded || hasError() || !answer.json || !(*answer.json)["data"].isArray()) {
        if (answer.succeeded && !hasError()) setErrorMessage(std::string(kNoListing));
        return std::nullopt;
    }
    std::vector<RemoteItem> items;
    for (const fnd::Value& entry : (*answer.json)["data"].asArray()) {
        if (auto item = itemOf(entry)) items.push_back(std::move(*item));
    }
    return items;
}

std::optional<RemoteItem> SkyDriveWrapper::createDirectory(const std::string& name,
                                                           const std::optional<RemoteItem>& parent) {
    if (name.empty()) return std::nullopt;
    if (!parent || parent->id.empty()) {
        setErrorMessage(fnd::format(kCantCreateFormat, (parent ? parent->name : std::string()) + "/" + name));
        return std::nullopt;
    }
    Query query{"POST", itemUrl() + net::percentEncoded(parent->id)};
    query.headers = {{"Content-Type", "application/json"}};
    query.body = fnd::writeJson(fnd::Value::dictionary({{"name", fnd::Value(name)}, {"description", fnd::Value(kDescription)}}));
    const Answer answer = performQuery(query);
    if (!answer.succeeded || hasError() || !answer.json) return std::nullopt;
    auto item = itemOf(*answer.json);
    if (item) item->isFolder = true;
    return item;
}

bool SkyDriveWrapper::rename(const RemoteItem& item, const std::string& name) {
    if (item.id.empty()) return false;
    Query query{"PUT", itemUrl() + net::percentEncoded(item.id)};
    query.headers = {{"Content-Type", "application/json"}};
    query.body = fnd::writeJson(fnd::Value::dictionary({{"name", fnd::Value(name)}, {"description", fnd::Value(kDescription)}}));
    return performQuery(query).succeeded && !hasError();
}

bool SkyDriveWrapper::deleteFileData(const RemoteItem& item) {
    if (item.id.empty()) return false;
    if (!performQuery({"DELETE", itemUrl() + net::percentEncoded(item.id)}).succeeded || hasError()) return false;
    std::lock_guard guard(lock_);
    if (rootDirectoryData_ && fnd::textEquals(rootDirectoryData_->id, item.id, fnd::CaseInsensitive)) {
        rootDirectoryData_.reset();
    }
    return true;
}

std::optional<RemoteItem> SkyDriveWrapper::uploadFile(const std::string& localPath,
                                                      const std::optional<RemoteItem>& folder) {
    if (!accessToken()) return std::nullopt;
    const auto target = folder ? folder : ensureDeviceFolder();
    if (!target || target->id.empty()) {
        setErrorMessage(fnd::format(kCantCreateFormat, fnd::lastPathComponent(localPath)));
        return std::nullopt;
    }
    Query query{"PUT", itemUrl() + net::percentEncoded(target->id) + "/files/" +
                           net::percentEncoded(fnd::lastPathComponent(localPath) + kSkyDriveUploadSuffix)};
    query.bodyPath = localPath;
    const Answer answer = performQuery(query);
    if (!answer.succeeded || hasError() || !answer.json) return std::nullopt;
    return itemOf(*answer.json);
}

bool SkyDriveWrapper::downloadFileData(const RemoteItem& item, const std::string& localPath) {
    if (item.id.empty()) return false;
    Query query{"GET", itemUrl() + net::percentEncoded(item.id) + "/content"};
    query.downloadPath = localPath;
    return performQuery(query).succeeded && !hasError();
}

} // namespace tessaly
