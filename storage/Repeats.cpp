#include "storage/Repeats.h"

#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"

#include <algorithm>
#include <string>

namespace tessaly {

namespace {

constexpr char kRetryingFormat[] = "Retrying %d/%d in %ds...";
constexpr char kCanceledKey[] = "OPERATION_CANCELED_MESSAGE";
// How often a wait looks at the cancellation flag.
constexpr double kCancelPollInterval = 0.1;

thread_local int singleAttemptScopes = 0;

} // namespace

SingleAttempts::SingleAttempts() { ++singleAttemptScopes; }

SingleAttempts::~SingleAttempts() { --singleAttemptScopes; }

bool SingleAttempts::active() { return singleAttemptScopes > 0; }

bool waitUnlessCanceled(double seconds) {
    fnd::Clock& clock = fnd::Clock::shared();
    const double deadline = clock.now() + seconds;
    while (!Supervisor::sharedSupervisor().isCanceled()) {
        const double now = clock.now();
        if (now >= deadline) return true;
        clock.sleepUntil(now + std::min(deadline - now, kCancelPollInterval));
    }
    return false;
}

void announceRepeat(int count, int maximum, int delaySeconds, std::string_view prefix) {
    Supervisor::sharedSupervisor().notifyProgress(
        std::nullopt, std::string(prefix) + fnd::format(kRetryingFormat, count, maximum, delaySeconds));
}

StorageFailure canceledStorageFailure() {
    return StorageFailure::of(StorageFailureCause::Canceled, fnd::localizedString(kCanceledKey));
}

bool waitBeforeRepeat(double wait, const RepeatRule& rule, const std::function<bool()>& canceled) {
    bool waited = true;
    if (rule.waitsEndOnCancel) {
        waited = waitUnlessCanceled(wait);
    } else {
        fnd::Clock::shared().sleepFor(wait);
    }
    return waited && !(canceled && canceled());
}

bool waitForRepeat(int count, std::string_view prefix) {
    announceRepeat(count, kStorageMaximumRetries, kStorageRetryDelaySeconds, prefix);
    return waitUnlessCanceled(kStorageRetryDelaySeconds);
}

} // namespace tessaly
