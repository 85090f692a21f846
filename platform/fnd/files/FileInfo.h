#pragma once
// What a file-system query answers about one entry, read without following a link (unless asked to).
#include <cstdint>
#include <optional>

namespace fnd {

enum class FileKind { Regular, Directory, Symlink, Fifo, CharacterDevice, BlockDevice, Socket, Unknown };

struct FileInfo {
    FileKind kind = FileKind::Unknown;
    uint64_t size = 0;        // bytes; a link's size is the length of its target text
    uint32_t permissions = 0; // the mode's permission bits (07777)
    uint32_t owner = 0;       // user id
    uint32_t group = 0;       // group id
    double modificationTime = 0; // seconds since 1970
    std::optional<double> creationTime; // birth time, where the file system keeps one

    bool isRegularFile() const { return kind == FileKind::Regular; }
    bool isDirectory() const { return kind == FileKind::Directory; }
    bool isSymlink() const { return kind == FileKind::Symlink; }
};

} // namespace fnd
