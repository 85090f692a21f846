#pragma once
// The repeat rule every storage shares: at most 10 repeats, 5 seconds apart, each announced in the progress text
// ("Retrying 1/10 in 5s..."), each wait on the shared clock and ended by the run's cancellation flag.
#include <cstdint>
#include <string_view>

namespace tessaly {

inline constexpr int32_t kStorageMaximumRetries = 10;
inline constexpr int32_t kStorageRetryDelaySeconds = 5;

// Waits `seconds` on the shared clock; false when the cancellation flag ended the wait early.
bool waitUnlessCanceled(double seconds);

// Shows "Retrying <count>/<maximum> in <delay>s..." as the progress text, after `prefix` ("Throttling: ").
void announceRepeat(int count, int maximum, int delaySeconds, std::string_view prefix = {});

} // namespace tessaly
