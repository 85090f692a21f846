#pragma once
// The process's notification centre: named notifications with one payload object, delivered to observers on the
// posting thread or on the main queue.
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fnd {

struct Notification {
    std::string name;
    std::any object;

    // The payload as a T, or nullptr when it is empty or of another type.
    template <typename T> const T* objectAs() const { return std::any_cast<T>(&object); }
};

class NotificationCenter {
public:
    using Token = std::uint64_t; // never 0
    using Callback = std::function<void(const Notification&)>;

    static NotificationCenter& shared();

    // Target-and-selector style: runs on the posting thread before post() returns.
    Token addObserver(std::string name, Callback callback);
    // The same for an owner held elsewhere: not called once the owner is gone, and the owner is kept alive while its
    // callback runs.
    Token addObserver(std::string name, std::weak_ptr<const void> owner, Callback callback);
    // Runs on the main queue: inline when the post is on the main thread, queued otherwise (a post never waits for
    // the main thread).
    Token addObserverOnMainQueue(std::string name, Callback callback);
    Token addObserverOnMainQueue(std::string name, std::weak_ptr<const void> owner, Callback callback);

    // Ends an observation; it is not called afterwards, not even by a post in progress or a queued main-queue call.
    // A call already running on another thread may still finish. Safe from inside any callback.
    void removeObserver(Token token);
    // Ends every observation registered with this owner (compare the pointer the owner's shared_ptr holds).
    void removeObservers(const void* owner);

    void post(std::string_view name, std::any object = {});

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

private:
    struct Observer;
    Token add(std::string name, std::weak_ptr<const void> owner, bool hasOwner, bool onMainQueue, Callback callback);
    static void deliver(const std::shared_ptr<Observer>& observer, const Notification& notification);

    std::mutex mutex_;
    Token lastToken_ = 0;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Observer>>> observers_;
};

} // namespace fnd
