#pragma once
// A counting semaphore whose time-outs run on the shared clock.
#include <condition_variable>
#include <mutex>

namespace fnd {

class Semaphore {
public:
    explicit Semaphore(long count = 0) : count_(count) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    void signal();
    // Waits without a time-out.
    void wait();
    // Waits at most `timeout` seconds of clock time; returns false when the time ran out first.
    bool wait(double timeout);

private:
    std::mutex mutex_;
    std::condition_variable available_;
    long count_;
};

} // namespace fnd
