/*
 * Schedules timers and lets the main thread's loop fire them in virtual time, noting when and how
 * often they fire. The loop keeps a scheduled timer alive until it is invalid, and weak pointers
 * show when it lets go.
 */
#include "ThreadTesting.h"

#include "fnd/threads/Timer.h"

#include <thread>

namespace fnd {
namespace {

using testing::VirtualClockTest;

TEST_F(VirtualClockTest, RepeatingTimerFiresOnTimeUntilItsOwnerInvalidatesIt) {
    std::vector<double> fires;
    std::shared_ptr<Timer> timer;
    // The callback refers to the variable and does not copy the pointer, so the timer does not
    // keep itself alive.
    timer = Timer::scheduledTimer(1, true, [&] {
        fires.push_back(Clock::shared().now());
        if (fires.size() == 3) timer->invalidate();
    });
    std::weak_ptr<Timer> watch = timer;
    MainQueue::runFor(10);
    EXPECT_EQ(fires, (std::vector<double>{1, 2, 3}));
    EXPECT_FALSE(timer->isValid());
    timer.reset();
    EXPECT_TRUE(watch.expired()); // the run loop let go of it
}

TEST_F(VirtualClockTest, OneShotTimerFiresOnceAndIsThenInvalid) {
    int fires = 0;
    auto timer = Timer::scheduledTimer(1200, false, [&] { ++fires; });
    MainQueue::runFor(1199);
    EXPECT_EQ(fires, 0);
    MainQueue::runFor(5000);
    EXPECT_EQ(fires, 1);
    EXPECT_FALSE(timer->isValid());
}

TEST_F(VirtualClockTest, RepeatingTimerFiresOnceForAStretchOfMissedFires) {
    int fires = 0;
    auto timer = Timer::scheduledTimer(1, true, [&] { ++fires; });
    clock().advance(5.5);
    MainQueue::runUntilIdle();
    EXPECT_EQ(fires, 1);
    // The advance skips the due times 1 to 5, which collapse into one fire. The next is at 6, on
    // the original rhythm, not at 6.5.
    EXPECT_EQ(timer->fireTime(), 6);
    timer->invalidate();
}

TEST_F(VirtualClockTest, TimerOfAGoneOwnerNeverFiresAndIsReleased) {
    auto owner = std::make_shared<int>(0);
    int fires = 0;
    // No strong pointer is kept here, so only the run loop holds the timer.
    std::weak_ptr<Timer> watch = Timer::scheduledTimer(1, true, owner, [&] { ++fires; });
    MainQueue::runFor(1.5);
    EXPECT_EQ(fires, 1);
    owner.reset();
    MainQueue::runFor(10);
    EXPECT_EQ(fires, 1);
    EXPECT_TRUE(watch.expired());
}

TEST_F(VirtualClockTest, TimerScheduledOnAWorkerFiresOnTheMainThread) {
    bool onMain = false;
    std::shared_ptr<Timer> timer;
    std::thread worker([&] { timer = Timer::scheduledTimer(2, false, [&] { onMain = MainQueue::isMainThread(); }); });
    worker.join();
    // The scheduling thread has ended by now. Running for exactly 2 includes a timer due at 2.
    MainQueue::runFor(2);
    EXPECT_TRUE(onMain);
}

} // namespace
} // namespace fnd
