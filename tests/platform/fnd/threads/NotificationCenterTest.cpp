/*
 * Checks on which thread observers are called, when the call happens relative to the return of
 * post, and what silences them. A plain observer is called inside post on the posting thread,
 * while a main-queue observer is called inside post only if the poster is the main thread, and
 * otherwise waits for the loop to run. The notification centre is shared by the whole process, so
 * each test has to take its observers out again.
 */
#include "ThreadTesting.h"

#include "fnd/threads/NotificationCenter.h"

#include <atomic>
#include <thread>

namespace fnd {
namespace {

using testing::VirtualClockTest;

constexpr const char* doneName = "TEST_DONE";

// Tokens put in this list are removed at tear-down. The callbacks hold references to locals of the
// test body, so an observer left behind would write to dead variables during a later post.
class NotificationTest : public VirtualClockTest {
protected:
    void TearDown() override {
        // Some tokens may already have been removed by the test itself, so removing one twice has
        // to be harmless.
        for (auto token : tokens) center().removeObserver(token);
        VirtualClockTest::TearDown();
    }
    NotificationCenter& center() { return NotificationCenter::shared(); }
    std::vector<NotificationCenter::Token> tokens;
};

// One row of the delivery table: the first two fields choose the set-up, the last two state the
// expected outcome.
struct Delivery {
    bool mainQueueObserver;
    bool postFromWorker;
    bool calledBeforePostReturns;
    bool calledOnMainThread;
};

TEST_F(NotificationTest, ObserversRunOnThePostingThreadOrOnTheMainQueue) {
    // Only the last row defers the call: a main-queue observer with a post from a worker.
    const Delivery cases[] = {
        {false, false, true, true},
        {false, true, true, false},
        {true, false, true, true},
        {true, true, false, true},
    };
    for (const Delivery& c : cases) {
        SCOPED_TRACE(std::to_string(c.mainQueueObserver) + " from worker " + std::to_string(c.postFromWorker));
        std::atomic<int> calls{0};
        std::atomic<bool> onMain{false};
        std::string payload;
        auto callback = [&](const Notification& note) {
            onMain = MainQueue::isMainThread();
            EXPECT_EQ(note.name, doneName);
            // Asking for a type other than the one posted gives null instead of a converted value.
            EXPECT_EQ(note.objectAs<double>(), nullptr);
            payload = *note.objectAs<std::string>();
            ++calls;
        };
        auto token = c.mainQueueObserver ? center().addObserverOnMainQueue(doneName, callback)
                                         : center().addObserver(doneName, callback);
        int callsWhenPostReturned = -1;
        auto post = [&] {
            center().post(doneName, std::string("session"));
            // The count is taken on the posting thread before the main queue is served, so a
            // deferred call still shows as 0 here.
            callsWhenPostReturned = calls.load();
        };
        if (c.postFromWorker)
            std::thread(post).join();
        else
            post();
        EXPECT_EQ(callsWhenPostReturned, c.calledBeforePostReturns ? 1 : 0);
        MainQueue::runUntilIdle();
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(onMain.load(), c.calledOnMainThread);
        EXPECT_EQ(payload, "session");
        center().removeObserver(token);
    }
}

TEST_F(NotificationTest, RemovingObserversDuringAPostIsSafe) {
    std::vector<std::string> calls;
    // The callback below captures these by reference and sees the tokens assigned after its own
    // registration.
    NotificationCenter::Token second = 0, queued = 0;
    tokens.push_back(center().addObserver(doneName, [&](const Notification&) {
        calls.push_back("first");
        center().removeObserver(tokens[0]); // itself
        center().removeObserver(second);    // one still to come in this post
        center().removeObserver(queued);    // one whose call is already queued
    }));
    queued = center().addObserverOnMainQueue(doneName, [&](const Notification&) { calls.push_back("queued"); });
    second = center().addObserver(doneName, [&](const Notification&) { calls.push_back("second"); });
    // From a worker, the main-queue call is queued before the first observer removes it.
    std::thread([&] {
        center().post(doneName);
    }).join();
    // By now the first observer has removed all three, itself included, so this post adds nothing
    // to the list.
    center().post(doneName);
    MainQueue::runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
}

TEST_F(NotificationTest, AGoneOwnerIsNotCalled) {
    auto owner = std::make_shared<int>(0);
    int calls = 0;
    tokens.push_back(center().addObserver(doneName, owner, [&](const Notification&) { ++calls; }));
    tokens.push_back(center().addObserverOnMainQueue(doneName, owner, [&](const Notification&) { ++calls; }));
    std::thread([&] { center().post(doneName); }).join(); // one call now, one queued
    EXPECT_EQ(calls, 1);
    // The queued call is still pending at this point. Ownership is checked again at delivery, so
    // the call is dropped and the count stays at 1.
    owner.reset();
    MainQueue::runUntilIdle();
    center().post(doneName);
    EXPECT_EQ(calls, 1);

    auto screen = std::make_shared<int>(0);
    center().addObserver(doneName, screen, [&](const Notification&) { ++calls; });
    center().addObserverOnMainQueue(doneName, screen, [&](const Notification&) { ++calls; });
    // The owner is still alive here, so the silence comes from the removal by its address and not
    // from an expired owner. It also covers both kinds of observer, which is why no tokens are
    // kept.
    center().removeObservers(screen.get()); // what a screen does when it closes
    center().post(doneName);
    EXPECT_EQ(calls, 1);
}

TEST_F(NotificationTest, PostsAndRegistrationsFromManyThreadsAtOnce) {
    constexpr int threads = 6, rounds = 200;
    std::atomic<int> calls{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                // Odd threads register plain observers and even ones main-queue observers, three
                // threads of each kind.
                auto token = t % 2 ? center().addObserver(doneName, [&](const Notification&) { ++calls; })
                                   : center().addObserverOnMainQueue(doneName, [&](const Notification&) { ++calls; });
                center().post(doneName, i);
                center().removeObserver(token);
            }
        });
    }
    // The main thread keeps serving the main queue meanwhile.
    for (int i = 0; i < rounds; ++i) {
        MainQueue::runUntilIdle();
        std::this_thread::yield();
    }
    for (auto& worker : workers) worker.join();
    // Calls still queued refer to locals of this test, so they are drained before it ends.
    MainQueue::runUntilIdle();
    // Every post sees at least its own observer while it is registered, unless it was queued and then removed.
    EXPECT_GE(calls.load(), threads / 2 * rounds);
}

} // namespace
} // namespace fnd
