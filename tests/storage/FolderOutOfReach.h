#pragma once
// A storage whose files lie in a folder on this machine (the local folder, an FTP or WebDAV server's folder) made to
// refuse every request: the folder is set aside and a plain file takes its place, so that nothing can be listed,
// made, stored or removed in it, whoever asks and with whatever rights; mending puts the folder back.
#include "StorageTestFiles.h"

#include <filesystem>
#include <optional>

namespace tessaly::testing {

class FolderOutOfReach {
public:
    void breakAt(const std::filesystem::path& folder) {
        mend();
        std::filesystem::create_directories(folder);
        std::filesystem::rename(folder, aside(folder));
        writeFile(folder, "not a folder");
        broken_ = folder;
    }
    void mend() {
        if (!broken_) return;
        std::filesystem::remove(*broken_);
        std::filesystem::rename(aside(*broken_), *broken_);
        broken_.reset();
    }
    ~FolderOutOfReach() { mend(); }

private:
    static std::filesystem::path aside(const std::filesystem::path& folder) {
        return folder.string() + ".out-of-reach";
    }
    std::optional<std::filesystem::path> broken_;
};

} // namespace tessaly::testing
