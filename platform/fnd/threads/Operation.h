#pragma once
// A unit of background work: subclasses override main(). It runs once, on an OperationQueue's worker or through
// start(); cancel() only raises a flag that main() polls between its stages.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace fnd {

class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation() = default;
    explicit Operation(std::string name) : name_(std::move(name)) {}
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    std::string name() const;
    void setName(std::string name);

    // The work. Not called when the operation was cancelled before it started.
    virtual void main() {}

    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    bool isExecuting() const;
    // True once main() and the completion block have both run (or were skipped).
    bool isFinished() const;

    // Runs on the operation's thread right after main(), also after a cancellation, and before the operation counts
    // as finished, so before its queue starts the next one. Dropped after it ran.
    void setCompletionBlock(std::function<void()> block);

    // Runs the operation on the calling thread. An exception from main() or the completion block is logged and kept
    // (failure()); the operation still finishes. A second start throws std::logic_error.
    void start();
    void waitUntilFinished() const;
    std::exception_ptr failure() const;
    // What the kept exception said (its what(), or a word for one that is no std::exception); empty when none.
    std::string failureText() const;

private:
    friend class OperationQueue;
    enum class State { Ready, Executing, Finished };

    // Marks the operation as taken by a queue or a start(); false when it already was.
    bool claim() { return !claimed_.exchange(true); }

    void execute();
    void runGuarded(const std::function<void()>& work);

    mutable std::mutex mutex_;
    mutable std::condition_variable stateChanged_;
    std::string name_;
    std::function<void()> completionBlock_;
    std::exception_ptr failure_;
    std::string failureText_;
    State state_ = State::Ready;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> claimed_{false};
};

// An operation around one block.
class BlockOperation final : public Operation {
public:
    explicit BlockOperation(std::function<void()> block, std::string name = {})
        : Operation(std::move(name)), block_(std::move(block)) {}
    void main() override { block_(); }

private:
    std::function<void()> block_;
};

} // namespace fnd
