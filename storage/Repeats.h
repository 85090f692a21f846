#pragma once
// The repeat rule every storage shares: at most 10 repeats, 5 seconds apart, each announced in the progress text
// ("Retrying 1/10 in 5s..."), each wait on the shared clock and ended by the run's cancellation flag.
#include "contracts/StorageFailure.h"
#include "fnd/Result.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace tessaly {

inline constexpr int32_t kStorageMaximumRetries = 10;
inline constexpr int32_t kStorageRetryDelaySeconds = 5;

// Waits `seconds` on the shared clock; false when the cancellation flag ended the wait early.
bool waitUnlessCanceled(double seconds);

// Shows "Retrying <count>/<maximum> in <delay>s..." as the progress text, after `prefix` ("Throttling: ").
void announceRepeat(int count, int maximum, int delaySeconds, std::string_view prefix = {});

// The failure of an operation that the person's cancel ended.
StorageFailure canceledStorageFailure();

// Announces the repeat `count` and waits the repeat rule's delay; false when a cancel ended the wait.
bool waitForRepeat(int count, std::string_view prefix = {});

// The one repeat loop of a transport, on the calling thread: `attempt` is sent until it passes or fails for a cause
// that cannot pass later, at most kStorageMaximumRetries times more. A cancel during a wait ends the loop with the
// cancel as the failure. Nothing else is repeated: a refusal is sent once.
template <typename T>
fnd::Result<T, StorageFailure> repeatWhileMayPassLater(const std::function<fnd::Result<T, StorageFailure>()>& attempt,
                                                       std::string_view prefix = {}) {
    for (int repeats = 0;; ++repeats) {
        fnd::Result<T, StorageFailure> outcome = attempt();
        if (outcome.ok() || !outcome.error().mayPassLater() || repeats >= kStorageMaximumRetries) return outcome;
        if (!waitForRepeat(repeats + 1, prefix)) return fnd::failure(canceledStorageFailure());
    }
}

} // namespace tessaly
