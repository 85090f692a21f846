/*
 * Finds whose rights a path calls for, hands over what root left there, and runs work with those
 * rights. ownerOfPlace supplies the owner that the other two take. Giving files away needs root's
 * rights, so giveStoreToOwner belongs before runAsOwner and not inside the work it runs.
 */
#include "ab/PlaceOwner.h"

#include "ab/Statement.h"

#include "fnd/Log.h"
#include "fnd/files/HeldFolder.h"
#include "fnd/text/Format.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ab {

namespace {

// The empty suffix is the database itself; the others give names such as
// "AddressBook.sqlitedb-wal".
constexpr const char* kJournalSuffixes[] = {"", "-journal", "-wal", "-shm"};

std::string rightsRefused(const PlaceOwner& owner, const std::string& why) {
    return "The store cannot be reached with the rights of user " + std::to_string(owner.user) + ": " + why;
}

} // namespace

PlaceOwner ownerOfPlace(const std::string& path) {
    std::error_code error;
    std::filesystem::path place = std::filesystem::absolute(path, error).lexically_normal();
    if (error) place = path;
    while (!place.empty()) {
        struct stat status {};
        // A missing entry and one of root's both send the search a folder up. For /a/b/c with c
        // missing, b root's and a owned by user 501, the answer is 501.
        if (::lstat(place.c_str(), &status) == 0 && status.st_uid != 0) return {status.st_uid, status.st_gid};
        // The root folder is its own parent, so without this test the loop would not end.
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
            // Journals come and go with SQLite's work, so a name that cannot be opened is passed
            // over.
            if (fd < 0) continue;
            struct stat status {};
            // With O_PATH, O_NOFOLLOW opens a link itself instead of failing, so the regular-file
            // test is what turns links away. A link count of 1 rules out a file that also has a
            // name elsewhere.
            if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 && status.st_nlink == 1) {
                // fchown refuses an O_PATH descriptor; the empty path with AT_EMPTY_PATH changes
                // the very file that was checked.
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
    // Only a refusal to take on the rights becomes a StoreError here.
    if (auto ran = fnd::runAs(owner, work); !ran) throw StoreError(rightsRefused(owner, ran.error().text));
}

} // namespace ab
