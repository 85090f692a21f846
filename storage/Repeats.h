#pragma once
// The repeat rule every storage shares: at most 10 repeats, 5 seconds apart, each announced in the progress text
// ("Retrying 1/10 in 5s..."), each wait on the shared clock and ended by the run's cancellation flag.
#include "contracts/StorageFailure.h"
#include "fnd/Result.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace tessaly {

inline constexpr int32_t kStorageMaximumRetries = 10;
inline constexpr int32_t kStorageRetryDelaySeconds = 5;

// Waits `seconds` on the shared clock; false when the cancellation flag ended the wait early.
bool waitUnlessCanceled(double seconds);

// Shows "Retrying <count>/<maximum> in <delay>s..." as the progress text, after `prefix` ("Throttling: "). Once the
// wait has ended and the repeat goes ahead (waitForRepeat, waitBeforeRepeat), the text on show before the first
// "Retrying" of the series comes back, unless the step has shown another one meanwhile.
void announceRepeat(int count, int maximum, int delaySeconds, std::string_view prefix = {});

// The failure of an operation that the person's cancel ended.
StorageFailure canceledStorageFailure();

// Announces the repeat `count` and waits the repeat rule's delay; false when a cancel ended the wait.
bool waitForRepeat(int count, std::string_view prefix = {});

// How a transport's loop repeats: the rule's 10 repeats, 5 seconds apart, by default; a service's own limits are
// its parameters (Google Drive's growing waits within a cap, a sign-in exchange's waits, Box's none).
struct RepeatRule {
    // Repeats after the first attempt.
    int maximumRepeats = kStorageMaximumRetries;
    // The first wait, and the factor each later one grows by.
    double firstDelay = kStorageRetryDelaySeconds;
    double growth = 1;
    // No repeat is made whose wait would be longer.
    double longestDelay = std::numeric_limits<double>::infinity();
    // Whether each repeat shows in the progress text ("Retrying 1/10 in 5s...").
    bool announced = true;
    // Whether the run's cancel ends a wait (not for a client's own background work, which goes on through it).
    bool waitsEndOnCancel = true;
};

// What an attempt that may pass later asks of the repeat after it, where its service said: a wait of its own (a
// throttle's), a text before "Retrying" ("Throttling: ").
struct RepeatRequest {
    double delay = -1;
    std::string prefix;
};

// While one lives on a thread, the repeat loops of every transport on that thread send each request once: the
// clean-up of a run whose storage was found not answering tries once and tells the run's end at once (what it could
// not remove is removed at the next run, from the record of unremoved sessions). Scopes nest.
class SingleAttempts {
public:
    SingleAttempts();
    ~SingleAttempts();
    SingleAttempts(const SingleAttempts&) = delete;
    SingleAttempts& operator=(const SingleAttempts&) = delete;

    // Whether a scope lives on the calling thread.
    static bool active();
};

// Told of each repeat (its number from 1 and its wait) before the wait.
using RepeatObserver = std::function<void(int repeat, double wait)>;

// Waits `wait` before a repeat as `rule` has it; false when a cancel ended the wait (the run's, or `canceled`: a
// cancellation of the caller's own, asked after the wait). An announced repeat that goes ahead shows the text before
// its "Retrying" again.
bool waitBeforeRepeat(double wait, const RepeatRule& rule, const std::function<bool()>& canceled = {});

// The one repeat loop of a transport, on the calling thread: `attempt` is sent until it passes or fails for a cause
// that cannot pass later (StorageFailure::mayPassLater()), at most rule.maximumRepeats times more. A cancel during a
// wait (the run's, or `canceled`) ends the loop with the cancel as the failure. Nothing else is repeated: a refusal
// is sent once, and nothing is repeated while SingleAttempts is active on the thread.
template <typename T>
fnd::Result<T, StorageFailure> repeatWhileMayPassLater(
    const std::function<fnd::Result<T, StorageFailure>(RepeatRequest& next)>& attempt, const RepeatRule& rule,
    const RepeatObserver& onRepeat = {}, const std::function<bool()>& canceled = {}) {
    double delay = rule.firstDelay;
    for (int repeats = 0;; ++repeats) {
        RepeatRequest next;
        fnd::Result<T, StorageFailure> outcome = attempt(next);
        if (outcome.ok() || !outcome.error().mayPassLater()) return outcome;
        const double wait = next.delay >= 0 ? next.delay : delay;
        if (repeats >= rule.maximumRepeats || wait > rule.longestDelay || SingleAttempts::active()) return outcome;
        if (rule.announced) announceRepeat(repeats + 1, rule.maximumRepeats, static_cast<int>(wait), next.prefix);
        if (onRepeat) onRepeat(repeats + 1, wait);
        if (!waitBeforeRepeat(wait, rule, canceled)) return fnd::failure(canceledStorageFailure());
        if (next.delay < 0) delay *= rule.growth;
    }
}

// The same with the rule's defaults: 10 repeats, 5 seconds apart, each announced after `prefix`.
template <typename T>
fnd::Result<T, StorageFailure> repeatWhileMayPassLater(const std::function<fnd::Result<T, StorageFailure>()>& attempt,
                                                       std::string_view prefix = {}) {
    const std::string before(prefix);
    return repeatWhileMayPassLater<T>(
        [&](RepeatRequest& next) {
            next.prefix = before;
            return attempt();
        },
        RepeatRule{});
}

} // namespace tessaly
