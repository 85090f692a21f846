/*
 * Loads one web address on a background queue and reports the outcome through a callback. The
 * request follows no redirect: the target comes back as an absolute address in the result, and the
 * caller starts a new load if it wants to go there. Cancelling works through a set of addresses
 * shared by the loader and its running loads; the request polls it while the page is fetched.
 */
#include "net/WebPageLoader.h"

#include "fnd/threads/Queue.h"
#include "net/HttpClient.h"
#include "net/UrlEncoding.h"

namespace net {

namespace {

constexpr char kCanceled[] = "Canceled";
constexpr uint64_t kMaximumPageBytes = gui::FileContentLoader::maximumSize;

bool isRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// A relative Location against the URL it came from.
std::string resolved(const std::string& location, const std::string& from) {
    if (location.find("://") != std::string::npos) return location;
    const auto origin = originOf(from);
    if (!origin) return location;
    if (!location.empty() && location[0] == '/') return *origin + location;
    const std::string path = withoutQuery(from);
    // A relative name replaces what follows the last slash: the path /x/y with the Location z
    // gives /x/z.
    return path.substr(0, path.rfind('/') + 1) + location;
}

} // namespace

void WebPageLoader::load(const std::string& url, std::function<void(gui::WebLoadResult)> done) {
    // The block holds the shared state rather than the loader, so a load still running when the
    // loader is destroyed keeps a valid lock and set.
    fnd::globalQueue().async([state = state_, url, done = std::move(done)] {
        {
            std::lock_guard guard(state->lock);
            // Clears a mark left by cancelling an earlier load of the same address, which would
            // otherwise stop this one at once.
            state->canceled.erase(url);
        }
        const auto canceled = [state, url] {
            std::lock_guard guard(state->lock);
            return state->canceled.count(url) > 0;
        };
        gui::WebLoadResult result;
        HttpRequest request;
        request.url = url;
        // A redirect goes back to the web view, whose delegate decides before the next address is asked.
        request.redirects = RedirectRule::None;
        request.maximumBodyBytes = kMaximumPageBytes;
        request.isCanceled = canceled;
        const HttpResponse answer = HttpClient::perform(request);
        result.url = url;
        result.status = static_cast<int>(answer.status);
        const auto location = answer.header("Location");
        if (!answer.answered()) {
            result.error = answer.failure == HttpFailure::Canceled ? kCanceled : answer.error;
        } else if (isRedirect(answer.status) && location) {
            result.ok = true;
            result.redirectTo = resolved(*location, url);
        } else {
            result.ok = true;
            result.body = answer.body;
            result.mimeType = answer.header("Content-Type").value_or("");
        }
        done(std::move(result));
    });
}

void WebPageLoader::cancel(const std::string& url) {
    std::lock_guard guard(state_->lock);
    // Marks go by address, so one call stops each running load of that address.
    state_->canceled.insert(url);
}

} // namespace net
