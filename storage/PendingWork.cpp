/*
 * Runs work on a background queue and lets other threads block until none is left. Each queued
 * block shares ownership of the count, its lock and its condition.
 */
#include "storage/PendingWork.h"

#include "fnd/threads/MainQueue.h"
#include "fnd/threads/Queue.h"

namespace tessaly {

PendingWork::PendingWork() : state_(std::make_shared<State>()) {}

void PendingWork::dispatch(std::function<void()> work) {
    {
        std::lock_guard guard(state_->lock);
        // Raised before the work is queued, so a wait that starts right after dispatch() already
        // sees it, even if it has not begun.
        ++state_->pending;
    }
    fnd::globalQueue(fnd::QueuePriority::Background).async([state = state_, work = std::move(work)] {
        struct Finish {
            State& state;
            ~Finish() {
                {
                    std::lock_guard guard(state.lock);
                    --state.pending;
                }
                state.idle.notify_all();
            }
        } finish{*state};
        work();
    });
}

void PendingWork::waitUntilIdle() const {
    std::unique_lock guard(state_->lock);
    state_->idle.wait(guard, [this] { return state_->pending == 0; });
}

void PendingWork::waitUntilIdleOffMainThread() const {
    if (!fnd::MainQueue::isMainThread()) waitUntilIdle();
}

} // namespace tessaly
