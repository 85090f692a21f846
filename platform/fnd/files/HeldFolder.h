#pragma once
// HeldFolder: a folder kept open from the moment it was checked, so that what is written into it later lands in that
// folder even when its path has been given to something else meanwhile (a link put in its place by whoever may
// write to the folder above). A command reaches it through path(), which names the open folder itself and is never
// looked up again by name.
#include "fnd/files/FileError.h"
#include "fnd/files/FileInfo.h"

#include <cstdint>
#include <string>

namespace fnd {

class HeldFolder {
public:
    // Opens the folder at `path` without following a link at its last component (IsLink when it is one,
    // NotDirectory when it is no folder).
    static FileResult<HeldFolder> open(const std::string& path);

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

} // namespace fnd
