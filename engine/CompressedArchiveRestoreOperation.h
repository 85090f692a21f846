#pragma once
// CompressedArchiveRestoreOperation: what the application and archivable-folder restore steps share. Their archives
// are bzip2-compressed tars fetched one by one from the storage (see engine/ArchiveLayout.h); each is decrypted when
// it is not a plain bzip2 stream, decompressed into a private file of the temporary folder, read member by member
// before anything of it is unpacked (engine/ArchiveMembers.h), and only the members below the places the step
// restores are unpacked, as root. Failures go to the step's error text; the walk goes on with the next item.
#include "engine/DataRestoreOperation.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class CompressedArchiveRestoreOperation : public DataRestoreOperation {
protected:
    // Decrypts the fetched archive when needed and decompresses it into a new tar file of the temporary folder;
    // the fetched file is removed. The tar's path, or none when the archive could not be read.
    std::optional<std::string> openCompressedArchive(const std::string& fetchedPath);

    // Unpacks into `directory` the members of the tar at `tarPath` that lie at or below one of `members` (relative
    // paths as tar names them), each with its first `stripComponents` components dropped. Answers the entries of
    // `members` that were there to unpack; none when the archive was refused or tar failed.
    std::optional<std::vector<std::string>> extractMembers(const std::string& tarPath, const std::string& directory,
                                                           const std::vector<std::string>& members,
                                                           int stripComponents = 0);

    // Writes the one member `member` of the tar at `tarPath` into the file `destination`; false when it failed.
    bool extractMemberToFile(const std::string& tarPath, const std::string& member, const std::string& destination);

    // Removes a temporary file of the step, logging when it cannot.
    static void removeTemporaryFile(const std::string& path);

private:
    // A new file (mode 0600) of the temporary folder holding the names NUL-separated; none when it failed.
    std::optional<std::string> writeMemberList(const std::vector<std::string>& names, const std::string& archiveName);
};

// Whether every "/"-separated component of `path` is one plain component (a leading "/" allowed when `absolute`).
bool hasOnlyPlainComponents(std::string_view path, bool absolute);

} // namespace tessaly
