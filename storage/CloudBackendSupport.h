#pragma once
// What the cloud backends share: the one shared instance of a backend class (set by its create operation, which
// replaces an earlier one, and let go when the person has left that storage), and the path of a fetched copy in the
// program's temporary folder.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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

// Logs "<className> created!" as the line of the create operation `function` of that class, at `line`.
// (The compiler's builtins stand in for std::source_location, which clang's library support here lacks.)
void logBackendCreated(std::string_view className, const char* function = __builtin_FUNCTION(),
                       int line = __builtin_LINE());

// The body of a backend's create operation: keeps `helper` as the shared instance of its class in place of an
// earlier one (which ends outside the lock, once nothing else holds it) and logs "<className> created!":
//
//     std::shared_ptr<FTPHelper> FTPHelper::createFTPHelper() {
//         return createSharedBackend(std::make_shared<FTPHelper>(), "FTPHelper");
//     }
template <class Helper>
std::shared_ptr<Helper> createSharedBackend(std::shared_ptr<Helper> helper, std::string_view className,
                                            const char* function = __builtin_FUNCTION(), int line = __builtin_LINE()) {
    (void)SharedBackend<Helper>::replace(helper);
    logBackendCreated(className, function, line);
    return helper;
}

// `name` in the program's temporary folder.
std::string cloudTemporaryPath(const std::string& name);

} // namespace tessaly
