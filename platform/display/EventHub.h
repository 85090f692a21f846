#pragma once
// display::EventHub: the live updates for the pages that watch the display (server-sent events). Each page has its
// own queue; a newer screen replaces a screen still waiting, so a slow page skips to the present instead of falling
// behind, while every sound is delivered.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace display {

class EventHub {
public:
    static constexpr const char* screenEvent = "screen";
    static constexpr const char* soundEvent = "sound";
    static constexpr std::size_t maxQueued = 64;

    using Subscriber = std::uint64_t;

    Subscriber subscribe();
    void unsubscribe(Subscriber subscriber);
    std::size_t subscriberCount() const;

    // One event for every page; `data` is one line (compact JSON).
    void publish(const std::string& event, const std::string& data);

    // The next event for a subscriber in the wire format, waiting up to `seconds` (real time: the peer is a real
    // browser). None after the wait, for an unknown subscriber, or once the hub is closed.
    std::optional<std::string> next(Subscriber subscriber, double seconds);

    // Wakes every waiting page; next() answers none from now on.
    void close();
    void reopen();

private:
    struct Message {
        std::string event;
        std::string data;
    };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Subscriber, std::deque<Message>> queues_;
    Subscriber nextId_ = 1;
    bool closed_ = false;
};

// "event: <event>\ndata: <data>\n\n"
std::string serverSentEvent(const std::string& event, const std::string& data);

} // namespace display
