#include "fnd/threads/Once.h"
#include "fnd/threads/Queue.h"
#include "fnd/threads/Semaphore.h"

#include "fnd/threads/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fnd {
namespace {

// These run on the real clock: a lost wake-up shows as a time-out instead of a hang.
constexpr double patience = 10;

TEST(GlobalQueues, RunOffTheMainThreadAndAddWorkersWhileBlocksBlock) {
    for (QueuePriority priority : {QueuePriority::High, QueuePriority::Default, QueuePriority::Background}) {
        SCOPED_TRACE(static_cast<int>(priority));
        // Twenty blocks wait for a twenty-first: with a fixed small set of workers they would wait for ever.
        constexpr int blockers = 20;
        Semaphore release, done;
        std::atomic<int> offMain{0};
        for (int i = 0; i < blockers; ++i) {
            globalQueue(priority).async([&] {
                if (!MainQueue::isMainThread()) ++offMain;
                release.wait(patience);
                done.signal();
            });
        }
        globalQueue(priority).async([&] {
            for (int i = 0; i < blockers; ++i) release.signal();
        });
        for (int i = 0; i < blockers; ++i) ASSERT_TRUE(done.wait(patience));
        EXPECT_EQ(offMain.load(), blockers);
    }
}

TEST(GlobalQueues, ABlockThatThrowsDoesNotStopTheQueue) {
    Semaphore done;
    globalQueue().async([] { throw std::runtime_error("lost"); });
    globalQueue().async([&] { done.signal(); });
    EXPECT_TRUE(done.wait(patience));
    EXPECT_THROW(globalQueue().sync([] { throw std::runtime_error("kept"); }), std::runtime_error);
}

TEST(ConcurrentPerform, RunsEveryIterationOnceSideBySideAndFromAWorkerToo) {
    constexpr size_t iterations = 200;
    std::vector<std::atomic<int>> runs(iterations);
    std::atomic<int> offCaller{0};
    const std::thread::id caller = std::this_thread::get_id();
    const bool workersTakePart = std::thread::hardware_concurrency() > 1;
    std::atomic<bool> callerWaited{false};
    concurrentPerform(iterations, [&](size_t i) {
        ++runs[i];
        if (std::this_thread::get_id() != caller) {
            ++offCaller;
        } else if (workersTakePart && !callerWaited.exchange(true)) {
            // The caller holds its first body until a worker has taken one, however late the workers start.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::duration<double>(patience);
            while (offCaller.load() == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
        }
    });
    for (size_t i = 0; i < iterations; ++i) ASSERT_EQ(runs[i].load(), 1) << i;
    if (workersTakePart) {
        EXPECT_GT(offCaller.load(), 0) << "the workers take part";
    }

    // Called from a block of the global queue, nested once more, it still returns: the caller runs bodies itself.
    Semaphore done;
    std::atomic<int> inner{0};
    globalQueue().async([&] {
        concurrentPerform(4, [&](size_t) { concurrentPerform(8, [&](size_t) { ++inner; }); });
        done.signal();
    });
    ASSERT_TRUE(done.wait(patience));
    EXPECT_EQ(inner.load(), 32);
    concurrentPerform(0, [](size_t) { ADD_FAILURE() << "no iteration"; });
}

TEST(ConcurrentPerform, TheFirstFailureComesOutAfterTheRunningBodiesEnd) {
    // The first body taken fails at once; the others take a millisecond each. Bodies may still begin between the
    // throw and the moment the run has it, so the bodies are many: running them all would take seconds, far more
    // than any thread waits there even under load (with 64 bodies, a thread held up there once let all of them begin).
    constexpr int kIterations = 20000;
    std::atomic<int> running{0}, ended{0};
    EXPECT_THROW(concurrentPerform(kIterations,
                                   [&](size_t i) {
                                       if (i == 0) throw std::runtime_error("body 0");
                                       ++running;
                                       std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                       --running;
                                       ++ended;
                                   }),
                 std::runtime_error);
    EXPECT_EQ(running.load(), 0) << "no body runs on once the failure is out";
    EXPECT_LT(ended.load(), kIterations - 1) << "bodies not yet started are left";
}

TEST(SerialQueues, RunOneBlockAtATimeInOrderEvenWhenNobodyKeepsThem) {
    std::vector<int> order;
    std::atomic<int> inside{0};
    bool overlapped = false;
    Semaphore finished;
    {
        auto queue = SerialQueue::create("steps");
        for (int i = 0; i < 300; ++i) {
            queue->async([&, i] {
                if (++inside > 1) overlapped = true;
                order.push_back(i);
                --inside;
            });
        }
        queue->async([&] { finished.signal(); });
    }
    ASSERT_TRUE(finished.wait(patience));
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueues, SyncOntoItselfIsRefusedInsteadOfHanging) {
    auto queue = SerialQueue::create("self");
    auto other = SerialQueue::create("other");
    bool refused = false, nestedRan = false;
    queue->sync([&] {
        EXPECT_EQ(Queue::current(), queue.get());
        try {
            queue->sync([] {});
        } catch (const std::logic_error&) {
            refused = true;
        }
        other->sync([&] { nestedRan = true; });
    });
    EXPECT_TRUE(refused);
    EXPECT_TRUE(nestedRan);
    EXPECT_EQ(Queue::current(), nullptr);
}

TEST(Once, RunsItsBlockOnceAndEveryCallerSeesItDone) {
    Once once;
    std::atomic<int> runs{0};
    int value = 0;
    std::vector<std::thread> threads;
    std::atomic<int> sawValue{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            once([&] {
                ++runs;
                value = 42;
            });
            if (value == 42) ++sawValue;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(sawValue.load(), 8);
}

} // namespace
} // namespace fnd
