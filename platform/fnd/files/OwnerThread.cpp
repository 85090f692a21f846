/*
 * Runs work with another user's file rights on a thread that took them on once and keeps them.
 * runAs() picks one of three ways by asking which owner, if any, the calling thread already
 * serves: hand the work to the owner's thread, call it directly, or change rights for one call.
 * The queue is shared under a mutex, and a future carries the result or exception back to the
 * waiting caller.
 */
#include "fnd/files/OwnerThread.h"

#include "fnd/files/FileUser.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace fnd {

namespace {

// The owner whose rights the calling thread keeps, when it is one of the threads below.
thread_local const FileOwner* tThreadOwner = nullptr;

class OwnerThread {
public:
    explicit OwnerThread(const FileOwner& owner) : owner_(owner), thread_([this] { loop(); }) {}
    OwnerThread(const OwnerThread&) = delete;
    OwnerThread& operator=(const OwnerThread&) = delete;

    FileResult<void> run(const std::function<void()>& work) {
        // Capturing by reference is sound because run() doesn't return before the task has
        // finished. An exception from `work` is stored in the future and rethrown by get().
        std::packaged_task<FileResult<void>()> task([&]() -> FileResult<void> {
            if (refusal_) return failure(*refusal_);
            work();
            return {};
        });
        std::future<FileResult<void>> done = task.get_future();
        {
            std::lock_guard guard(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        return done.get();
    }

private:
    [[noreturn]] void loop() {
        std::optional<FileUser> rights;
        if (auto user = FileUser::become(owner_.user, owner_.group)) {
            rights.emplace(std::move(user.value()));
        } else {
            // Refused rights don't end the thread: it goes on serving, and each task answers with
            // this error without calling its work.
            refusal_ = user.error();
        }
        tThreadOwner = &owner_;
        for (;;) {
            std::packaged_task<FileResult<void>()> task;
            {
                std::unique_lock guard(mutex_);
                wake_.wait(guard, [&] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    const FileOwner owner_;
    // Set before the first task is taken, read only by tasks.
    std::optional<FileError> refusal_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<FileResult<void>()>> tasks_;
    // Declared last so that the queue, mutex and condition variable exist before loop() starts
    // using them.
    std::thread thread_;
};

// Owners are compared by user and group together, so {501, 501} and {501, 20} get separate
// threads.
OwnerThread& threadFor(const FileOwner& owner) {
    static std::mutex mutex;
    // Kept for the life of the process: a store may still be closed while the process ends.
    static auto* const threads = new std::map<FileOwner, std::unique_ptr<OwnerThread>>();
    std::lock_guard guard(mutex);
    std::unique_ptr<OwnerThread>& thread = (*threads)[owner];
    if (!thread) thread = std::make_unique<OwnerThread>(owner);
    return *thread;
}

} // namespace

FileResult<void> runAs(const FileOwner& owner, const std::function<void()>& work) {
    if (!tThreadOwner) return threadFor(owner).run(work);
    if (*tThreadOwner == owner) {
        work();
        return {};
    }
    auto rights = FileUser::become(owner.user, owner.group);
    if (!rights) return failure(rights.error());
    work();
    return {};
}

} // namespace fnd
