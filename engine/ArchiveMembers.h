#pragma once
// ArchiveMembers: what a tar archive fetched from a storage holds, read from its headers before anything of it is
// unpacked. Archives are outside input and are unpacked as root, so the restore looks at every member first and
// refuses the archive when a member could reach beyond the folders it is meant to restore.
#include "fnd/Result.h"

#include <string>
#include <vector>

namespace tessaly {

struct ArchiveMember {
    enum class Kind { File, Directory, SymbolicLink, HardLink, Other };
    std::string name; // as stored, without a leading "./"
    Kind kind = Kind::File;
    std::string linkTarget; // of a link
};

// Whether the file begins like a tar archive (a header with a valid checksum, or the end blocks of an empty one).
bool isTarArchive(const std::string& path);

// The members of the archive at `path`, in stored order. Fails on a file that is not a readable tar archive, and on
// a member that is refused whatever is restored: an absolute name or one with a ".." component, a device node or
// FIFO, a file with a set-user or set-group bit, or a hard link whose target is absolute or has a ".." component.
fnd::Result<std::vector<ArchiveMember>> readArchiveMembers(const std::string& path);

// Whether `name` is `prefix` itself or lies below it ("a/b" lies below "a").
bool isMemberBelow(const std::string& name, const std::string& prefix);

// The prefixes of `prefixes` that some member lies at or below, in the order given. Fails when a hard link that lies
// below one of them points at a file outside all of them (unpacking it would put that file into the restored
// folder, where later commands such as the ownership change would reach it).
fnd::Result<std::vector<std::string>> presentPrefixes(const std::vector<ArchiveMember>& members,
                                                      const std::vector<std::string>& prefixes);

} // namespace tessaly
