// The Google Drive client's requests: the credential, the refresh of a refused token, the repeats of what may pass
// later, and the failure each answer stands for.
#include "storage/googledrive/GDriveRequests.h"

#include "storage/AbstractStorageWrapper.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "storage/Repeats.h"
#include "storage/web/WebFailure.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextCompare.h"
#include "net/JsonAnswer.h"
#include "storage/googledrive/GDriveAuthorization.h"
#include "storage/web/WebRequest.h"
#include "storage/web/WebTexts.h"

#include <limits>

namespace tessaly {

namespace {

constexpr char kAnswerFormat[] = "The Google Drive service answered %d (%@)";
constexpr char kServiceErrorFormat[] = "Error code: %@ | message:%@ | data:%@";
constexpr char kRepeatFormat[] = "Repeating a request in %.0fs after: %@";
constexpr long kUnauthorized = 401;

} // namespace

StorageFailure notFoundFailure(const std::string& logText) {
    return StorageFailure::of(StorageFailureCause::NotFound,
                              fnd::localizedFormat("STORAGE_ITEM_NOT_FOUND", kGDriveServiceName), logText);
}

StorageFailure refusedFailure(const std::string& logText) {
    return StorageFailure::of(StorageFailureCause::Other, fnd::localizedFormat("STORAGE_REFUSED", kGDriveServiceName),
                              logText);
}

std::string driveQueryText(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\' || c == '\'') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

GDriveRequests::GDriveRequests(GDriveAuthorization& authorization) : authorization_(authorization) {}

std::optional<RemoteItem> GDriveRequests::itemOf(const fnd::Value& entry) {
    if (!entry["id"].isString() || !entry["name"].isString()) return std::nullopt;
    const bool folder = fnd::textEquals(entry["mimeType"].isString() ? entry["mimeType"].asString() : std::string(),
                                        kFolderMimeType, fnd::CaseInsensitive);
    return RemoteItem{entry["id"].asString(), entry["name"].asString(), folder};
}

std::string GDriveRequests::apiUrl(const std::string& path) { return GDriveAuthorization::apiHost() + path; }

void GDriveRequests::logRepeat(double wait, const std::string& reason) { FND_LOG(fnd::format(kRepeatFormat, wait, reason)); }

net::HttpRequest GDriveRequests::request(const std::string& method, const std::string& url) const {
    net::HttpRequest made;
    made.method = method;
    made.url = url;
    const uint64_t generation = cancelGeneration_;
    const bool cancellable = !clientWork_;
    // The run's cancellation flag is the request runner's; this is the client's own ("OPERATION_CANCELED").
    made.isCanceled = [this, generation, cancellable] { return cancellable && cancelGeneration_ != generation; };
    return made;
}

GDriveOutcome<net::HttpResponse> GDriveRequests::exchange(net::HttpRequest made, Repeats repeats) {
    bool refreshed = false;
    std::string usedToken;
    // Why the exchange was stopped before an answer of the service's.
    std::optional<StorageFailure> stoppedBy;
    WebExchange exchange;
    exchange.authorize = [&](net::HttpRequest& signed_) {
        auto credential = authorization_.credential();
        if (!credential.ok()) {
            // Refused, or a token endpoint that did not answer: the exchange's own failure.
            stoppedBy = credential.error();
            return false;
        }
        signed_.credential = credential.value().first;
        usedToken = credential.value().second;
        return true;
    };
    exchange.judge = [&](const net::HttpResponse& answer) {
        if (answer.status == kUnauthorized && !refreshed) {
            // The access token has run out (or was revoked): one refresh, then the same request again.
            refreshed = true;
            if (auto again = authorization_.refreshIfStill(usedToken); !again.ok()) {
                // Signed out by the refresh's own refusal, or a refresh that met no network: the refresh's failure.
                stoppedBy = again.error();
                return Verdict::stop();
            }
            return Verdict::resend();
        }
        return answer.isTransient() ? Verdict::repeat() : Verdict::finish();
    };
    // The structure load goes on through a cancellation of the person's operation.
    exchange.runCancel = clientWork_ ? RunCancel::Nothing : RunCancel::TransferAndWaits;
    exchange.onRepeat = [](int, double wait, const net::HttpResponse& answer) {
        logRepeat(wait, answer.answered() ? answer.statusMessage : answer.error);
    };
    // The storages' one rule; the last answer is the request's.
    RepeatPolicy policy;
    if (repeats == Repeats::None) policy.maximumRepeats = 0;
    WebOutcome outcome = performWebRequest(std::move(made), exchange, policy);
    std::optional<StorageFailure> failure;
    if (outcome.canceled) {
        failure = canceledStorageFailure();
    } else if (outcome.stopped || !outcome.answer) {
        failure = stoppedBy.value_or(refusedFailure(kNoResponseText));
    }
    if (failure) {
        FND_LOG(failure->logText);
        return fnd::failure(*std::move(failure));
    }
    return *std::move(outcome.answer);
}

GDriveOutcome<net::HttpResponse> GDriveRequests::send(net::HttpRequest made, Repeats repeats) {
    auto answer = exchange(std::move(made), repeats);
    if (!answer.ok() || answer.value().succeeded()) return answer;
    StorageFailure failure = failureOf(answer.value());
    FND_LOG(failure.logText);
    return fnd::failure(std::move(failure));
}

GDriveOutcome<fnd::Value> GDriveRequests::sendForObject(net::HttpRequest made) {
    FND_TRY_ASSIGN(const net::HttpResponse answer, send(std::move(made)));
    auto body = net::jsonObject(answer.body);
    if (!body) return fnd::failure(refusedFailure(kGDriveUnreadableAnswer));
    return *std::move(body);
}

StorageFailure GDriveRequests::failureOf(const net::HttpResponse& answer) {
    if (!answer.answered()) return webStorageFailure(kGDriveServiceName, answer);
    const auto body = net::jsonObject(answer.body);
    std::string reason = answer.statusMessage;
    if (body && (*body)["error"].isDictionary()) {
        const fnd::Value& error = (*body)["error"];
        if (error["message"].isString()) reason = error["message"].asString();
        // The failure's answer is the one alert (outside a run); the service's whole error object goes to the log.
        FND_LOG(fnd::format(kServiceErrorFormat, error["code"], error["message"], error["errors"]));
    }
    return webStorageFailure(kGDriveServiceName, answer, fnd::format(kAnswerFormat, answer.status, reason));
}

} // namespace tessaly
