#pragma once
// What the cloud backends share: the one shared instance of a backend class (set by its create operation, which
// replaces an earlier one, and let go when the person has left that storage), and the path of a fetched copy in the
// program's temporary folder.
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tessaly {

template <class Helper>
class SharedBackend {
public:
    static std::shared_ptr<Helper> get() {
        std::lock_guard guard(state().lock);
        return state().helper;
    }
    // Makes `helper` the shared one; the earlier one is handed back (so that it ends outside the lock).
    static std::shared_ptr<Helper> replace(std::shared_ptr<Helper> helper) {
        std::lock_guard guard(state().lock);
        return std::exchange(state().helper, std::move(helper));
    }

private:
    struct State {
        std::mutex lock;
        std::shared_ptr<Helper> helper;
    };
    static State& state() {
        static State shared;
        return shared;
    }
};

// Lets the shared instance of `Helper` go. It ends once nothing else holds it (a run keeps the backend it started
// with), outside the lock, and its timers and observers end with it.
template <class Helper>
void releaseSharedBackend() {
    (void)SharedBackend<Helper>::replace(nullptr);
}

// `name` in the program's temporary folder.
std::string cloudTemporaryPath(const std::string& name);

} // namespace tessaly
