#include "storage/web/WebRequest.h"

#include "storage/web/WebFailure.h"

#include "core/Supervisor.h"
#include "net/HttpClient.h"
#include "fnd/text/TextPieces.h"
#include "net/UrlEncoding.h"

#include <algorithm>

namespace tessaly {

namespace {

constexpr char kRetryAfterHeader[] = "Retry-After";

bool runCanceled() { return Supervisor::sharedSupervisor().isCanceled(); }

} // namespace

net::Credential serviceCredential(std::string headerValue, const std::string& serviceUrl) {
    net::Credential credential{std::move(headerValue), {}};
    if (auto origin = net::originOf(serviceUrl)) credential.origins.push_back(*origin);
    return credential;
}

std::string webStatusLine(const net::HttpResponse& answer) {
    return "HTTP " + std::to_string(answer.status) + (answer.statusMessage.empty() ? std::string() : " " + answer.statusMessage);
}

namespace {

// An exchange that broke off after the HTTP layer sent it again itself: its retries were the repeats.
bool transportRepeated(const net::HttpRequest& request, const net::HttpResponse& answer) {
    const bool brokenOff = answer.failure == net::HttpFailure::NoAnswer || answer.failure == net::HttpFailure::TimedOut;
    return brokenOff && request.transientRetries > 0;
}

// The wait an answer asks for before the request is sent again ("Retry-After: 30"), in seconds.
std::optional<double> askedWait(const net::HttpResponse& answer) {
    const auto value = answer.header(kRetryAfterHeader);
    if (!value) return std::nullopt;
    const std::string text = fnd::trimmed(*value);
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stod(text);
}

Verdict byCause(const net::HttpResponse& answer) {
    if (answer.succeeded()) return Verdict::finish();
    return webStorageFailure({}, answer).mayPassLater() ? Verdict::repeat() : Verdict::finish();
}

} // namespace

WebOutcome performWebRequest(net::HttpRequest request, const WebExchange& exchange, const RepeatPolicy& policy) {
    const auto clientCanceled = [&exchange] { return exchange.canceled && exchange.canceled(); };
    // A cancellation ends the transfer in flight: libcurl asks this while bytes move.
    request.isCanceled = [own = std::move(request.isCanceled), clientCanceled, &exchange] {
        return (own && own()) || clientCanceled() ||
               (exchange.runCancel == RunCancel::TransferAndWaits && runCanceled());
    };
    // A clean-up that tries once has the transport's own retries left out too.
    if (SingleAttempts::active()) request.transientRetries = 0;
    RepeatRule rule = policy;
    rule.waitsEndOnCancel = exchange.runCancel != RunCancel::Nothing;
    WebOutcome outcome;
    // The waits between repeats so far.
    double waited = 0;
    // One attempt: sent (again at once while the judge asks for a resend) until its answer is final or may pass
    // later; true when it ended without an answer to repeat.
    const auto attempt = [&](RepeatRequest& next) -> fnd::Result<bool, StorageFailure> {
        while (true) {
            if (exchange.authorize && !exchange.authorize(request)) {
                outcome.stopped = true;
                return true;
            }
            outcome.answer = net::HttpClient::perform(request);
            const net::HttpResponse& answer = *outcome.answer;
            if (answer.failure == net::HttpFailure::Canceled) {
                outcome.canceled = true;
                return true;
            }
            Verdict verdict = exchange.judge ? exchange.judge(answer) : byCause(answer);
            if (verdict.kind == Verdict::Kind::Repeat && transportRepeated(request, answer)) verdict = Verdict::finish();
            // The wait the service asks for is kept while the repeats stay within the rule's whole span; a service
            // that asks for longer is not sent the request again before it said.
            if (const auto asked = askedWait(answer); asked && verdict.kind == Verdict::Kind::Repeat && verdict.delay < 0) {
                if (waited + *asked > rule.maximumRepeats * rule.firstDelay) return true;
                verdict.delay = *asked;
            }
            switch (verdict.kind) {
            case Verdict::Kind::Finish:
                return true;
            case Verdict::Kind::Stop:
                outcome.stopped = true;
                return true;
            case Verdict::Kind::Resend:
                continue;
            case Verdict::Kind::Repeat:
                break;
            }
            next = {verdict.delay, verdict.prefix};
            return fnd::failure(StorageFailure::of(StorageFailureCause::NotAnswering, webStatusLine(answer), answer.error));
        }
    };
    const auto observe = [&](int repeat, double wait) {
        waited += wait;
        if (exchange.onRepeat) exchange.onRepeat(repeat, wait, *outcome.answer);
    };
    const auto ended = repeatWhileMayPassLater<bool>(attempt, rule, observe, clientCanceled);
    if (!ended.ok()) {
        if (ended.error().cause == StorageFailureCause::Canceled) {
            outcome.canceled = true;
        } else {
            outcome.exhausted = true;
        }
    }
    return outcome;
}

} // namespace tessaly
