#include "fnd/threads/Queue.h"

#include "fnd/Log.h"
#include "fnd/threads/SyncCall.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fnd {

namespace {

thread_local const Queue* currentQueue = nullptr;

// Enough for every storage call of the program to block at once without starving the others.
constexpr std::size_t maximumWorkers = 64;
// Idle workers leave after this much real time. Housekeeping only: no block waits for it, so it is not clock time.
constexpr auto workerIdleLimit = std::chrono::seconds(10);
// Background workers yield to everything else (a thread's nice value on Linux).
constexpr int backgroundNice = 10;

class WorkerPool final : public Queue {
public:
    explicit WorkerPool(QueuePriority priority) : priority_(priority) {}

    void async(Block block) override {
        std::unique_lock lock(mutex_);
        blocks_.push_back(std::move(block));
        if (blocks_.size() > idle_ && workers_ < maximumWorkers) {
            try {
                std::thread([this] { work(); }).detach();
                ++workers_;
            } catch (const std::system_error& error) {
                // The block waits for a worker that is already there; with none at all it can never run.
                if (workers_ == 0) {
                    blocks_.pop_back();
                    throw;
                }
                FND_LOG(std::string("Could not start another worker: ") + error.what());
            }
        }
        lock.unlock();
        available_.notify_one();
    }

private:
    void work() {
        if (priority_ == QueuePriority::Background) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), backgroundNice);
        std::unique_lock lock(mutex_);
        for (;;) {
            if (blocks_.empty()) {
                ++idle_;
                bool woken = available_.wait_for(lock, workerIdleLimit, [&] { return !blocks_.empty(); });
                --idle_;
                if (!woken) {
                    --workers_;
                    return;
                }
            }
            Block block = std::move(blocks_.front());
            blocks_.pop_front();
            lock.unlock();
            runAsBlockOf(block);
            block = nullptr; // its captures go before the lock is taken again
            lock.lock();
        }
    }

    QueuePriority priority_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::deque<Block> blocks_;
    std::size_t idle_ = 0;
    std::size_t workers_ = 0;
};

} // namespace

namespace detail {

void submitAndWait(const std::function<void(std::function<void()>)>& submit, std::function<void()> block) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    submit([&] {
        try {
            block();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard guard(mutex);
        done = true;
        finished.notify_all();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
}

} // namespace detail

void Queue::sync(Block block) {
    if (isSerial() && current() == this)
        throw std::logic_error("Queue::sync onto the serial queue that is running the caller would never return");
    detail::submitAndWait([this](Block wrapper) { async(std::move(wrapper)); }, std::move(block));
}

const Queue* Queue::current() { return currentQueue; }

void Queue::runAsBlockOf(const Block& block) const {
    const Queue* outer = currentQueue;
    currentQueue = this;
    try {
        block();
    } catch (const std::exception& error) {
        FND_LOG(std::string("A queued block ended with an exception: ") + error.what());
    } catch (...) {
        FND_LOG("A queued block ended with an exception");
    }
    currentQueue = outer;
}

Queue& globalQueue(QueuePriority priority) {
    // Never destroyed: detached workers wait on them until the process ends.
    static WorkerPool* high = new WorkerPool(QueuePriority::High);
    static WorkerPool* normal = new WorkerPool(QueuePriority::Default);
    static WorkerPool* background = new WorkerPool(QueuePriority::Background);
    switch (priority) {
    case QueuePriority::High: return *high;
    case QueuePriority::Background: return *background;
    case QueuePriority::Default: break;
    }
    return *normal;
}

void concurrentPerform(size_t iterations, const std::function<void(size_t)>& body, QueuePriority priority) {
    if (iterations == 0) return;
    // Shared with the helper blocks, which may start only after the caller has run every body itself.
    struct Shared {
        const std::function<void(size_t)>* body;
        size_t iterations;
        std::atomic<size_t> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        size_t ended = 0;
        std::exception_ptr failure;

        std::atomic<bool> failed{false};

        // Takes bodies until none is left; after a failure each one taken is counted without running.
        void run() {
            for (size_t index; (index = next.fetch_add(1)) < iterations;) {
                std::exception_ptr thrown;
                if (!failed.load()) {
                    try {
                        (*body)(index);
                    } catch (...) {
                        thrown = std::current_exception();
                        failed.store(true);
                    }
                }
                std::lock_guard guard(mutex);
                if (thrown && !failure) failure = thrown;
                ++ended;
                finished.notify_all();
            }
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->body = &body;
    shared->iterations = iterations;
    const size_t helpers = std::min<size_t>(iterations, std::max(1u, std::thread::hardware_concurrency())) - 1;
    for (size_t i = 0; i < helpers; ++i) globalQueue(priority).async([shared] { shared->run(); });
    shared->run();
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->ended == shared->iterations; });
    if (shared->failure) std::rethrow_exception(shared->failure);
}

struct SerialQueue::State {
    std::mutex mutex;
    std::deque<Block> blocks;
    bool draining = false;
};

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label, QueuePriority priority) {
    return std::make_shared<SerialQueue>(Private{}, std::move(label), priority);
}

SerialQueue::SerialQueue(Private, std::string label, QueuePriority priority)
    : label_(std::move(label)), priority_(priority), state_(std::make_unique<State>()) {}

SerialQueue::~SerialQueue() = default;

void SerialQueue::async(Block block) {
    bool startDrain;
    {
        std::lock_guard guard(state_->mutex);
        state_->blocks.push_back(std::move(block));
        startDrain = !state_->draining;
        state_->draining = true;
    }
    // The drain holds the queue, so a queue that nobody keeps lives until its blocks have run.
    if (startDrain) globalQueue(priority_).async([self = shared_from_this()] { self->drain(); });
}

void SerialQueue::drain() {
    for (;;) {
        Block block;
        {
            std::lock_guard guard(state_->mutex);
            if (state_->blocks.empty()) {
                state_->draining = false;
                return;
            }
            block = std::move(state_->blocks.front());
            state_->blocks.pop_front();
        }
        runAsBlockOf(block);
    }
}

} // namespace fnd
