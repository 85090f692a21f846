#pragma once
// The request runner of the web-service clients: every exchange with a service goes through performWebRequest,
// which puts the service's credential on it (sent to the service's origin alone, whatever a redirect asks), lets
// the cancellation end a transfer in flight at once (not at its time-out), repeats what may pass later through the
// one repeat loop (repeatWhileMayPassLater, storage/Repeats.h: waits on the shared clock, "Retrying 1/10 in 5s..."
// in the progress text) and names why it ended. What may pass later is decided by the answer's cause
// (webStorageFailure: no answer, a 5xx, a 429); nothing else is repeated. A wait the answer asks for ("Retry-After",
// in seconds) is kept while the repeats stay within the rule's whole span (50 s by default); an answer that asks for
// longer is final. The client keeps only its service's
// rules, handed in as the exchange's hooks and the loop's parameters: how it signs a request, what an answer means
// (a refused token refreshed and sent again, a throttle's own wait, a 308 that is an answer), and its error texts.
//
// The HTTP layer's own retry (net::HttpRequest::transientRetries) is the transport's: it sends an exchange that
// broke off (no answer, a time-out) again at once, a download going on where it stopped. It stands in for the loop
// on such an answer and never multiplies it: an exchange that broke off after the transport's retries is final. So
// a 503 is sent 1 + maximumRepeats times (11 with the rule's defaults), whatever transientRetries says; an exchange
// that keeps breaking off is sent 1 + transientRetries times where the request has them, else 1 + maximumRepeats.
#include "storage/Repeats.h"

#include "net/HttpResponse.h"

#include <functional>
#include <optional>
#include <string>

namespace tessaly {

// The "Authorization" value `headerValue`, sent to the origin of `serviceUrl` alone.
net::Credential serviceCredential(std::string headerValue, const std::string& serviceUrl);

// How often a download that broke off goes on where it stopped, at once: the transport's resume of one exchange
// (net::HttpRequest::transientRetries), the same for every service. Nothing else is sent again outside the loop.
inline constexpr int kDownloadResumes = 2;

// "HTTP 404 Not Found" ("HTTP 404" when the answer gave no reason).
std::string webStatusLine(const net::HttpResponse& answer);

// How a service repeats an exchange that may pass later: the parameters of the one loop.
using RepeatPolicy = RepeatRule;

// What a service makes of one answer.
struct Verdict {
    enum class Kind {
        Finish, // the answer is the exchange's
        Repeat, // worth another try after a wait: the policy's, or `delay`
        Resend, // sent again at once and not counted (a refreshed token)
        Stop,   // no repeat can pass (a refused sign-in); the client has set its error text
    };
    Kind kind = Kind::Finish;
    double delay = -1;
    // Put before the "Retrying" text ("Throttling: ").
    std::string prefix;

    static Verdict finish() { return {}; }
    static Verdict repeat(double delay = -1, std::string prefix = {}) { return {Kind::Repeat, delay, std::move(prefix)}; }
    static Verdict resend() { return {Kind::Resend, -1, {}}; }
    static Verdict stop() { return {Kind::Stop, -1, {}}; }
};

// What the run's cancellation flag ends of an exchange.
enum class RunCancel {
    TransferAndWaits, // the person's work: the transfer in flight and any wait
    WaitsOnly,        // a sign-in exchange: only the waits between repeats
    Nothing,          // the client's own work (a structure load), which goes on
};

// One exchange of a service client.
struct WebExchange {
    // Puts the credential on the request before each attempt; false ends the exchange (the client has set its
    // error text).
    std::function<bool(net::HttpRequest& request)> authorize;
    // Judges each answer; without it an answer whose cause may pass later (webStorageFailure(): a time-out, a lost
    // connection, a 5xx, a 429) is repeated and every other one is final: a refusal and a name that cannot be found
    // fail again.
    std::function<Verdict(const net::HttpResponse& answer)> judge;
    // The client's own cancellation (a newer one than the exchange started under); ends transfer and waits.
    std::function<bool()> canceled;
    RunCancel runCancel = RunCancel::TransferAndWaits;
    // Told of each repeat (its number from 1, its wait, the answer that called for it) before its wait.
    std::function<void(int repeat, double delay, const net::HttpResponse& answer)> onRepeat;
};

struct WebOutcome {
    // The last answer (a cancelled transfer's too); none when the exchange ended before one.
    std::optional<net::HttpResponse> answer;
    // The cancellation ended the exchange.
    bool canceled = false;
    // The judge or the authorisation stopped it.
    bool stopped = false;
    // The last answer still called for a repeat when the policy allowed no more.
    bool exhausted = false;

    // The answer, when it is final: neither cancelled nor stopped.
    const net::HttpResponse* finalAnswer() const { return canceled || stopped || !answer ? nullptr : &*answer; }
};

WebOutcome performWebRequest(net::HttpRequest request, const WebExchange& exchange, const RepeatPolicy& policy = {});

} // namespace tessaly
