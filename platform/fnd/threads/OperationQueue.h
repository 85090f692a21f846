#pragma once
// Runs operations on worker threads in the order they were added, at most maxConcurrentOperationCount at a time.
#include "fnd/threads/Operation.h"
#include "fnd/threads/Queue.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fnd {

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
    struct Private {};

public:
    // As many at a time as the machine has cores (at least two).
    static constexpr int defaultMaxConcurrentOperationCount = -1;

    // A queue that nobody keeps lives until its operations have finished.
    static std::shared_ptr<OperationQueue> create(std::string name = {},
                                                  QueuePriority priority = QueuePriority::Default);
    OperationQueue(Private, std::string name, QueuePriority priority);

    const std::string& name() const { return name_; }
    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    // An operation belongs to one queue and runs once: adding it again throws std::logic_error.
    void addOperation(std::shared_ptr<Operation> operation);
    void addOperation(std::function<void()> block);
    // Cancels the running operations (their main() sees isCancelled()) and the queued ones (they finish without
    // running main(), in their turn, with their completion blocks).
    void cancelAllOperations();
    // Blocks until every operation added so far, and any added meanwhile, has finished. From an operation of this
    // queue (which could never return) it throws std::logic_error.
    void waitUntilAllOperationsAreFinished();
    // The operations not yet finished, queued and running, in the order they were added.
    std::vector<std::shared_ptr<Operation>> operations() const;
    std::size_t operationCount() const;

    // The queue whose operation the calling thread is running, or nullptr.
    static OperationQueue* current();

private:
    void startWaiting(std::unique_lock<std::mutex>& lock);
    void run(const std::shared_ptr<Operation>& operation);
    std::size_t concurrencyLimit() const;

    std::string name_;
    QueuePriority priority_;
    mutable std::mutex mutex_;
    std::condition_variable allFinished_;
    std::deque<std::shared_ptr<Operation>> waiting_;
    std::vector<std::shared_ptr<Operation>> running_;
    int maxConcurrent_ = defaultMaxConcurrentOperationCount;
};

} // namespace fnd
