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
    // The bytes a tar on its way to being unpacked may take in the temporary folder when `freeBytes` are free
    // there: what the device can spare (spareBytes()), halved when what is unpacked from it lands on the same file
    // system, so that the tar and its members fit side by side and the reserve stays free.
    static uint64_t decompressionRoom(uint64_t freeBytes, bool sharesFileSystemWithTarget = true);

protected:
    // Decrypts the fetched archive when needed and decompresses it into a new tar file of the temporary folder,
    // stopping past the bound: a little above what the session records of the archive under `measureName` (the
    // setting where it records nothing), and the room of the temporary folder for what is unpacked into `target`;
    // the fetched file is removed. That measure bounds the extracts that follow, until the next archive is opened.
    // The tar's path, or none when the archive could not be read or grew past the bound.
    std::optional<std::string> openCompressedArchive(const std::string& fetchedPath, const std::string& target,
                                                     const std::string& measureName);

    // unpackMembers() within the bounds of the archive opened last.
    std::optional<std::vector<std::string>> extractMembers(const std::string& tarPath, const std::string& directory,
                                                           const std::vector<std::string>& members,
                                                           int stripComponents = 0);

    // Writes the one member `member` of the tar at `tarPath` into the file `destination` of the temporary folder,
    // within the same bound as the tar itself (what is unpacked from it lands in `target`); false (a problem noted,
    // nothing left in `destination`) when it failed or would pass the bound.
    bool extractMemberToFile(const std::string& tarPath, const std::string& member, const std::string& destination,
                             const std::string& target);

private:
    // The bound of a file of the temporary folder on its way to being unpacked into `target`, and whether the
    // device's free space (not the recorded measure or the setting) sets it.
    struct StagingBound {
        uint64_t bytes = 0;
        bool bySpace = false;
    };
    StagingBound stagingBound(const std::string& target) const;
};

// Whether every "/"-separated component of `path` is one plain component (a leading "/" allowed when `absolute`).
bool hasOnlyPlainComponents(std::string_view path, bool absolute);

} // namespace tessaly
