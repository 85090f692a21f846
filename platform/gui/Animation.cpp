/*
 * Applies an animation's changes at once and leaves its completion to a main queue timer, keeping
 * count of the timers still to fire.
 */
#include "gui/Animation.h"

#include <algorithm>
#include <atomic>

#include "fnd/threads/MainQueue.h"

namespace gui {

namespace {
std::atomic<size_t> gRunning{0};
}

void Animation::animate(double duration, const std::function<void()>& changes, Completion completion) {
    animate(duration, 0, AnimationOptionNone, changes, std::move(completion));
}

void Animation::animate(double duration, double delay, unsigned options, const std::function<void()>& changes,
                        Completion completion) {
    (void)options;
    if (changes) changes();
    gRunning.fetch_add(1);
    // Negative times count as zero, each by itself: a delay of -1 with a duration of 0.35 waits
    // 0.35 seconds.
    fnd::MainQueue::after(std::max(0.0, delay) + std::max(0.0, duration), [completion = std::move(completion)] {
        gRunning.fetch_sub(1);
        if (completion) completion(true);
    });
}

size_t Animation::runningCount() { return gRunning.load(); }

void Animation::resetForTesting() { gRunning.store(0); }

} // namespace gui
