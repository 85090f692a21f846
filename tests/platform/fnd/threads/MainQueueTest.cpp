/*
 * Drives the main queue from the main thread and from workers, covering queued blocks, delayed
 * blocks, events, timers and synchronous calls. Blocks queued from any thread run only when the
 * main thread serves the loop, through calls such as run, runOnce, runFor or runUntilIdle. On the
 * virtual clock, waiting in the loop moves time to the next due item, so delays cost no real time.
 */
#include "ThreadTesting.h"

#include "fnd/threads/Timer.h"

#include <stdexcept>
#include <thread>

namespace fnd {
namespace {

using testing::Journal;
using testing::VirtualClockTest;

TEST_F(VirtualClockTest, BlocksRunInTheOrderTheyWereQueuedFromEachThread) {
    // Both vectors are touched only by blocks on the main thread, so they need no lock even though
    // two threads queue the blocks. The order between the two threads is left open.
    std::vector<int> fromMain, fromWorker;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) MainQueue::async([&fromWorker, i] { fromWorker.push_back(i); });
    });
    for (int i = 0; i < 200; ++i) MainQueue::async([&fromMain, i] { fromMain.push_back(i); });
    worker.join();
    MainQueue::runUntilIdle();
    ASSERT_EQ(fromMain.size(), 200u);
    ASSERT_EQ(fromWorker.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(fromMain[i], i);
        EXPECT_EQ(fromWorker[i], i);
    }
}

TEST_F(VirtualClockTest, AfterBlocksFireInTimeOrderWhenTheirTimeComes) {
    std::vector<std::pair<std::string, double>> fired;
    // The time is read when the block fires, not when it is made, so each entry shows the actual
    // firing time.
    auto record = [&](std::string name) { return [&fired, name] { fired.emplace_back(name, Clock::shared().now()); }; };
    MainQueue::after(3, record("three"));
    MainQueue::after(1, record("one"));
    MainQueue::after(2, [&] {
        fired.emplace_back("two", Clock::shared().now());
        MainQueue::after(0.5, record("two and a half"));
    });
    MainQueue::after(1, record("one again"));

    MainQueue::runFor(0.9);
    EXPECT_TRUE(fired.empty());
    MainQueue::runFor(4);
    using Fired = std::vector<std::pair<std::string, double>>;
    // Blocks due at the same time keep the order in which they were scheduled. The one added at 2
    // with a delay of 0.5 fires at 2.5, ahead of the one that has been waiting for 3.
    EXPECT_EQ(fired, (Fired{{"one", 1}, {"one again", 1}, {"two", 2}, {"two and a half", 2.5}, {"three", 3}}));
    EXPECT_DOUBLE_EQ(clock().now(), 4.9);
}

TEST_F(VirtualClockTest, NestedRunOnceHandlesEventsAndTimersButHoldsQueuedBlocksBack) {
    Journal journal;
    auto timer = Timer::scheduledTimer(0, false, [&] { journal.add("timer"); });
    MainQueue::async([&] {
        journal.add("first block");
        // This pass runs inside a queued block. It serves the event and the due timer, but the
        // second block must wait until the first has returned, which keeps queued blocks from
        // interleaving.
        MainQueue::runOnce();
        journal.add("first block ends");
    });
    MainQueue::async([&] { journal.add("second block"); });
    MainQueue::postEvent([&] { journal.add("touch"); });
    MainQueue::runUntilIdle();
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"first block", "touch", "timer", "first block ends",
                                                           "second block"}));
}

TEST_F(VirtualClockTest, SyncRunsOnTheMainThreadAndPassesItsExceptionBack) {
    std::thread::id ranOn;
    bool threw = false;
    std::thread worker([&] {
        // The worker blocks here until the main thread, inside run below, has executed the block.
        MainQueue::sync([&] { ranOn = std::this_thread::get_id(); });
        try {
            MainQueue::sync([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error&) {
            threw = true;
        }
        // Without this stop the run call on the main thread would not return, and the worker would
        // never be joined.
        MainQueue::stop();
    });
    MainQueue::run();
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(threw);

    bool inline_ = false;
    // On the main thread the block runs in place, since waiting for the loop would mean waiting
    // for itself.
    MainQueue::sync([&] { inline_ = true; });
    EXPECT_TRUE(inline_);
}

TEST_F(VirtualClockTest, RunningTheLoopBelongsToTheMainThread) {
    bool runOnceAnswer = true;
    bool threw = false;
    std::thread worker([&] {
        runOnceAnswer = MainQueue::runOnce(1); // a worker has no run loop: a pass there does nothing
        try {
            MainQueue::runUntilIdle();
        } catch (const std::logic_error&) {
            threw = true;
        }
    });
    worker.join();
    EXPECT_FALSE(runOnceAnswer);
    EXPECT_TRUE(threw);
}

TEST(RealClockMainQueue, RunWaitsForADelayedStop) {
    Clock& clock = Clock::shared();
    ASSERT_FALSE(clock.isVirtual());
    double start = clock.now();
    MainQueue::after(0.05, [] { MainQueue::stop(); });
    MainQueue::run();
    EXPECT_GE(clock.now() - start, 0.05);
}

TEST_F(VirtualClockTest, MainThreadWaitInRunOnceMovesTimeToTheNextTimer) {
    int fires = 0;
    auto timer = Timer::scheduledTimer(2, true, [&] { ++fires; });
    // The limit is 10, but the pass ends at the first timer, so time stops at 2.
    EXPECT_TRUE(MainQueue::runOnce(10));
    EXPECT_EQ(fires, 1);
    EXPECT_EQ(clock().now(), 2);
    timer->invalidate();
    // With the timer invalidated nothing is due, so the whole limit passes, 2 + 1 = 3, and the
    // answer is false.
    EXPECT_FALSE(MainQueue::runOnce(1));
    EXPECT_EQ(clock().now(), 3);
}

} // namespace
} // namespace fnd
