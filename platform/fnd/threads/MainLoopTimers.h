#pragma once
// Internal to the thread layer: how a Timer puts its next fire on the main run loop.
#include <cstdint>
#include <functional>

namespace fnd::detail {

using TimerFireId = std::uint64_t;

// One fire of a run-loop timer at `fireTime` on the shared clock. It runs on the main thread, also inside a nested
// MainQueue::runOnce(), in time order with the `after` blocks.
TimerFireId scheduleTimerFire(double fireTime, std::function<void()> fire);
// Drops a fire that has not been handed to the main thread yet.
void cancelTimerFire(TimerFireId id);

} // namespace fnd::detail
