/*
 * Runs operations on queues of limited width and checks order, cancellation, failure handling and
 * lifetime. The largest case nests two queues: one operation fills an inner queue with steps and
 * waits for it, while each step reports progress through the notification centre to the main
 * queue. The journal, filled from several threads, gives the order of events that the tests
 * compare. Journals and semaphores are held by reference, so they must outlive the operations that
 * use them.
 */
#include "ThreadTesting.h"

#include "fnd/threads/NotificationCenter.h"
#include "fnd/threads/OperationQueue.h"
#include "fnd/threads/Semaphore.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace fnd {
namespace {

using testing::Journal;
using testing::VirtualClockTest;

constexpr const char* progressName = "TEST_PROGRESS";

// A step of a run: reports progress from its thread, and cleans up in its completion block.
class Step : public Operation {
public:
    Step(int index, Journal& journal) : Operation("step " + std::to_string(index)), index_(index), journal_(journal) {
        // The block holds a bare pointer to its own operation, so the operation has to stay alive
        // until the completion block has run.
        setCompletionBlock([this] { journal_.add(name() + " cleaned up"); });
    }
    void main() override {
        journal_.add(name() + " runs");
        // The step does not wait for the observer. The call is only queued for the main thread, so
        // a step can finish while that thread is blocked.
        NotificationCenter::shared().post(progressName, index_);
    }

private:
    int index_;
    Journal& journal_;
};

// The whole run: its own step queue of one, waited for.
class BackupRun : public Operation {
public:
    BackupRun(Journal& journal, Semaphore& finished) : Operation("run"), journal_(journal), finished_(finished) {}
    void main() override {
        auto steps = OperationQueue::create("steps");
        // One step at a time makes the journal order fixed: each step's completion comes before
        // the next step runs.
        steps->setMaxConcurrentOperationCount(1);
        for (int i = 1; i <= 3; ++i) steps->addOperation(std::make_shared<Step>(i, journal_));
        // The wait is for the inner queue while this operation runs on the outer one. Waiting for
        // its own queue would be refused with a logic_error.
        steps->waitUntilAllOperationsAreFinished();
        journal_.add("run ends");
        finished_.signal();
    }

private:
    Journal& journal_;
    Semaphore& finished_;
};

TEST_F(VirtualClockTest, BackupRunShapeReportsToTheMainQueueWithoutDeadlock) {
    Journal journal;
    std::vector<int> progress;
    bool observedOnMain = true;
    auto token = NotificationCenter::shared().addObserverOnMainQueue(progressName, [&](const Notification& note) {
        // Once false this stays false, so a single call on the wrong thread is enough to fail the
        // check at the end.
        observedOnMain = observedOnMain && MainQueue::isMainThread();
        progress.push_back(*note.objectAs<int>());
    });

    Semaphore finished;
    // A weak pointer lets the test see when the queue is destroyed without keeping it alive.
    std::weak_ptr<OperationQueue> runQueue;
    {
        auto queue = OperationQueue::create("run");
        queue->setMaxConcurrentOperationCount(1);
        queue->addOperation(std::make_shared<BackupRun>(journal, finished));
        runQueue = queue;
    } // nobody keeps the queue now
    ASSERT_TRUE(finished.wait(60)); // the main thread waits with a time-out; the run never needs it
    // The main thread was blocked until now, so the three progress calls are still queued and are
    // delivered here, in posting order.
    MainQueue::runUntilIdle();
    NotificationCenter::shared().removeObserver(token);

    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"step 1 runs", "step 1 cleaned up", "step 2 runs",
                                                           "step 2 cleaned up", "step 3 runs", "step 3 cleaned up",
                                                           "run ends"}));
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(observedOnMain);
    EXPECT_EQ(clock().now(), 0);
    // The queue goes once its last operation is done.
    EXPECT_TRUE(MainQueue::runUntil([&] { return runQueue.expired(); }));
}

// Runs until cancelled, polling the flag as the steps do between stages.
class Polling : public Operation {
public:
    Polling(Journal& journal, Semaphore& started) : Operation("polling"), journal_(journal), started_(started) {
        setCompletionBlock([this] { journal_.add(name() + " completion"); });
    }
    void main() override {
        // Tells the test that the operation is really running, so the cancel reaches a running
        // operation and not a queued one.
        started_.signal();
        while (!isCancelled()) Clock::shared().sleepFor(0.01);
        journal_.add("polling saw the cancel");
    }

private:
    Journal& journal_;
    Semaphore& started_;
};

TEST(OperationQueues, CancellationReachesTheRunningAndTheQueuedOperations) {
    Journal journal;
    Semaphore started;
    auto queue = OperationQueue::create("steps");
    queue->setMaxConcurrentOperationCount(1);
    queue->addOperation(std::make_shared<Polling>(journal, started));
    // Keeps the operations alive after the queue has dropped them, so that their state can be read
    // at the end.
    std::vector<std::shared_ptr<Operation>> queued;
    for (int i = 0; i < 2; ++i) {
        auto operation = std::make_shared<BlockOperation>([&journal] { journal.add("must not run"); },
                                                          "queued " + std::to_string(i));
        operation->setCompletionBlock([&journal, i] { journal.add("queued " + std::to_string(i) + " completion"); });
        queue->addOperation(operation);
        queued.push_back(operation);
    }
    ASSERT_TRUE(started.wait(10));
    // The running operation counts too: 1 running and 2 queued make 3.
    EXPECT_EQ(queue->operationCount(), 3u);
    queue->cancelAllOperations();
    queue->waitUntilAllOperationsAreFinished();

    // Cancelled operations that never started skip their body but still finish and run their
    // completion blocks, in queue order. Without that, the wait above would not end.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"polling saw the cancel", "polling completion",
                                                           "queued 0 completion", "queued 1 completion"}));
    for (const auto& operation : queued) {
        EXPECT_TRUE(operation->isCancelled());
        EXPECT_TRUE(operation->isFinished());
    }
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueues, RunAtMostTheirMaximumAtOnce) {
    constexpr int total = 6;
    auto queue = OperationQueue::create("pair");
    queue->setMaxConcurrentOperationCount(2);
    std::atomic<int> inside{0}, peak{0}, arrived{0};
    for (int i = 0; i < total; ++i) {
        queue->addOperation([&] {
            int now = ++inside;
            ++arrived;
            // Raises the peak to this thread's count without a lock. A failed exchange reloads the
            // seen value, and the loop ends once the stored peak is at least as high. With a count
            // of 2 and a seen peak of 1, it tries to store 2.
            for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
            }
            // Wait for company, so that two really overlap; the last one has nobody left to wait for.
            auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // The time limit turns a queue that never overlaps into a failed check, with a peak of
            // 1, instead of a hang.
            while (inside.load() < 2 && arrived.load() < total && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            --inside;
        });
    }
    queue->waitUntilAllOperationsAreFinished();
    // Equality checks both sides: never more than two at once, and two really did overlap.
    EXPECT_EQ(peak.load(), 2);
}

TEST(OperationQueues, MisuseIsRefusedAndFailuresAreKept) {
    auto queue = OperationQueue::create("misuse");
    queue->setMaxConcurrentOperationCount(1);

    auto failing = std::make_shared<BlockOperation>([] { throw std::runtime_error("disk full"); }, "failing");
    bool completionRan = false;
    failing->setCompletionBlock([&] { completionRan = true; });
    queue->addOperation(failing);
    // The worker may have started or even finished the operation by now, so the refusal has to
    // hold in either state. The same goes for the direct start below.
    EXPECT_THROW(queue->addOperation(failing), std::logic_error);
    EXPECT_THROW(failing->start(), std::logic_error);

    bool selfWaitRefused = false;
    queue->addOperation([&] {
        try {
            // The operation would be waiting for itself, since it counts among the unfinished ones
            // of this queue.
            OperationQueue::current()->waitUntilAllOperationsAreFinished();
        } catch (const std::logic_error&) {
            selfWaitRefused = true;
        }
    });
    queue->waitUntilAllOperationsAreFinished();

    EXPECT_TRUE(failing->isFinished());
    EXPECT_TRUE(completionRan);
    // Rethrowing a null exception pointer is undefined, so the test stops here if no failure was
    // kept.
    ASSERT_TRUE(failing->failure());
    EXPECT_THROW(std::rethrow_exception(failing->failure()), std::runtime_error);
    EXPECT_EQ(failing->failureText(), "disk full");
    EXPECT_TRUE(selfWaitRefused);
}

} // namespace
} // namespace fnd
