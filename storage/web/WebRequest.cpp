#include "storage/web/WebRequest.h"

#include "storage/web/WebFailure.h"

#include "core/Supervisor.h"
#include "fnd/threads/Clock.h"
#include "net/HttpClient.h"
#include "net/UrlEncoding.h"

namespace tessaly {

namespace {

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

WebOutcome performWebRequest(net::HttpRequest request, const WebExchange& exchange, const RepeatPolicy& policy) {
    const auto clientCanceled = [&exchange] { return exchange.canceled && exchange.canceled(); };
    // A cancellation ends the transfer in flight: libcurl asks this while bytes move.
    request.isCanceled = [own = std::move(request.isCanceled), clientCanceled, &exchange] {
        return (own && own()) || clientCanceled() ||
               (exchange.runCancel == RunCancel::TransferAndWaits && runCanceled());
    };
    WebOutcome outcome;
    int repeats = 0;
    double delay = policy.firstDelay;
    while (true) {
        if (exchange.authorize && !exchange.authorize(request)) {
            outcome.stopped = true;
            return outcome;
        }
        outcome.answer = net::HttpClient::perform(request);
        const net::HttpResponse& answer = *outcome.answer;
        if (answer.failure == net::HttpFailure::Canceled) {
            outcome.canceled = true;
            return outcome;
        }
        const Verdict verdict = exchange.judge ? exchange.judge(answer)
                                               : (mayPassLater(answer) ? Verdict::repeat() : Verdict::finish());
        switch (verdict.kind) {
        case Verdict::Kind::Finish:
            return outcome;
        case Verdict::Kind::Stop:
            outcome.stopped = true;
            return outcome;
        case Verdict::Kind::Resend:
            continue;
        case Verdict::Kind::Repeat:
            break;
        }
        const double wait = verdict.delay >= 0 ? verdict.delay : delay;
        if (repeats >= policy.maximumRepeats || wait > policy.longestDelay) {
            outcome.exhausted = true;
            return outcome;
        }
        ++repeats;
        if (policy.announced) announceRepeat(repeats, policy.maximumRepeats, static_cast<int>(wait), verdict.prefix);
        if (exchange.onRepeat) exchange.onRepeat(repeats, wait, answer);
        bool waited = true;
        if (exchange.runCancel == RunCancel::Nothing) {
            fnd::Clock::shared().sleepFor(wait);
        } else {
            waited = waitUnlessCanceled(wait);
        }
        if (!waited || clientCanceled()) {
            outcome.canceled = true;
            return outcome;
        }
        if (verdict.delay < 0) delay *= policy.growth;
    }
}

} // namespace tessaly
