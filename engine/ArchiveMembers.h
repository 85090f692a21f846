#pragma once
// ArchiveMembers: what a tar archive fetched from a storage holds, read from its headers before anything of it is
// unpacked. Archives are outside input and are unpacked as root, so the restore looks at every member first and
// refuses the archive when a member could reach beyond the folders it is meant to restore.
#include "fnd/Result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

struct ArchiveMember {
    enum class Kind { File, Directory, SymbolicLink, HardLink, Other };
    std::string name; // as stored, without a leading "./"
    Kind kind = Kind::File;
    std::string linkTarget; // of a link
    uint64_t size = 0;      // bytes it unpacks to (a sparse file's full length)
    uint32_t mode = 0;      // permission bits as stored (07777)
    // What no restore writes: a device node or FIFO, or a link stored with a set-user or set-group bit. It is left
    // out of the unpack, member by member, while everything else of the archive is written.
    bool neverWritten = false;
    // A folder stored with a set-id bit: it is written, and the bit cleared once its members are in.
    bool setIdFolder() const { return kind == Kind::Directory && (mode & 06000) != 0; }
    // A file stored with a set-id bit: its bytes are written, never the bit.
    bool setIdFile() const { return kind == Kind::File && !neverWritten && (mode & 06000) != 0; }
};

// Why an archive is not unpacked: `refused` when it is readable but a member could reach beyond its places.
struct ArchiveError {
    std::string text;
    bool refused = false;
    // Refused for holding more members than it may: more than its backup recorded, or than any restore takes.
    bool tooManyMembers = false;
    ArchiveError() = default;
    ArchiveError(std::string message, bool isRefusal = false, bool isTooManyMembers = false)
        : text(std::move(message)), refused(isRefusal), tooManyMembers(isTooManyMembers) {}
};

// Where the member reader reads an archive from: a file, the parts of a kind one after another, their plain form.
class ArchiveSource {
public:
    virtual ~ArchiveSource() = default;
    // The archive's length in bytes; none when it cannot be told.
    virtual std::optional<uint64_t> size() = 0;
    // Exactly `length` bytes at `offset`; false when they cannot be read.
    virtual bool readAt(uint64_t offset, char* data, size_t length) = 0;
};

// The files at `paths`, read one after another as one archive; its size is none when one of them is no regular file.
std::unique_ptr<ArchiveSource> concatenatedFiles(std::vector<std::string> paths);

// Whether the file begins like a tar archive (a header with a valid checksum, or the end blocks of an empty one).
bool isTarArchive(const std::string& path);
// Up to `bytes` of the beginning of the file at `path` (fewer when it is shorter; nothing when it cannot be read).
std::string archiveHead(const std::string& path, size_t bytes);
// The same for the first bytes of a stream (at least one block of 512).
bool isTarHeader(std::string_view head);

// Members an archive may hold where nothing else bounds them: each costs an inode when unpacked and a place in the
// member list while it is read, and a few bytes of a compressed archive can name hundreds of thousands.
inline constexpr size_t kDefaultMemberLimit = 250000;

// The members of the archive at `path`, in stored order. Fails on a file that is not a readable tar archive, and on
// a member that is refused whatever is restored: an absolute name or one with a ".." component, or a hard link
// whose target is absolute or has a ".." component. Device nodes, FIFOs and set-id hard links are marked
// `neverWritten`.
// An archive of more than `memberLimit` members is refused as a whole.
fnd::Result<std::vector<ArchiveMember>, ArchiveError> readArchiveMembers(const std::string& path,
                                                                         size_t memberLimit = kDefaultMemberLimit);
// The same from any source; `name` names it in the error texts.
fnd::Result<std::vector<ArchiveMember>, ArchiveError> readArchiveMembers(ArchiveSource& source, const std::string& name,
                                                                         size_t memberLimit = kDefaultMemberLimit);

// Whether `name` is `prefix` itself or lies below it ("a/b" lies below "a").
bool isMemberBelow(const std::string& name, const std::string& prefix);

// The prefixes of `prefixes` that some member lies at or below, in the order given. Fails when a hard link that lies
// below one of them points at a file outside all of them (unpacking it would put that file into the restored
// folder, where later commands such as the ownership change would reach it).
fnd::Result<std::vector<std::string>, ArchiveError> presentPrefixes(const std::vector<ArchiveMember>& members,
                                                                    const std::vector<std::string>& prefixes);

// Checks the members that lie at or below `prefixes` against the device before they are unpacked into `directory`
// with their first `stripComponents` components dropped, so that nothing is written through a symbolic link:
// refused are a member below a symbolic link of the archive itself, a symbolic link whose target lies outside the
// prefixes, and a member whose place on the device has a symbolic link at or below its prefix on the way (a link an
// earlier restore or anybody else left there). Links that stay inside the prefixes pass. The device is looked at
// through `onDevice` when given (the path of a held folder, fnd/files/HeldFolder.h), otherwise through `directory`.
fnd::Result<void, ArchiveError> checkLinks(const std::vector<ArchiveMember>& members,
                                           const std::vector<std::string>& prefixes, const std::string& directory,
                                           int stripComponents, const std::string& onDevice = {});

// The members at or below `prefixes` that are never written (ArchiveMember::neverWritten), in stored order.
std::vector<std::string> neverWrittenMembers(const std::vector<ArchiveMember>& members,
                                             const std::vector<std::string>& prefixes);

// The files at or below `prefixes` stored with a set-id bit (ArchiveMember::setIdFile), in stored order.
std::vector<std::string> setIdFileMembers(const std::vector<ArchiveMember>& members,
                                          const std::vector<std::string>& prefixes);

// Bytes the members at or below `prefixes` unpack to.
uint64_t unpackedBytes(const std::vector<ArchiveMember>& members, const std::vector<std::string>& prefixes);

} // namespace tessaly
