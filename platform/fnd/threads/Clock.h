#pragma once
// The one source of time for the program: every sleep, delay, retry wait and time-out asks it. Real by default;
// tests switch to a virtual clock that only moves when they advance it, waking every thread waiting on it.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>

namespace fnd {

class Clock {
public:
    // A deadline that never comes: wait without a time-out.
    static constexpr double distantFuture = std::numeric_limits<double>::infinity();

    static Clock& shared();

    // Switch the shared clock (tests, while no thread waits on it and nothing is scheduled: MainQueue::reset()).
    // The virtual clock starts at zero and its wall time at the real wall time of the switch.
    static void useVirtualClock();
    static void useRealClock();
    bool isVirtual() const;

    // Seconds on a monotonic scale (the real clock's steady time, or the virtual time).
    double now() const;
    // Seconds since 2001-01-01 00:00:00 UTC.
    double wallTime() const;

    // On the virtual clock a worker sleeps until the time is advanced past the deadline; the main thread, which
    // drives a test, advances the time itself.
    void sleepFor(double seconds);
    void sleepUntil(double deadline);

    // Waits on `cv` (whose mutex `lock` holds) until `ready()` or until now() reaches `deadline`; returns ready().
    // On the virtual clock an advance wakes the waiter. Every timed wait in the program goes through here.
    // `ready()` runs with the mutex held; it must not wait or call into the clock other than now().
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double deadline,
                   const std::function<bool()>& ready);

    // Virtual clock only (no effect on the real one). Moving time wakes every waiter whose deadline has come.
    void advance(double seconds);
    void advanceTo(double time);
    void setWallTime(double secondsSince2001);
    // The earliest deadline still to come that a thread waits for on the virtual clock, if any.
    std::optional<double> nextDeadline() const;
    // The same, counting only threads in sleepFor/sleepUntil (idle until then, not waiting for an answer).
    std::optional<double> nextSleepDeadline() const;
    // Number of threads waiting on the virtual clock for a deadline still to come.
    std::size_t waiterCount() const;
    // Blocks in real time until at least `count` threads wait on the virtual clock for a deadline still to come,
    // or `realSeconds` pass; returns whether they do. Lets a test step a worker's retry waits one by one.
    bool waitForWaiters(std::size_t count = 1, double realSeconds = 10.0);

    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

private:
    Clock();
    struct Waiter;
    struct State;
    bool wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, double deadline,
              const std::function<bool()>& ready, bool sleeping);
    std::optional<double> earliestDeadline(bool sleepersOnly) const;
    std::size_t pendingWaiters() const; // with the registry locked
    State& state_;
};

} // namespace fnd
