#pragma once
// The main queue: the process's main thread runs it as the phone's run loop. Screen work, main-queue observers and
// timers run here, one at a time and in order.
#include <cstddef>
#include <functional>

namespace fnd {

class MainQueue {
public:
    using Block = std::function<void()>;

    // Queues a block; blocks run in the order they were queued.
    static void async(Block block);
    // Runs a block on the main thread and waits for it: inline when called there, queued otherwise.
    static void sync(Block block);
    // Queues a block once `seconds` have passed on the shared clock. Blocks due at the same time keep their order.
    static void after(double seconds, Block block);
    // Queues an interface event (a touch, a typed text). Events are handled in order with the queued blocks, and also
    // by a nested runOnce(), which blocks are not.
    static void postEvent(Block event);

    static bool isMainThread();
    // Whether the main thread is inside a queued block or event right now.
    static bool isRunningBlock();

    // Apart from runOnce(), the running calls below belong to the main thread and throw std::logic_error elsewhere.
    // An exception a block throws comes out of the running call that ran it.

    // One pass of the run loop, waiting up to `timeout` seconds (through the clock) for something to handle. From
    // inside a queued block it handles only interface events and timers, so queued blocks are never run out of
    // order. Returns whether anything was handled. On the virtual clock the wait moves the time, as a sleep on the
    // main thread does. Another thread has no run loop of its own: there it returns false at once.
    static bool runOnce(double timeout = 0);

    // Tests: handles everything that is due at the current time, including what that queues; returns the count.
    static std::size_t runUntilIdle();
    // Tests: moves the virtual clock forward by `seconds`, step by step to each timer, `after` block and waiting
    // thread's deadline, running what is due at every step. On the real clock it runs the loop for that long.
    static void runFor(double seconds);
    // Tests: runs the loop until `done()` holds, while other threads work in real time. On the virtual clock, when
    // nothing is due here and a thread sleeps on the clock (a retry wait), time jumps to the next deadline; a thread
    // waiting for an answer with a time-out does not move it. Gives up after `seconds` of clock time or `realSeconds`
    // of real time without progress. Returns done().
    static bool runUntil(const std::function<bool()>& done, double seconds = 3600, double realSeconds = 10);
    // Tests: forgets every queued block, event and timer (between tests).
    static void reset();

    // The program's run loop: handles blocks, events and timers until stop() is called.
    static void run();
    // Ends run() after the block in progress (any thread).
    static void stop();
};

} // namespace fnd
