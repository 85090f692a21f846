/*
 * Feeds operations to the global queue of its priority while keeping its own limit on how many are
 * out at once. An added operation goes to waiting_, startWaiting() moves it to running_ and hands
 * it to a worker, and run() executes it, removes it and starts the next. Both lists and the limit
 * are guarded by mutex_, which is not held while an operation executes.
 */
#include "fnd/threads/OperationQueue.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace fnd {

namespace {
thread_local OperationQueue* currentOperationQueue = nullptr;
}

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name, QueuePriority priority) {
    // Shared ownership is required, since startWaiting() calls shared_from_this().
    return std::make_shared<OperationQueue>(Private{}, std::move(name), priority);
}

OperationQueue::OperationQueue(Private, std::string name, QueuePriority priority)
    : name_(std::move(name)), priority_(priority) {}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard guard(mutex_);
    return maxConcurrent_;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    std::unique_lock lock(mutex_);
    // Lowering the limit stops nothing already running; new starts pause until running_ shrinks
    // below it.
    maxConcurrent_ = count;
    startWaiting(lock);
}

std::size_t OperationQueue::concurrencyLimit() const {
    // Zero and negative counts mean the core count; hardware_concurrency() may return 0, which
    // gives 2.
    if (maxConcurrent_ > 0) return static_cast<std::size_t>(maxConcurrent_);
    return std::max(2u, std::thread::hardware_concurrency());
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) throw std::invalid_argument("OperationQueue::addOperation needs an operation");
    if (!operation->claim())
        throw std::logic_error("Operation <" + operation->name() + "> was already started or queued");
    std::unique_lock lock(mutex_);
    waiting_.push_back(std::move(operation));
    startWaiting(lock);
}

void OperationQueue::addOperation(std::function<void()> block) {
    addOperation(std::make_shared<BlockOperation>(std::move(block)));
}

// Called with `mutex_` held through `lock`.
void OperationQueue::startWaiting(std::unique_lock<std::mutex>&) {
    // With a limit of 3 and five operations added, three start and two wait for run() to free a
    // slot.
    while (!waiting_.empty() && running_.size() < concurrencyLimit()) {
        std::shared_ptr<Operation> operation = std::move(waiting_.front());
        waiting_.pop_front();
        // Counted before a worker picks it up, so the loop's size check already includes it.
        running_.push_back(operation);
        // The worker holds the queue, so a queue that nobody keeps lives until its operations have finished.
        globalQueue(priority_).async([self = shared_from_this(), operation] { self->run(operation); });
    }
}

void OperationQueue::run(const std::shared_ptr<Operation>& operation) {
    OperationQueue* outer = currentOperationQueue;
    currentOperationQueue = this;
    operation->execute();
    // Pool workers are shared, so the thread must not keep naming this queue afterwards.
    currentOperationQueue = outer;
    std::unique_lock lock(mutex_);
    running_.erase(std::find(running_.begin(), running_.end(), operation));
    startWaiting(lock);
    if (running_.empty() && waiting_.empty()) allFinished_.notify_all();
}

void OperationQueue::cancelAllOperations() {
    std::lock_guard guard(mutex_);
    // Only raises flags: both lists stay as they are until run() removes each operation.
    for (const auto& operation : running_) operation->cancel();
    for (const auto& operation : waiting_) operation->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    // The calling operation stays in running_ until it returns, so the wait below could not end.
    if (currentOperationQueue == this)
        throw std::logic_error("OperationQueue <" + name_ + "> cannot wait for itself from one of its operations");
    std::unique_lock lock(mutex_);
    allFinished_.wait(lock, [&] { return running_.empty() && waiting_.empty(); });
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard guard(mutex_);
    // Operations leave waiting_ from the front, so the running ones were added earlier.
    std::vector<std::shared_ptr<Operation>> all(running_.begin(), running_.end());
    all.insert(all.end(), waiting_.begin(), waiting_.end());
    return all;
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard guard(mutex_);
    return running_.size() + waiting_.size();
}

OperationQueue* OperationQueue::current() { return currentOperationQueue; }

} // namespace fnd
