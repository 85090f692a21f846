#include "fnd/threads/Timer.h"

#include "fnd/threads/Clock.h"

#include <algorithm>
#include <cmath>

namespace fnd {

namespace {
// A repeating timer fires at most this often: a zero interval must not hold the run loop in one place.
constexpr double shortestRepeat = 0.0001;
} // namespace

std::shared_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, Callback callback) {
    return start(std::make_shared<Timer>(Private{}, interval, repeats, std::weak_ptr<const void>{}, false,
                                         std::move(callback)));
}

std::shared_ptr<Timer> Timer::scheduledTimer(double interval, bool repeats, std::weak_ptr<const void> owner,
                                             Callback callback) {
    return start(std::make_shared<Timer>(Private{}, interval, repeats, std::move(owner), true, std::move(callback)));
}

std::shared_ptr<Timer> Timer::start(std::shared_ptr<Timer> timer) {
    timer->schedule(Clock::shared().now() + std::max(0.0, timer->interval_));
    return timer;
}

Timer::Timer(Private, double interval, bool repeats, std::weak_ptr<const void> owner, bool hasOwner,
             Callback callback)
    : interval_(repeats ? std::max(interval, shortestRepeat) : interval), repeats_(repeats),
      owner_(std::move(owner)), hasOwner_(hasOwner), callback_(std::move(callback)) {}

// Lock order: the timer's mutex, then the main loop's (scheduleTimerFire, cancelTimerFire).
void Timer::schedule(double fireTime) {
    std::lock_guard guard(mutex_);
    if (!valid_) return;
    fireTime_ = fireTime;
    // The run loop's fire holds the timer: a scheduled timer lives until it is invalidated.
    scheduled_ = detail::scheduleTimerFire(fireTime, [self = shared_from_this()] { self->fireScheduled(); });
}

void Timer::invalidate() {
    detail::TimerFireId scheduled;
    {
        std::lock_guard guard(mutex_);
        valid_ = false;
        scheduled = scheduled_;
        scheduled_ = 0;
    }
    // Outside our lock: dropping the scheduled fire may release the last reference to this timer.
    if (scheduled) detail::cancelTimerFire(scheduled);
}

bool Timer::isValid() const {
    std::lock_guard guard(mutex_);
    return valid_;
}

double Timer::fireTime() const {
    std::lock_guard guard(mutex_);
    return fireTime_;
}

bool Timer::ownerGone() const { return hasOwner_ && owner_.expired(); }

void Timer::fire() {
    if (!isValid()) return;
    if (ownerGone()) {
        invalidate();
        return;
    }
    std::shared_ptr<const void> owner = owner_.lock(); // the owner stays while its callback runs
    callback_();
    if (!repeats_) invalidate();
}

void Timer::fireScheduled() {
    double due;
    {
        std::lock_guard guard(mutex_);
        if (!valid_) return;
        scheduled_ = 0; // this fire has left the run loop's schedule
        due = fireTime_;
    }
    fire();
    if (!repeats_) return;
    double now = Clock::shared().now();
    double next = due + interval_;
    if (next <= now) next = due + interval_ * (std::floor((now - due) / interval_) + 1);
    if (next <= now) next = now + interval_; // rounding
    schedule(next);
}

} // namespace fnd
