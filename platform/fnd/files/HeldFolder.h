#pragma once
// HeldFolder: a folder kept open from the moment it was checked, so that what is written into it later lands in that
// folder even when its path has been given to something else meanwhile (a link put in its place by whoever may
// write to the folder above). A command reaches it through path(), which names the open folder itself and is never
// looked up again by name.
#include "fnd/files/FileError.h"
#include "fnd/files/FileInfo.h"

#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>

namespace fnd {

class HeldFolder {
public:
    // Opens the folder at `path` without following a link at its last component (IsLink when it is one,
    // NotDirectory when it is no folder).
    static FileResult<HeldFolder> open(const std::string& path);
    // Opens the folder at `path` only when no link stands anywhere on its way (the phone's /private aliases of
    // /var and /etc allowed): IsLink otherwise. For a folder below places another user may change (the mobile
    // user's own folders), whose writes must land where the path names and nowhere else.
    static FileResult<HeldFolder> openWithoutLinks(const std::string& path);

    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

    // A path that names the open folder for this process and the commands it starts, whatever lies at its name now.
    const std::string& path() const { return path_; }
    // Where the open folder lies now, every link on the way resolved; empty when that cannot be told.
    std::string realPath() const;
    // Whether the open folder lies at `path` itself, reached without any link on the way (the phone's /private
    // aliases of /var and /etc allowed).
    bool liesAt(const std::string& path) const;

    // The entry at `relative` (a path below the folder, "" for the folder itself), reached from the open folder
    // without following any link on the way or at its end and without leaving the folder: what lies there,
    // IsLink when a link stands on the way, so that whoever swaps a link in meanwhile sends no change elsewhere.
    FileResult<FileInfo> infoBeneath(const std::string& relative) const;
    // Gives the entry at `relative` the owner and group, reached as infoBeneath() reaches it (a link itself is
    // never followed, only its own owner changes).
    FileResult<void> setOwnerBeneath(const std::string& relative, uint32_t owner, uint32_t group) const;
    // Sets the permission bits of the entry at `relative`, reached as infoBeneath() reaches it; a link is left as
    // it is (IsLink).
    FileResult<void> setPermissionsBeneath(const std::string& relative, uint32_t permissions) const;

    // The whole content of the regular file at `relative`, reached as infoBeneath() reaches it: IsLink for a link
    // on the way or at the end, NotRegularFile for anything but a plain file (a FIFO is never waited on), TooLarge
    // past `maxBytes`.
    FileResult<std::string> readFileBeneath(const std::string& relative, size_t maxBytes) const;

    // Who a file written beneath the folder belongs to, and its permission bits.
    struct Ownership {
        uint32_t owner = 0;
        uint32_t group = 0;
        uint32_t permissions = 0644;
    };
    // Replaces the entry at `relative` (a file, a link, or nothing yet) by a new file holding `bytes`, owned and
    // moded as `ownership` says before it takes the name: written to a new file beside it, flushed to the disk and
    // renamed over it, all within the folder that holds it, reached as infoBeneath() reaches it. A reader sees the
    // old content or the new, never a part, and a temporary file that could not take the name is removed again.
    FileResult<void> replaceFileBeneath(const std::string& relative, std::string_view bytes,
                                        const Ownership& ownership) const;

    // What a restore needs to put a phone's own file back when its new copy was not written whole. Both reach their
    // entries as infoBeneath() does; a link at the end is renamed or removed itself, never followed.
    // Renames the entry at `from` to `to` (both below the folder), replacing what lies at `to` unless it is a folder.
    FileResult<void> renameBeneath(const std::string& from, const std::string& to) const;
    // Removes the entry at `relative` when it is no folder.
    FileResult<void> removeFileBeneath(const std::string& relative) const;

private:
    explicit HeldFolder(int descriptor);
    // The folder that holds `relative`, opened beneath this one without following links, and the entry's name in
    // it ("." for the folder itself).
    FileResult<int> openParentBeneath(const std::string& relative, std::string& name) const;

    int descriptor_ = -1;
    std::string path_;
};

// --- Reaching a folder through places another user may change (used by the local store) -----------------------

// Opens the folder at the absolute `path` one component at a time from "/", each looked up in the folder opened
// before it, so that no name is trusted twice. A link on the way is followed (its target walked the same way) only
// when the running user owns it, as root owns the phone's /var -> /private/var; a link of another user ends the walk
// (IsLink), as does anything but a folder (NotDirectory). Missing folders are made (mode 0755) when `create` is set.
// The folder answered is the one the walk reached, whatever is renamed or swapped on the way afterwards.
FileResult<HeldFolder> openFolderByWalk(const std::string& path, bool create);

} // namespace fnd

