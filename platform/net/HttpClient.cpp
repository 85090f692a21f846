/*
 * Carries a request through retries and redirects to one final answer. The outer loop takes one
 * hop per URL; the inner one repeats the exchange at that URL when the connection broke off. One
 * download target serves all attempts: it is kept between retries, emptied between hops and
 * committed only for a successful answer that is not a redirect.
 */
#include "net/HttpClient.h"

#include "net/HttpExchange.h"
#include "net/NetworkActivity.h"
#include "net/UrlEncoding.h"

#include <algorithm>

namespace net {

namespace {

constexpr char kTooManyRedirects[] = "Too many redirects";
constexpr char kRedirectElsewhere[] = "Redirect to another origin refused: ";
constexpr char kRedirectDowngrade[] = "Redirect from HTTPS to another scheme refused: ";
constexpr char kRedirectWithoutLocation[] = "Redirect without a location";
constexpr char kCanceledText[] = "Canceled";
constexpr char kHttpsScheme[] = "https://";

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The prefix must be in lower case, as only the text is lowered.
bool startsWithCaseIgnored(const std::string& text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Asked again for each hop, so a redirect to an origin outside the credential's list goes on
// without it.
bool mayCarryCredential(const HttpRequest& request, const std::string& url) {
    if (!request.credential) return false;
    const auto origin = originOf(url);
    if (!origin) return false;
    const auto& origins = request.credential->origins;
    return std::find(origins.begin(), origins.end(), *origin) != origins.end();
}

HttpResponse refused(HttpResponse answer, std::string text) {
    answer.failure = HttpFailure::RedirectRefused;
    answer.error = std::move(text);
    answer.body.clear();
    return answer;
}

} // namespace

HttpResponse HttpClient::perform(const HttpRequest& original) {
    NetworkActivity activity;
    if (original.isCanceled && original.isCanceled()) {
        HttpResponse canceled;
        canceled.failure = HttpFailure::Canceled;
        canceled.error = kCanceledText;
        return canceled;
    }
    // A copy, because redirects rewrite the URL and sometimes the method and body.
    HttpRequest request = original;
    DownloadTarget download(request.downloadFile);
    for (int hop = 0;; ++hop) {
        const bool withCredential = mayCarryCredential(request, request.url);
        HttpResponse answer;
        for (int attempt = 0;; ++attempt) {
            answer = runExchange(request, withCredential, download);
            if (answer.succeeded() && request.downloadFile && !isRedirect(answer.status)) {
                // The transfer may succeed and the file still fail; the answer then reports
                // LocalFile.
                if (auto committed = download.commit(); !committed.empty()) {
                    answer.failure = HttpFailure::LocalFile;
                    answer.error = committed;
                }
                return answer;
            }
            const bool brokenOff = answer.failure == HttpFailure::NoAnswer || answer.failure == HttpFailure::TimedOut;
            // With transientRetries at 2, an exchange runs at most three times per hop.
            if (!brokenOff || attempt >= request.transientRetries) break;
            if (request.isCanceled && request.isCanceled()) break;
        }
        if (!answer.answered() || !isRedirect(answer.status) || request.redirects == RedirectRule::None) {
            return answer;
        }
        const std::string location = answer.finalUrl;
        if (location.empty() || location == request.url) return refused(answer, kRedirectWithoutLocation);
        // With a maximum of 5, five redirects are followed and the sixth is refused.
        if (hop >= request.maximumRedirects) return refused(answer, kTooManyRedirects);
        // Holds under every redirect rule that follows at all. The error text leaves out the
        // query, which may hold private values.
        if (startsWithCaseIgnored(request.url, kHttpsScheme) && !startsWithCaseIgnored(location, kHttpsScheme)) {
            return refused(answer, kRedirectDowngrade + withoutQuery(location));
        }
        if (request.redirects == RedirectRule::SameOrigin && originOf(location) != originOf(request.url)) {
            return refused(answer, kRedirectElsewhere + withoutQuery(location));
        }
        // A 303 asks for the result to be fetched with GET, so the body is dropped in all its
        // forms; the other redirects repeat the method and body.
        if (answer.status == 303) {
            request.method = "GET";
            request.body.clear();
            request.bodyFile.reset();
            request.formParts.clear();
        }
        request.url = location;
        // Bytes of the redirect's own answer must not begin the next hop's file.
        download.restart();
    }
}

} // namespace net
