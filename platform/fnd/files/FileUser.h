#pragma once
// FileUser: the calling thread reaches files with the rights of another user for the life of the object, and with
// its own again afterwards. What it creates then belongs to that user, and it can change only what that user could:
// a link that user puts on the way leads only where the user could write anyway. Only the file-system identity of
// the one thread changes (its file-system user and group, without supplementary groups), never the process's, so
// other threads go on as they were. A thread started meanwhile starts with the identity taken on, as threads do:
// start none while holding one. Each change of identity is a moment in which the process's own entries in /proc are
// shut to root's commands: a thread that needs another user's rights often keeps them rather than taking them on for
// each call.
#include "fnd/files/FileError.h"

#include <cstdint>
#include <vector>

namespace fnd {

class FileUser {
public:
    // Takes on `owner`:`group` for the calling thread. Nothing changes when the thread's file-system identity is
    // that already, or when the process is not root's (it has no more rights than its own then). PermissionDenied
    // when root cannot take on the identity: nothing has changed then.
    static FileResult<FileUser> become(uint32_t owner, uint32_t group);

    FileUser(FileUser&& other) noexcept;
    FileUser& operator=(FileUser&&) = delete;
    FileUser(const FileUser&) = delete;
    FileUser& operator=(const FileUser&) = delete;
    // Gives the thread back the identity it had. Must run on the thread that called become().
    ~FileUser();

private:
    FileUser() = default;
    void restore() noexcept;

    bool active_ = false;
    uint32_t previousOwner_ = 0;
    uint32_t previousGroup_ = 0;
    std::vector<uint32_t> previousGroups_;
    int dumpable_ = 0;
};

} // namespace fnd
