#pragma once
// CallErrorText: the error text of a storage's calls, one per calling thread, as the registrations are. A thread
// becomes a call's thread when an operation starts on it (beginCall(), which also clears its text): from then on it
// reads and writes a text of its own, so that what it reads right after its answer is its own outcome, and work on
// any other thread (a free-space read on its queue, a keep-alive login, a screen's own check) never changes it. Every
// other thread writes and reads the latest text set on any thread (a screen or a test that reads after a worker's
// call, a set-up worker's report).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tessaly {

class CallErrorText {
public:
    std::optional<std::string> get() const;
    void set(std::optional<std::string> text);
    // The calling thread starts a call: its text is its own from now on, and empty.
    void beginCall();

private:
    mutable std::mutex lock_;
    std::map<std::thread::id, std::optional<std::string>> byCallThread_;
    std::optional<std::string> latest_;
};

} // namespace tessaly
