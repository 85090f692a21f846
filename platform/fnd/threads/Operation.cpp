/*
 * Runs one operation through its states on whichever thread calls execute(). start() claims the
 * operation and then executes it, while a queue makes the claim itself and calls execute() from a
 * worker. One mutex guards the name, state, completion block and failure, and it is free while
 * main() or the completion block runs.
 */
#include "fnd/threads/Operation.h"

#include "fnd/Log.h"

#include <stdexcept>

namespace fnd {

std::string Operation::name() const {
    std::lock_guard guard(mutex_);
    return name_;
}

void Operation::setName(std::string name) {
    std::lock_guard guard(mutex_);
    name_ = std::move(name);
}

bool Operation::isExecuting() const {
    std::lock_guard guard(mutex_);
    return state_ == State::Executing;
}

bool Operation::isFinished() const {
    std::lock_guard guard(mutex_);
    return state_ == State::Finished;
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard guard(mutex_);
    completionBlock_ = std::move(block);
}

std::exception_ptr Operation::failure() const {
    std::lock_guard guard(mutex_);
    return failure_;
}

std::string Operation::failureText() const {
    std::lock_guard guard(mutex_);
    return failureText_;
}

void Operation::runGuarded(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        std::string what = "unknown exception";
        try {
            // Thrown again only to learn its type; what() exists just for std::exception.
            throw;
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
        }
        // Logged before the lock is taken, because name() locks the same non-recursive mutex.
        FND_LOG("Operation <" + name() + "> ended with an exception: " + what);
        std::lock_guard guard(mutex_);
        // The first failure stays: if main() and the completion block both throw, the second is
        // only logged.
        if (!failure_) {
            failure_ = std::current_exception();
            failureText_ = what;
        }
    }
}

void Operation::start() {
    if (!claim()) throw std::logic_error("Operation <" + name() + "> was already started or queued");
    execute();
}

void Operation::execute() {
    {
        std::lock_guard guard(mutex_);
        state_ = State::Executing;
    }
    if (!isCancelled()) runGuarded([this] { main(); });
    std::function<void()> completion;
    {
        std::lock_guard guard(mutex_);
        completion.swap(completionBlock_); // dropped after it ran: it often holds the operation itself
    }
    if (completion) runGuarded(completion);
    // Destroys the captures while the mutex is free and before waiters see Finished.
    completion = nullptr;
    std::lock_guard guard(mutex_);
    state_ = State::Finished;
    stateChanged_.notify_all(); // under the lock: a waiter may let go of the operation as soon as it is free
}

void Operation::waitUntilFinished() const {
    std::unique_lock lock(mutex_);
    stateChanged_.wait(lock, [&] { return state_ == State::Finished; });
}

} // namespace fnd
