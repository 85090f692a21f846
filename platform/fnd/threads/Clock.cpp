#include "fnd/threads/Clock.h"

#include "fnd/threads/MainQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <list>
#include <thread>

namespace fnd {

namespace {

// Seconds between 1970-01-01 and 2001-01-01 UTC.
constexpr double unixToReferenceDate = 978307200.0;
// Beyond this a real-clock deadline is treated as no deadline (keeps time_point arithmetic in range).
constexpr double longestRealWait = 1e9;

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double realWallTime() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
           unixToReferenceDate;
}

} // namespace

// A thread waiting on the virtual clock; it lives on that thread's stack for the length of the wait.
struct Clock::Waiter {
    std::mutex* mutex;
    std::condition_variable* cv;
    double deadline;
    bool sleeping;
};

// Lock order: `registryMutex` before a waiter's mutex (advanceTo); a waiter never holds its own mutex while taking
// `registryMutex`. The virtual time is atomic so that now() takes no lock at all.
struct Clock::State {
    std::atomic<bool> isVirtual{false};
    std::atomic<double> virtualNow{0};
    std::atomic<double> virtualWallBase{0};
    mutable std::mutex registryMutex;
    std::condition_variable registryChanged;
    std::list<Waiter*> waiters;
};

Clock::Clock() : state_(*new State) {}

Clock& Clock::shared() {
    static Clock* clock = new Clock; // never destroyed: threads may still ask it for the time at exit
    return *clock;
}

void Clock::useVirtualClock() {
    State& s = shared().state_;
    std::lock_guard guard(s.registryMutex);
    s.virtualNow.store(0);
    s.virtualWallBase.store(realWallTime());
    s.isVirtual.store(true);
}

void Clock::useRealClock() {
    State& s = shared().state_;
    std::lock_guard guard(s.registryMutex);
    s.isVirtual.store(false);
    // A wait begun on the virtual clock (background work still repeating when the test switched) would otherwise
    // sleep for good, since nothing moves that time any more: on the real clock its deadline has passed.
    for (Waiter* waiter : s.waiters) {
        std::lock_guard waiterGuard(*waiter->mutex);
        waiter->cv->notify_all();
    }
}

bool Clock::isVirtual() const { return state_.isVirtual.load(); }

double Clock::now() const { return isVirtual() ? state_.virtualNow.load() : steadySeconds(); }

double Clock::wallTime() const {
    return isVirtual() ? state_.virtualWallBase.load() + state_.virtualNow.load() : realWallTime();
}

void Clock::sleepFor(double seconds) {
    if (!(seconds > 0)) return;
    if (!isVirtual()) {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, longestRealWait)));
        return;
    }
    sleepUntil(now() + seconds);
}

void Clock::sleepUntil(double deadline) {
    if (!isVirtual()) {
        sleepFor(deadline - now());
        return;
    }
    // The main thread drives a test: when it sleeps, no one else would move the time, so its sleep moves it.
    if (MainQueue::isMainThread()) {
        advanceTo(deadline);
        return;
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock(mutex);
    wait(lock, cv, deadline, [] { return false; }, true);
}

bool Clock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double deadline,
                      const std::function<bool()>& ready) {
    return wait(lock, cv, deadline, ready, false);
}

bool Clock::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double deadline,
                 const std::function<bool()>& ready, bool sleeping) {
    if (ready()) return true;
    if (!isVirtual()) {
        double remaining = deadline - steadySeconds();
        if (std::isnan(remaining) || remaining > longestRealWait) {
            cv.wait(lock, ready);
            return true;
        }
        auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(remaining));
        return cv.wait_until(lock, until, ready);
    }
    if (std::isinf(deadline) || std::isnan(deadline)) {
        cv.wait(lock, ready);
        return true;
    }
    if (now() >= deadline) return false;

    Waiter waiter{lock.mutex(), &cv, deadline, sleeping};
    // The registry is only touched with the waiter's mutex released (the lock order above). While it is released
    // another thread may take what we wait for, so look again afterwards.
    for (;;) {
        lock.unlock();
        {
            std::lock_guard guard(state_.registryMutex);
            state_.waiters.push_back(&waiter);
        }
        state_.registryChanged.notify_all();
        lock.lock();
        // advanceTo() stores the new time before it takes our mutex to notify us, so no advance is missed.
        while (!ready() && now() < deadline) cv.wait(lock);
        lock.unlock();
        {
            std::lock_guard guard(state_.registryMutex);
            state_.waiters.remove(&waiter);
        }
        lock.lock();
        if (ready()) return true;
        if (now() >= deadline) return false;
    }
}

void Clock::advance(double seconds) {
    if (seconds > 0) advanceTo(now() + seconds);
}

void Clock::advanceTo(double time) {
    if (!isVirtual()) return;
    std::lock_guard guard(state_.registryMutex);
    if (!(time > state_.virtualNow.load())) return;
    state_.virtualNow.store(time);
    for (Waiter* waiter : state_.waiters) {
        if (waiter->deadline > time) continue;
        std::lock_guard waiterGuard(*waiter->mutex);
        waiter->cv->notify_all();
    }
}

void Clock::setWallTime(double secondsSince2001) {
    if (isVirtual()) state_.virtualWallBase.store(secondsSince2001 - state_.virtualNow.load());
}

std::optional<double> Clock::earliestDeadline(bool sleepersOnly) const {
    if (!isVirtual()) return std::nullopt;
    std::lock_guard guard(state_.registryMutex);
    double current = state_.virtualNow.load();
    std::optional<double> earliest;
    for (const Waiter* waiter : state_.waiters) {
        if (sleepersOnly && !waiter->sleeping) continue;
        if (waiter->deadline <= current) continue;
        if (!earliest || waiter->deadline < *earliest) earliest = waiter->deadline;
    }
    return earliest;
}

std::optional<double> Clock::nextDeadline() const { return earliestDeadline(false); }

std::optional<double> Clock::nextSleepDeadline() const { return earliestDeadline(true); }

std::size_t Clock::waiterCount() const {
    if (!isVirtual()) return 0;
    std::lock_guard guard(state_.registryMutex);
    return pendingWaiters();
}

bool Clock::waitForWaiters(std::size_t count, double realSeconds) {
    if (!isVirtual()) return false;
    std::unique_lock lock(state_.registryMutex);
    return state_.registryChanged.wait_for(lock, std::chrono::duration<double>(realSeconds),
                                           [&] { return pendingWaiters() >= count; });
}

std::size_t Clock::pendingWaiters() const {
    double current = state_.virtualNow.load();
    return static_cast<std::size_t>(std::count_if(state_.waiters.begin(), state_.waiters.end(),
                                                  [&](const Waiter* waiter) { return waiter->deadline > current; }));
}

} // namespace fnd
