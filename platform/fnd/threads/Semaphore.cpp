#include "fnd/threads/Semaphore.h"

#include "fnd/threads/Clock.h"

namespace fnd {

void Semaphore::signal() {
    // Notified under the lock: a waiter that wakes may destroy the semaphore as soon as the lock is free.
    std::lock_guard guard(mutex_);
    ++count_;
    available_.notify_one();
}

void Semaphore::wait() { wait(Clock::distantFuture); }

bool Semaphore::wait(double timeout) {
    Clock& clock = Clock::shared();
    std::unique_lock lock(mutex_);
    if (!clock.waitUntil(lock, available_, clock.now() + timeout, [&] { return count_ > 0; })) return false;
    --count_;
    return true;
}

} // namespace fnd
