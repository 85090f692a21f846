/*
 * Passes published events to waiting callers through one queue per subscriber. publish() fills the
 * queues under mutex_ and wakes the waiters; next() sleeps on changed_ until its queue holds
 * something, then formats the front message for the wire. A caller needs a number from subscribe()
 * first, and close() makes next() return nothing until reopen().
 */
#include "display/EventHub.h"

#include <chrono>

namespace display {

std::string serverSentEvent(const std::string& event, const std::string& data) {
    return "event: " + event + "\ndata: " + data + "\n\n";
}

EventHub::Subscriber EventHub::subscribe() {
    std::lock_guard lock(mutex_);
    Subscriber id = nextId_++;
    // Indexing creates the empty queue; without an entry next() would return at once, as for an
    // unknown subscriber.
    queues_[id];
    return id;
}

void EventHub::unsubscribe(Subscriber subscriber) {
    std::lock_guard lock(mutex_);
    queues_.erase(subscriber);
}

std::size_t EventHub::subscriberCount() const {
    std::lock_guard lock(mutex_);
    return queues_.size();
}

void EventHub::publish(const std::string& event, const std::string& data) {
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, queue] : queues_) {
            // A screen removes the one still waiting, wherever it sits in the queue; another event
            // drops the front entry once 64 or more wait.
            if (event == screenEvent) {
                std::erase_if(queue, [](const Message& m) { return m.event == screenEvent; });
            } else if (queue.size() >= maxQueued) {
                queue.pop_front();
            }
            queue.push_back({event, data});
        }
    }
    changed_.notify_all();
}

std::optional<std::string> EventHub::next(Subscriber subscriber, double seconds) {
    std::unique_lock lock(mutex_);
    auto ready = [&] {
        auto it = queues_.find(subscriber);
        return closed_ || it == queues_.end() || !it->second.empty();
    };
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), ready);
    // Looked up again because unsubscribe() may have erased the queue while wait_for() had
    // released the lock.
    auto it = queues_.find(subscriber);
    if (closed_ || it == queues_.end() || it->second.empty()) return std::nullopt;
    Message message = std::move(it->second.front());
    it->second.pop_front();
    return serverSentEvent(message.event, message.data);
}

void EventHub::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

void EventHub::reopen() {
    std::lock_guard lock(mutex_);
    closed_ = false;
    // Earlier subscriber numbers become unknown here, so their holders must subscribe again.
    queues_.clear();
}

} // namespace display
