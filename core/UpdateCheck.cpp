/*
 * Fetches a small JSON answer over HTTP, compares its version with the running one and posts a
 * notification when the answer's is newer. queueUpdateCheck() is the way in: an atomic flag lets
 * one caller through, and the background queue then runs checkForUpdates(), which blocks on the
 * request. The comparison walks both version texts in step, one dotted component at a time. An
 * unusable answer ends the check without a notification.
 */
#include "core/UpdateCheck.h"

#include "core/JSONNullRemoval.h"
#include "core/MakerEndpoints.h"
#include "core/PreferenceKeys.h"
#include "core/Supervisor.h"

#include "fnd/Log.h"
#include "fnd/text/Format.h"
#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/Queue.h"
#include "net/HttpClient.h"
#include "net/JsonAnswer.h"

#include <cstdint>
#include <atomic>

namespace tessaly {

namespace {

constexpr char kVersionKey[] = "version";
constexpr char kForceKey[] = "force";
constexpr double kTimeout = 20;
constexpr uint64_t kMaximumAnswerBytes = 64 * 1024;
constexpr char kNoAnswerFormat[] = "Update check: no answer (%@)";

// The number a component's leading digits make (0 without digits); a huge one saturates.
uint64_t componentValue(std::string_view component) {
    uint64_t value = 0;
    for (char c : component) {
        if (c < '0' || c > '9') break;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // The test comes before the multiplication, since unsigned arithmetic would wrap and make
        // a huge component look small. Once the value is UINT64_MAX, further digits leave it
        // there.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return value;
}

// The next dotted component from `at` on; `at` moves past it and its dot.
std::string_view nextComponent(std::string_view text, size_t& at) {
    if (at >= text.size()) return {};
    const size_t dot = text.find('.', at);
    const size_t end = dot == std::string_view::npos ? text.size() : dot;
    std::string_view component = text.substr(at, end - at);
    // For "1.10" the first call returns "1" and sets `at` to 2, and the second returns "10" and
    // sets it to 4, the end. A trailing dot also leads to the end, so "1." compares equal to "1".
    at = dot == std::string_view::npos ? text.size() : dot + 1;
    return component;
}

} // namespace

int compareVersions(std::string_view a, std::string_view b) {
    size_t atA = 0;
    size_t atB = 0;
    while (atA < a.size() || atB < b.size()) {
        const uint64_t left = componentValue(nextComponent(a, atA));
        const uint64_t right = componentValue(nextComponent(b, atB));
        if (left != right) return left < right ? -1 : 1;
    }
    return 0;
}

bool checkForUpdates(const std::string& localVersion) {
    const auto url = makerEndpointURL(kUpdateServerKey, kDefaultUpdateServer, kUpdatePath);
    if (!url) return false;
    net::HttpRequest request;
    request.url = *url;
    request.headers.emplace_back("Cache-Control", "no-cache");
    request.connectTimeout = kTimeout;
    request.stallTimeout = kTimeout;
    request.redirects = net::RedirectRule::None;
    request.maximumBodyBytes = kMaximumAnswerBytes;
    const net::HttpResponse response = net::HttpClient::perform(request);
    if (!response.answered()) {
        FND_LOG(fnd::format(kNoAnswerFormat, response.error));
        return false;
    }
    // An answer with an error status ends the check without a log line; only a missing answer is
    // logged.
    if (!response.succeeded()) return false;

    std::optional<fnd::Value> answer = net::jsonObject(response.body);
    if (!answer) return false;
    // Nulls are dropped before the lookups, so a null "version" or "force" is treated like a
    // missing one.
    JSONNullRemoval::removeNullKeysFromMutableDictionary(*answer);
    const fnd::Value& version = (*answer)[kVersionKey];
    if (!version.isString()) return false;
    if (compareVersions(localVersion, version.asString()) >= 0) return false;
    // A missing "force" (or one that is no boolean or number) is false.
    const fnd::Value& force = (*answer)[kForceKey];
    const bool forced = force.asBool();
    fnd::NotificationCenter::shared().post(forced ? kForceUpdateNotification : kUpdateAvailableNotification,
                                           version.asString());
    return false;
}

namespace {
std::atomic<bool>& updateCheckQueued() {
    static std::atomic<bool> queued{false};
    return queued;
}
} // namespace

void queueUpdateCheck() {
    // exchange() reads and sets the flag in one step, so two threads calling at once cannot both
    // queue a check. The flag stays set when the check fails, so there is no second attempt in
    // this process.
    if (updateCheckQueued().exchange(true)) return;
    fnd::globalQueue(fnd::QueuePriority::Background).async([] {
        (void)checkForUpdates(Supervisor::sharedSupervisor().version());
    });
}

void resetUpdateCheckForTesting() {
    updateCheckQueued() = false;
}

} // namespace tessaly
