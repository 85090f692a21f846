#pragma once
// HeldFolder: a folder kept open from the moment it was checked, so that what is written into it later lands in that
// folder even when its path has been given to something else meanwhile (a link put in its place by whoever may
// write to the folder above). A command reaches it through path(), which names the open folder itself and is never
// looked up again by name.
#include "fnd/files/FileError.h"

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

private:
    explicit HeldFolder(int descriptor);

    int descriptor_ = -1;
    std::string path_;
};

} // namespace fnd
