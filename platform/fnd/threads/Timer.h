#pragma once
// A timer on the main run loop, one-shot or repeating, on the shared clock. The run loop keeps a scheduled timer
// until it is invalidated (a one-shot timer also after it fired); its owner invalidates it, or names itself as the
// timer's owner so that the timer ends with it.
#include "fnd/threads/MainLoopTimers.h"

#include <functional>
#include <memory>
#include <mutex>

namespace fnd {

class Timer : public std::enable_shared_from_this<Timer> {
    struct Private {};

public:
    using Callback = std::function<void()>;

    // The first fire comes `interval` seconds from now; a repeating timer then fires every `interval` seconds,
    // counted from when it was due, and fires once for a stretch in which it missed several. Scheduled from any
    // thread, it fires on the main thread (also inside a nested MainQueue::runOnce()).
    static std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats, Callback callback);
    // The same, for an owner held elsewhere: once the owner is gone the timer invalidates itself without firing.
    static std::shared_ptr<Timer> scheduledTimer(double interval, bool repeats, std::weak_ptr<const void> owner,
                                                 Callback callback);

    Timer(Private, double interval, bool repeats, std::weak_ptr<const void> owner, bool hasOwner, Callback callback);

    // Stops the timer for good; safe to call again, from its own callback and from any thread.
    void invalidate();
    bool isValid() const;
    double interval() const { return interval_; }
    bool repeats() const { return repeats_; }
    // When it fires next, on the shared clock.
    double fireTime() const;
    // Fires now, outside its schedule; a one-shot timer is then invalidated.
    void fire();

private:
    static std::shared_ptr<Timer> start(std::shared_ptr<Timer> timer);
    void schedule(double fireTime);
    void fireScheduled();
    bool ownerGone() const;

    const double interval_;
    const bool repeats_;
    const std::weak_ptr<const void> owner_;
    const bool hasOwner_;
    const Callback callback_;
    mutable std::mutex mutex_;
    bool valid_ = true;
    double fireTime_ = 0;
    detail::TimerFireId scheduled_ = 0;
};

} // namespace fnd
