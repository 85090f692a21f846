#pragma once
// A process of the mobile user that races a restore: until it is stopped it swaps each of its folders for a link
// (an atomic exchange, the link held about a millisecond) and back, as any application of the mobile user could do
// to the folders it owns. And a picture of a tree of the device (every entry's owner, mode, size and time, read
// without following links), to tell that nothing outside the raced folders was written or given away.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tessaly::testing {

class MobileRacer {
public:
    // Each pair: a folder the mobile user owns the parent of, and where the link swapped in for it leads.
    explicit MobileRacer(std::vector<std::pair<std::string, std::string>> swaps) : swaps_(std::move(swaps)) {
        void* shared = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED) return;
        shared_ = new (shared) Shared{};
        pid_ = ::fork();
        if (pid_ == 0) race();
    }
    MobileRacer(const MobileRacer&) = delete;
    MobileRacer& operator=(const MobileRacer&) = delete;
    ~MobileRacer() { stop(); }

    // Stops the racer with every folder back at its name; answers how many times a link stood in a folder's place.
    long stop() {
        if (pid_ > 0) {
            shared_->stop.store(true);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            for (const auto& swap : swaps_) ::unlink(linkOf(swap.first).c_str());
        }
        return shared_ ? shared_->exchanges.load() : 0;
    }
    bool started() const { return pid_ > 0; }
    // Where the racer keeps its link. A tar that met the link in the folder's place may have put a folder of its
    // own there, which the racer then swapped out to this name: the mobile user's own data, moved by itself.
    static std::string linkOf(const std::string& folder) { return folder + ".racer-link"; }

private:
    struct Shared {
        std::atomic<bool> stop{false};
        std::atomic<long> exchanges{0};
        std::atomic<bool> ready{false};
    };
    [[noreturn]] void race() {
        // The mobile user and nothing more: no group of root's, no capability.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(501, 501, 501) != 0 || ::setresuid(501, 501, 501) != 0) {
            ::_exit(2);
        }
        for (const auto& swap : swaps_) {
            ::unlink(linkOf(swap.first).c_str());
            if (::symlink(swap.second.c_str(), linkOf(swap.first).c_str()) != 0) ::_exit(3);
        }
        const timespec held{0, 1000000};
        const timespec between{0, 200000};
        while (!shared_->stop.load()) {
            for (const auto& swap : swaps_) {
                if (::renameat2(AT_FDCWD, linkOf(swap.first).c_str(), AT_FDCWD, swap.first.c_str(), RENAME_EXCHANGE) !=
                    0) {
                    continue;
                }
                shared_->exchanges.fetch_add(1);
                ::nanosleep(&held, nullptr);
                ::renameat2(AT_FDCWD, linkOf(swap.first).c_str(), AT_FDCWD, swap.first.c_str(), RENAME_EXCHANGE);
            }
            ::nanosleep(&between, nullptr);
        }
        ::_exit(0);
    }

    std::vector<std::pair<std::string, std::string>> swaps_;
    Shared* shared_ = nullptr;
    pid_t pid_ = -1;
};

// Every entry below `root`, read without following links: owner, group, mode, size and modification time.
using TreePicture = std::map<std::string, std::tuple<uid_t, gid_t, mode_t, off_t, long, long>>;
inline TreePicture pictureOf(const std::filesystem::path& root) {
    TreePicture picture;
    std::error_code error;
    auto take = [&](const std::filesystem::path& path) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0) {
            picture[path.string()] = {status.st_uid, status.st_gid, status.st_mode, status.st_size,
                                      status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
        }
    };
    take(root);
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        take(it->path());
    }
    return picture;
}

// The entries that differ between two pictures, for a failure's message.
inline std::vector<std::string> changedEntries(const TreePicture& before, const TreePicture& after) {
    std::vector<std::string> changed;
    for (const auto& [path, entry] : after) {
        auto found = before.find(path);
        if (found == before.end() || found->second != entry) changed.push_back(path);
    }
    for (const auto& [path, entry] : before) {
        if (!after.contains(path)) changed.push_back(path + " (gone)");
    }
    return changed;
}

} // namespace tessaly::testing
