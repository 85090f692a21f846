#include "fnd/threads/MainQueue.h"

#include "fnd/threads/Clock.h"
#include "fnd/threads/MainLoopTimers.h"
#include "fnd/threads/SyncCall.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace fnd {

namespace {

enum class Kind {
    Block,     // async, sync and due `after` blocks: never run inside another block
    Event,     // interface events: also handled by a nested runOnce()
    TimerFire, // run-loop timers: likewise
};

struct Item {
    Kind kind;
    MainQueue::Block run;
};

// What is due later, in (time, sequence) order so that equal times keep their scheduling order.
using ScheduleKey = std::pair<double, std::uint64_t>;

struct Loop {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> items;
    std::map<ScheduleKey, Item> scheduled;
    std::map<std::uint64_t, double> timerFireTimes; // id → time, to cancel a scheduled fire
    std::uint64_t sequence = 0;
    std::uint64_t generation = 0; // bumped whenever something is queued or scheduled
    std::atomic<int> depth{0};    // blocks in progress on the main thread (nested runOnce calls)
    std::atomic<bool> stopRequested{false};

    // Called with `mutex` held.
    void moveDue(double now) {
        while (!scheduled.empty() && scheduled.begin()->first.first <= now) {
            auto node = scheduled.extract(scheduled.begin());
            timerFireTimes.erase(node.key().second);
            items.push_back(std::move(node.mapped()));
        }
    }
    bool eligible(const Item& item, bool nested) const { return !nested || item.kind != Kind::Block; }
    bool hasRunnable(bool nested, double now) const {
        if (!scheduled.empty() && scheduled.begin()->first.first <= now) return true;
        return std::any_of(items.begin(), items.end(), [&](const Item& item) { return eligible(item, nested); });
    }
    std::optional<double> nextScheduledTime() const {
        if (scheduled.empty()) return std::nullopt;
        return scheduled.begin()->first.first;
    }
    std::uint64_t schedule(double time, Item item) {
        std::uint64_t id = ++sequence;
        scheduled.emplace(ScheduleKey{time, id}, std::move(item));
        ++generation;
        return id;
    }
};

Loop& loop() {
    static Loop* shared = new Loop; // never destroyed: worker threads may still post at exit
    return *shared;
}

void enqueue(Kind kind, MainQueue::Block block) {
    Loop& l = loop();
    {
        std::lock_guard guard(l.mutex);
        l.items.push_back({kind, std::move(block)});
        ++l.generation;
    }
    l.changed.notify_all();
}

void requireMainThread(const char* call) {
    if (!MainQueue::isMainThread())
        throw std::logic_error(std::string("MainQueue::") + call + " must be called on the main thread");
}

// Marks the main thread as inside a block for the block's length, so that nested run-loop passes hold blocks back.
class RunningBlock {
public:
    RunningBlock() { ++loop().depth; }
    ~RunningBlock() { --loop().depth; }
    RunningBlock(const RunningBlock&) = delete;
    RunningBlock& operator=(const RunningBlock&) = delete;
};

// One pass: what is due now and what was queued before the pass began (what that queues waits for the next pass).
std::size_t runPass() {
    Loop& l = loop();
    bool nested = l.depth.load() > 0;
    std::size_t budget;
    {
        std::lock_guard guard(l.mutex);
        l.moveDue(Clock::shared().now());
        budget = l.items.size();
    }
    std::size_t handled = 0;
    while (handled < budget) {
        Item item;
        {
            std::lock_guard guard(l.mutex);
            auto it = std::find_if(l.items.begin(), l.items.end(),
                                   [&](const Item& candidate) { return l.eligible(candidate, nested); });
            if (it == l.items.end()) break;
            item = std::move(*it);
            l.items.erase(it);
        }
        ++handled;
        RunningBlock running;
        item.run();
    }
    return handled;
}

// Waits until something can run, the schedule changes, stop() is called or the clock reaches `deadline`.
void waitForWork(double deadline) {
    Loop& l = loop();
    Clock& clock = Clock::shared();
    bool nested = l.depth.load() > 0;
    std::unique_lock lock(l.mutex);
    std::uint64_t generation = l.generation;
    double until = std::min(deadline, l.nextScheduledTime().value_or(Clock::distantFuture));
    clock.waitUntil(lock, l.changed, until, [&] {
        return l.generation != generation || l.stopRequested.load() || l.hasRunnable(nested, clock.now());
    });
}

} // namespace

void MainQueue::async(Block block) { enqueue(Kind::Block, std::move(block)); }

void MainQueue::postEvent(Block event) { enqueue(Kind::Event, std::move(event)); }

void MainQueue::sync(Block block) {
    if (isMainThread()) {
        block();
        return;
    }
    detail::submitAndWait([](Block wrapper) { async(std::move(wrapper)); }, std::move(block));
}

void MainQueue::after(double seconds, Block block) {
    Loop& l = loop();
    {
        std::lock_guard guard(l.mutex);
        l.schedule(Clock::shared().now() + std::max(0.0, seconds), {Kind::Block, std::move(block)});
    }
    l.changed.notify_all();
}

bool MainQueue::isMainThread() { return gettid() == getpid(); }

bool MainQueue::isRunningBlock() { return isMainThread() && loop().depth.load() > 0; }

namespace {

std::optional<double> nextScheduledTime() {
    Loop& l = loop();
    std::lock_guard guard(l.mutex);
    return l.nextScheduledTime();
}

std::optional<double> earliest(std::optional<double> a, std::optional<double> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// Virtual clock: moves the time to the next deadline (a timer, an `after` block, a waiting thread) or, when none
// comes first, to `target`. Returns false once the time is at `target`. Stepping keeps due work in time order.
bool stepVirtualTime(double target) {
    Clock& clock = Clock::shared();
    if (clock.now() >= target) return false;
    // The clock's registry is asked without the loop's lock held (see the lock order in Clock.cpp).
    std::optional<double> step = earliest(nextScheduledTime(), clock.nextDeadline());
    clock.advanceTo(step && *step < target ? *step : target);
    return true;
}

} // namespace

bool MainQueue::runOnce(double timeout) {
    if (!isMainThread()) return false; // other threads have no run loop of their own here
    if (runPass() > 0) return true;
    if (!(timeout > 0)) return false;
    Clock& clock = Clock::shared();
    double deadline = clock.now() + timeout;
    if (clock.isVirtual()) {
        // As with a sleep on the main thread: waiting for time moves it.
        while (stepVirtualTime(deadline))
            if (runPass() > 0) return true;
        return false;
    }
    while (clock.now() < deadline && !loop().stopRequested.load()) {
        waitForWork(deadline);
        if (runPass() > 0) return true;
    }
    return false;
}

std::size_t MainQueue::runUntilIdle() {
    requireMainThread("runUntilIdle");
    std::size_t total = 0;
    while (std::size_t handled = runPass()) total += handled;
    return total;
}

void MainQueue::runFor(double seconds) {
    requireMainThread("runFor");
    Clock& clock = Clock::shared();
    double target = clock.now() + std::max(0.0, seconds);
    if (!clock.isVirtual()) {
        while (clock.now() < target) runOnce(target - clock.now());
        return;
    }
    do {
        runUntilIdle();
    } while (stepVirtualTime(target));
}

bool MainQueue::runUntil(const std::function<bool()>& done, double seconds, double realSeconds) {
    requireMainThread("runUntil");
    Clock& clock = Clock::shared();
    Loop& l = loop();
    double limit = clock.now() + std::max(0.0, seconds);
    auto realNow = [] { return std::chrono::steady_clock::now(); };
    auto lastProgress = realNow();
    auto patience = std::chrono::duration<double>(realSeconds);
    for (;;) {
        if (runUntilIdle() > 0) lastProgress = realNow();
        if (done()) return true;
        if (clock.now() >= limit) return false;
        if (clock.isVirtual()) {
            // Read the sleepers before looking at the queue: whatever a thread queued before it went to sleep is
            // then seen below and runs before time moves on.
            std::optional<double> sleep = clock.nextSleepDeadline();
            bool runnable;
            {
                std::lock_guard guard(l.mutex);
                runnable = l.hasRunnable(l.depth.load() > 0, clock.now());
            }
            if (sleep && !runnable) {
                clock.advanceTo(std::min(limit, earliest(sleep, nextScheduledTime()).value_or(limit)));
                lastProgress = realNow();
                continue;
            }
        }
        if (realNow() - lastProgress > patience) return done();
        // Other threads work in real time; give them a moment and look again.
        std::unique_lock lock(l.mutex);
        std::uint64_t generation = l.generation;
        bool nested = l.depth.load() > 0;
        if (clock.isVirtual()) {
            l.changed.wait_for(lock, std::chrono::milliseconds(1), [&] {
                return l.generation != generation || l.hasRunnable(nested, clock.now());
            });
        } else {
            lock.unlock();
            runOnce(std::min(0.01, limit - clock.now()));
        }
    }
}

void MainQueue::reset() {
    Loop& l = loop();
    std::deque<Item> items;
    std::map<ScheduleKey, Item> scheduled;
    {
        std::lock_guard guard(l.mutex);
        items.swap(l.items);
        scheduled.swap(l.scheduled);
        l.timerFireTimes.clear();
        l.stopRequested.store(false);
        ++l.generation;
    }
    l.changed.notify_all();
    // `items` and `scheduled` are destroyed here, outside the lock: their captures may post again.
}

void MainQueue::run() {
    requireMainThread("run");
    Loop& l = loop();
    while (!l.stopRequested.load()) {
        if (runPass() == 0 && !l.stopRequested.load()) waitForWork(Clock::distantFuture);
    }
    l.stopRequested.store(false);
}

void MainQueue::stop() {
    Loop& l = loop();
    {
        std::lock_guard guard(l.mutex);
        l.stopRequested.store(true);
    }
    l.changed.notify_all();
}

namespace detail {

TimerFireId scheduleTimerFire(double fireTime, std::function<void()> fire) {
    Loop& l = loop();
    TimerFireId id;
    {
        std::lock_guard guard(l.mutex);
        id = l.schedule(fireTime, {Kind::TimerFire, std::move(fire)});
        l.timerFireTimes.emplace(id, fireTime);
    }
    l.changed.notify_all();
    return id;
}

void cancelTimerFire(TimerFireId id) {
    Loop& l = loop();
    std::optional<Item> dropped;
    {
        std::lock_guard guard(l.mutex);
        auto it = l.timerFireTimes.find(id);
        if (it == l.timerFireTimes.end()) return;
        auto node = l.scheduled.extract(ScheduleKey{it->second, id});
        l.timerFireTimes.erase(it);
        if (node) dropped = std::move(node.mapped());
    }
    // `dropped` (and the timer it holds) goes away outside the lock.
}

} // namespace detail

} // namespace fnd
