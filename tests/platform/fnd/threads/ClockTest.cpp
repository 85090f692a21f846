/*
 * Exercises the clock through semaphore waits and sleeps, first in real time and then in virtual
 * time that moves only when something advances it. The virtual tests share one pattern: a worker
 * blocks, the main thread confirms that it is registered as a waiter, and only then moves time,
 * signals or swaps the clock. Results written by a worker are read after its join, which makes
 * plain variables sufficient.
 */
#include "ThreadTesting.h"

#include "fnd/threads/Semaphore.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace fnd {
namespace {

using testing::VirtualClockTest;

TEST(RealClock, WallTimeCountsFrom2001AndTimeOutsTakeRealTime) {
    Clock& clock = Clock::shared();
    ASSERT_FALSE(clock.isVirtual());
    // 978307200 is the number of seconds from the start of 1970 to the start of 2001 in UTC. The
    // tolerance of 2 absorbs the whole-second rounding of std::time.
    EXPECT_NEAR(clock.wallTime(), static_cast<double>(std::time(nullptr)) - 978307200.0, 2.0);

    Semaphore semaphore;
    double start = clock.now();
    EXPECT_FALSE(semaphore.wait(0.05));
    EXPECT_GE(clock.now() - start, 0.05);
    // The signal comes before the wait and is kept, so the wait succeeds without another thread.
    semaphore.signal();
    EXPECT_TRUE(semaphore.wait(0.05));
}

TEST_F(VirtualClockTest, WorkerTimeOutEndsOnlyWhenTimeIsAdvancedPastIt) {
    Semaphore semaphore;
    bool acquired = true;
    std::thread worker([&] { acquired = semaphore.wait(30); });
    // Without this the advance could happen before the worker starts waiting. Its deadline would
    // then be counted from the later time, and the join would never return.
    ASSERT_TRUE(clock().waitForWaiters(1));
    EXPECT_EQ(clock().nextDeadline(), 30.0);
    clock().advance(29.5);
    EXPECT_EQ(clock().waiterCount(), 1u);
    // 29.5 + 0.5 lands exactly on the deadline of 30, and reaching it is enough to end the wait.
    clock().advance(0.5);
    worker.join();
    EXPECT_FALSE(acquired);
    EXPECT_EQ(clock().waiterCount(), 0u);
}

TEST_F(VirtualClockTest, AWaitLeftOnTheVirtualClockEndsWhenTheRealOneReturns) {
    bool slept = false;
    Semaphore semaphore;
    bool acquired = true;
    std::thread sleeper([&] {
        Clock::shared().sleepFor(5);
        slept = true;
    });
    std::thread waiter([&] { acquired = semaphore.wait(30); });
    ASSERT_TRUE(clock().waitForWaiters(2));
    // Nobody advances the virtual time to 5 or 30, so this switch alone has to release both
    // threads. The semaphore wait then reports a time-out, because no signal was given.
    Clock::useRealClock();
    sleeper.join();
    waiter.join();
    EXPECT_TRUE(slept);
    EXPECT_FALSE(acquired);
}

TEST_F(VirtualClockTest, SignalEndsATimedWaitWithoutTimeMoving) {
    Semaphore semaphore;
    bool acquired = false;
    std::thread worker([&] { acquired = semaphore.wait(30); });
    ASSERT_TRUE(clock().waitForWaiters(1));
    semaphore.signal();
    worker.join();
    EXPECT_TRUE(acquired);
    EXPECT_EQ(clock().now(), 0.0);
}

TEST_F(VirtualClockTest, TenRetriesFiveSecondsApartTakeNoRealTime) {
    std::vector<double> attempts;
    bool finished = false;
    auto realStart = std::chrono::steady_clock::now();
    std::thread worker([&] {
        for (int attempt = 0; attempt < 10; ++attempt) {
            attempts.push_back(Clock::shared().now());
            Clock::shared().sleepFor(5);
        }
        MainQueue::async([&] { finished = true; });
    });
    // While the main thread has nothing to run, the loop moves virtual time on to the worker's
    // next wake-up. The flag is set by a block on the main thread, so it needs no lock.
    EXPECT_TRUE(MainQueue::runUntil([&] { return finished; }));
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(5));
    ASSERT_EQ(attempts.size(), 10u);
    for (int attempt = 0; attempt < 10; ++attempt) EXPECT_EQ(attempts[attempt], attempt * 5.0);
    // The attempts start at 0, 5 and so on up to 45, and the sleep after the tenth one brings the
    // time to 50.
    EXPECT_EQ(clock().now(), 50.0);
}

TEST_F(VirtualClockTest, MainThreadSleepMovesTimeAndWakesSleepingWorkers) {
    double wokeAt = -1;
    std::thread worker([&] {
        Clock::shared().sleepFor(0.005);
        wokeAt = Clock::shared().now();
    });
    // If the worker went to sleep only after time had moved, it would be due at 0.01 and the join
    // would hang.
    ASSERT_TRUE(clock().waitForWaiters(1));
    clock().sleepFor(0.005); // the progress pause of the main thread
    worker.join();
    EXPECT_EQ(wokeAt, 0.005);
    EXPECT_EQ(clock().now(), 0.005);
}

TEST_F(VirtualClockTest, WallTimeFollowsVirtualTime) {
    clock().setWallTime(1000);
    clock().advance(5);
    EXPECT_EQ(clock().wallTime(), 1005);
    clock().advanceTo(2); // time never runs back
    EXPECT_EQ(clock().now(), 5);
}

} // namespace
} // namespace fnd
