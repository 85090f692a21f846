/*
 * Keeps callbacks in lists by name and calls those registered under a posted name. `mutex_` guards
 * the lists and the token counter. A post copies its list under the lock and delivers after
 * releasing it, either on the posting thread or through the main queue. Removal therefore also
 * sets a flag on the observer, which delivery checks just before the call.
 */
#include "fnd/threads/NotificationCenter.h"

#include "fnd/threads/MainQueue.h"

#include <algorithm>
#include <atomic>

namespace fnd {

// Shared by the registry, the copies taken by running posts and the blocks queued for the main
// thread, so it can outlive its removal. `removed` is atomic because delivery reads it without the
// lock.
struct NotificationCenter::Observer {
    Token token;
    std::string name;
    std::weak_ptr<const void> owner;
    // Compared, never dereferenced: it still identifies the owner once `owner` has expired.
    const void* ownerAddress;
    // Tells an observer without an owner, which is always eligible, from one whose owner has gone.
    bool hasOwner;
    bool onMainQueue;
    Callback callback;
    std::atomic<bool> removed{false};
};

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter* center = new NotificationCenter; // never destroyed: threads may post at exit
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Callback callback) {
    return add(std::move(name), {}, false, false, std::move(callback));
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, std::weak_ptr<const void> owner,
                                                          Callback callback) {
    return add(std::move(name), std::move(owner), true, false, std::move(callback));
}

NotificationCenter::Token NotificationCenter::addObserverOnMainQueue(std::string name, Callback callback) {
    return add(std::move(name), {}, false, true, std::move(callback));
}

NotificationCenter::Token NotificationCenter::addObserverOnMainQueue(std::string name,
                                                                     std::weak_ptr<const void> owner,
                                                                     Callback callback) {
    return add(std::move(name), std::move(owner), true, true, std::move(callback));
}

NotificationCenter::Token NotificationCenter::add(std::string name, std::weak_ptr<const void> owner, bool hasOwner,
                                                  bool onMainQueue, Callback callback) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    // Must come before `owner` is moved from on the next line. An owner that has already expired
    // gives null here.
    observer->ownerAddress = hasOwner ? owner.lock().get() : nullptr;
    observer->owner = std::move(owner);
    observer->hasOwner = hasOwner;
    observer->onMainQueue = onMainQueue;
    observer->callback = std::move(callback);
    std::lock_guard guard(mutex_);
    observer->token = ++lastToken_;
    observers_[observer->name].push_back(observer);
    return observer->token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard guard(mutex_);
    // A token doesn't say which name it belongs to, so the lists are searched in turn.
    for (auto& [name, list] : observers_) {
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& observer) { return observer->token == token; });
        if (it == list.end()) continue;
        (*it)->removed.store(true);
        list.erase(it);
        if (list.empty()) observers_.erase(name);
        return;
    }
}

void NotificationCenter::removeObservers(const void* owner) {
    // Null is also the stored address of observers without an owner or with one that had expired
    // when added.
    if (!owner) return;
    std::lock_guard guard(mutex_);
    for (auto it = observers_.begin(); it != observers_.end();) {
        auto& list = it->second;
        std::erase_if(list, [&](const auto& observer) {
            bool match = observer->hasOwner && observer->ownerAddress == owner;
            if (match) observer->removed.store(true);
            return match;
        });
        it = list.empty() ? observers_.erase(it) : std::next(it);
    }
}

void NotificationCenter::deliver(const std::shared_ptr<Observer>& observer, const Notification& notification) {
    // Checked at delivery, so a removal between the post and the queued block's turn still
    // suppresses the call. A callback already past this point runs on.
    if (observer->removed.load()) return;
    std::shared_ptr<const void> owner;
    if (observer->hasOwner) {
        owner = observer->owner.lock(); // held for the call, so the owner cannot go away inside its callback
        if (!owner) return;
    }
    observer->callback(notification);
}

void NotificationCenter::post(std::string_view name, std::any object) {
    std::vector<std::shared_ptr<Observer>> receivers;
    {
        std::lock_guard guard(mutex_);
        auto it = observers_.find(std::string(name));
        if (it == observers_.end()) return;
        receivers = it->second; // callbacks run without the lock, so they may add and remove observers
    }
    // One immutable notification serves all receivers; queued blocks share it because they may run
    // after this call returns.
    auto notification = std::make_shared<const Notification>(Notification{std::string(name), std::move(object)});
    bool onMainThread = MainQueue::isMainThread();
    for (const auto& observer : receivers) {
        // Posted from a worker to A, B (main queue) and C, A and C run here in order while B waits
        // its turn. Posted on the main thread, all three run before this returns.
        if (observer->onMainQueue && !onMainThread)
            MainQueue::async([observer, notification] { deliver(observer, *notification); });
        else
            deliver(observer, *notification);
    }
}

} // namespace fnd
