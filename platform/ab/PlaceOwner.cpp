#include "ab/PlaceOwner.h"

#include "ab/Statement.h"

#include "fnd/Log.h"
#include "fnd/files/FileUser.h"
#include "fnd/files/HeldFolder.h"
#include "fnd/text/Format.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace ab {

namespace {

constexpr const char* kJournalSuffixes[] = {"", "-journal", "-wal", "-shm"};

// The owner whose rights the calling thread keeps, when it is one of the threads below.
thread_local const PlaceOwner* tThreadOwner = nullptr;

std::string rightsRefused(const PlaceOwner& owner, const std::string& why) {
    return "The store cannot be reached with the rights of user " + std::to_string(owner.user) + ": " + why;
}

// A thread that takes on the rights of one owner when it starts and keeps them, running the work handed to it one
// piece at a time for the callers waiting on it.
class OwnerThread {
public:
    explicit OwnerThread(const PlaceOwner& owner) : owner_(owner), thread_([this] { loop(); }) {}
    OwnerThread(const OwnerThread&) = delete;
    OwnerThread& operator=(const OwnerThread&) = delete;

    void run(const std::function<void()>& work) {
        std::packaged_task<void()> task([&] {
            if (refusal_) throw StoreError(*refusal_);
            work();
        });
        std::future<void> done = task.get_future();
        {
            std::lock_guard guard(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
        done.get();
    }

private:
    [[noreturn]] void loop() {
        std::optional<fnd::FileUser> rights;
        if (auto user = fnd::FileUser::become(owner_.user, owner_.group)) {
            rights.emplace(std::move(user.value()));
        } else {
            refusal_ = rightsRefused(owner_, user.error().text);
        }
        tThreadOwner = &owner_;
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock guard(mutex_);
                wake_.wait(guard, [&] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    const PlaceOwner owner_;
    std::optional<std::string> refusal_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> tasks_;
    std::thread thread_;
};

OwnerThread& threadFor(const PlaceOwner& owner) {
    static std::mutex mutex;
    // Kept for the life of the process: a store may still be closed while the process ends.
    static auto* const threads = new std::map<PlaceOwner, std::unique_ptr<OwnerThread>>();
    std::lock_guard guard(mutex);
    std::unique_ptr<OwnerThread>& thread = (*threads)[owner];
    if (!thread) thread = std::make_unique<OwnerThread>(owner);
    return *thread;
}

} // namespace

PlaceOwner ownerOfPlace(const std::string& path) {
    std::error_code error;
    std::filesystem::path place = std::filesystem::absolute(path, error).lexically_normal();
    if (error) place = path;
    while (!place.empty()) {
        struct stat status {};
        if (::lstat(place.c_str(), &status) == 0 && status.st_uid != 0) return {status.st_uid, status.st_gid};
        if (place == place.parent_path()) break;
        place = place.parent_path();
    }
    return {};
}

void giveStoreToOwner(const std::string& folder, const std::vector<std::string>& names, const PlaceOwner& owner) {
    if (owner.user == 0) return;
    // A folder not there is made with the owner's rights; one with a link on its way is refused by them.
    auto held = fnd::HeldFolder::openWithoutLinks(folder);
    if (!held) return;
    const auto gave = [&](const std::string& what) {
        FND_LOG(fnd::format("Gave <%@> that root had made to user %@, the owner of its place", what,
                            std::to_string(owner.user)));
    };
    if (auto info = held.value().infoBeneath(""); info && info.value().owner == 0) {
        if (held.value().setOwnerBeneath("", owner.user, owner.group)) gave(folder);
    }
    for (const std::string& name : names) {
        for (const char* suffix : kJournalSuffixes) {
            const std::string file = name + suffix;
            // Held by the descriptor from its check to its change: whatever is renamed meanwhile, this file changes.
            const int fd = ::open((held.value().path() + "/" + file).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat status {};
            if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 && status.st_nlink == 1) {
                if (::fchownat(fd, "", owner.user, owner.group, AT_EMPTY_PATH) == 0) {
                    gave(folder + "/" + file);
                } else {
                    FND_LOG(fnd::format("Couldn't give <%@/%@> to user %@: %s", folder, file,
                                        std::to_string(owner.user), std::strerror(errno)));
                }
            }
            ::close(fd);
        }
    }
}

void runAsOwner(const PlaceOwner& owner, const std::function<void()>& work) {
    if (!tThreadOwner) {
        threadFor(owner).run(work);
        return;
    }
    // On an owner's thread already: a call from the work of one store into another runs here, as waiting for
    // another owner's thread from here could wait for ever.
    if (*tThreadOwner == owner) {
        work();
        return;
    }
    auto rights = fnd::FileUser::become(owner.user, owner.group);
    if (!rights) throw StoreError(rightsRefused(owner, rights.error().text));
    work();
}

} // namespace ab
