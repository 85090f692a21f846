#include "fnd/files/FileUser.h"

#include <cerrno>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace fnd {

namespace {

// setfsuid and setfsgid answer the identity the thread had; an id that cannot be taken on (-1) changes nothing.
constexpr auto kUnchanged = static_cast<uid_t>(-1);

uint32_t currentFileOwner() { return static_cast<uint32_t>(::setfsuid(kUnchanged)); }
uint32_t currentFileGroup() { return static_cast<uint32_t>(::setfsgid(static_cast<gid_t>(-1))); }

// The C library changes supplementary groups for every thread of the process; the system call itself changes the
// calling thread's alone.
bool setThreadGroups(const std::vector<uint32_t>& groups) {
    static_assert(sizeof(gid_t) == sizeof(uint32_t));
    return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

// The kernel makes the whole process undumpable at every change of a thread's identity, which would shut root's own
// commands out of the process's entries in /proc (the path of a held folder leads through them). Whether a process
// of another user may look into this one is decided by the ids of the process, which stay root's, so it is made
// dumpable again as it was.
void keepDumpable(int dumpable) {
    if (dumpable == 1 && ::prctl(PR_GET_DUMPABLE) != 1) ::prctl(PR_SET_DUMPABLE, 1);
}

} // namespace

FileResult<FileUser> FileUser::become(uint32_t owner, uint32_t group) {
    FileUser user;
    user.previousOwner_ = currentFileOwner();
    user.previousGroup_ = currentFileGroup();
    if (user.previousOwner_ == owner && user.previousGroup_ == group) return user;
    // A process that is not root's reaches nothing beyond its own rights.
    if (::geteuid() != 0) return user;
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        user.previousGroups_.resize(static_cast<size_t>(count));
        if (::getgroups(count, reinterpret_cast<gid_t*>(user.previousGroups_.data())) != count) {
            return failure(FileError::make(FileFailure::PermissionDenied, {}, "the thread's groups cannot be read"));
        }
    }
    user.active_ = true;
    user.dumpable_ = ::prctl(PR_GET_DUMPABLE);
    // The group first: the user id taken on drops the rights that a change of group needs.
    const bool changed = (user.previousGroups_.empty() || setThreadGroups({})) &&
                         (::setfsgid(group), currentFileGroup() == group) &&
                         (::setfsuid(owner), currentFileOwner() == owner);
    keepDumpable(user.dumpable_);
    if (!changed) {
        user.restore();
        return failure(FileError::make(FileFailure::PermissionDenied, {},
                                       "the rights of user " + std::to_string(owner) + " cannot be taken on"));
    }
    return user;
}

FileUser::FileUser(FileUser&& other) noexcept
    : active_(std::exchange(other.active_, false)), previousOwner_(other.previousOwner_),
      previousGroup_(other.previousGroup_), previousGroups_(std::move(other.previousGroups_)),
      dumpable_(other.dumpable_) {}

FileUser::~FileUser() { restore(); }

void FileUser::restore() noexcept {
    if (!active_) return;
    active_ = false;
    // The user first: root's file-system rights come back with it, and the group and groups need them.
    ::setfsuid(previousOwner_);
    ::setfsgid(previousGroup_);
    if (!previousGroups_.empty()) setThreadGroups(previousGroups_);
    keepDumpable(dumpable_);
}

} // namespace fnd
