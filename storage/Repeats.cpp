#include "storage/Repeats.h"

#include "core/Supervisor.h"
#include "fnd/Localization.h"
#include "fnd/text/Format.h"
#include "fnd/threads/Clock.h"
#include "fnd/threads/MainQueue.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace tessaly {

namespace {

constexpr char kRetryingFormat[] = "Retrying %d/%d in %ds...";
constexpr char kCanceledKey[] = "OPERATION_CANCELED_MESSAGE";
// How often a wait looks at the cancellation flag.
constexpr double kCancelPollInterval = 0.1;

thread_local int singleAttemptScopes = 0;

// Main queue only: the progress text on show before the first "Retrying" of a series, and the last "Retrying" text.
struct RepeatNotice {
    std::optional<std::string> textBefore;
    std::string retrying;
};

RepeatNotice& repeatNotice() {
    static RepeatNotice notice;
    return notice;
}

// Once a wait is over and the repeat under way, the progress text is the step's own again, as it was before the
// first "Retrying" (an empty one clears the line): a "Retrying 3/10 in 5s..." left on show would tell of a wait
// that has ended. A text the step has shown since stays.
void showTextBeforeRepeats() {
    fnd::MainQueue::async([] {
        RepeatNotice& notice = repeatNotice();
        if (!notice.textBefore) return;
        Supervisor& supervisor = Supervisor::sharedSupervisor();
        const std::string textBefore = *std::exchange(notice.textBefore, std::nullopt);
        if (supervisor.progressMessage() == notice.retrying) supervisor.incrementBar(std::nullopt, textBefore);
    });
}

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
    // On the main queue, in order with the progress reports before it: the text it replaces is the one on show.
    fnd::MainQueue::async([text = std::string(prefix) + fnd::format(kRetryingFormat, count, maximum, delaySeconds)] {
        Supervisor& supervisor = Supervisor::sharedSupervisor();
        RepeatNotice& notice = repeatNotice();
        if (!notice.textBefore) notice.textBefore = supervisor.progressMessage();
        notice.retrying = text;
        supervisor.incrementBar(std::nullopt, text);
    });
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
    const bool repeats = waited && !(canceled && canceled());
    if (repeats && rule.announced) showTextBeforeRepeats();
    return repeats;
}

bool waitForRepeat(int count, std::string_view prefix) {
    announceRepeat(count, kStorageMaximumRetries, kStorageRetryDelaySeconds, prefix);
    const bool repeats = waitUnlessCanceled(kStorageRetryDelaySeconds);
    if (repeats) showTextBeforeRepeats();
    return repeats;
}

} // namespace tessaly
