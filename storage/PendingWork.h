#pragma once
// PendingWork: counts work a backend has handed to another thread (an account load, a folder set-up) so that its
// next operation, or a read of what that work refreshes, can wait until it is done instead of racing it. The count
// outlives its owner while work is queued, so work may end after the owner is gone.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tessaly {

class PendingWork {
public:
    PendingWork();
    // Counts the work now, then runs it on the global queue of background priority.
    void dispatch(std::function<void()> work);
    // Returns once no counted work is left. Never call it from the work itself.
    void waitUntilIdle() const;
    // The same off the main thread; on the main thread it returns at once, for the main thread never waits for the
    // network: a read made there answers what the last finished work left.
    void waitUntilIdleOffMainThread() const;

private:
    struct State {
        std::mutex lock;
        std::condition_variable idle;
        int pending = 0;
    };
    std::shared_ptr<State> state_;
};

} // namespace tessaly
