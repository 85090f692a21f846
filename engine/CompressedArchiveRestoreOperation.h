#pragma once
// CompressedArchiveRestoreOperation: what the application and archivable-folder restore steps share. Their archives
// are bzip2-compressed tars fetched one by one from the storage (see engine/ArchiveLayout.h); each is decrypted when
// it is not a plain bzip2 stream, decompressed into a private file of the temporary folder, read member by member
// before anything of it is unpacked (engine/ArchiveMembers.h), and only the members below the places the step
// restores are unpacked, as root. Failures go to the step's error text; the walk goes on with the next item.
#include "engine/DataRestoreOperation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {

class CompressedArchiveRestoreOperation : public DataRestoreOperation {
public:
    // The bytes an archive may decompress to in the temporary folder when `freeBytes` are free there: the stream
    // stops there, so that neither it nor the members unpacked from it fill the file system.
    static uint64_t decompressionRoom(uint64_t freeBytes);

protected:
    // Decrypts the fetched archive when needed and decompresses it into a new tar file of the temporary folder,
    // stopping past the unpack bound (the setting, and decompressionRoom() of the temporary folder); the fetched
    // file is removed. The tar's path, or none when the archive could not be read or grew past the bound.
    std::optional<std::string> openCompressedArchive(const std::string& fetchedPath);

    // unpackMembers() within the bound of archives of this kind.
    std::optional<std::vector<std::string>> extractMembers(const std::string& tarPath, const std::string& directory,
                                                           const std::vector<std::string>& members,
                                                           int stripComponents = 0);

    // Writes the one member `member` of the tar at `tarPath` into the file `destination`; false when it failed.
    bool extractMemberToFile(const std::string& tarPath, const std::string& member, const std::string& destination);
};

// Whether every "/"-separated component of `path` is one plain component (a leading "/" allowed when `absolute`).
bool hasOnlyPlainComponents(std::string_view path, bool absolute);

} // namespace tessaly
