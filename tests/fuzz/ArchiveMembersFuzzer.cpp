// libFuzzer target: tar archives from a storage, read member by member before anything is unpacked. Whatever an
// archive holds, no member that comes out may be absolute or climb with "..", nor a hard link point so.
#include "FuzzInput.h"

#include "engine/ArchiveMembers.h"
#include "fnd/text/TextPieces.h"

namespace {

bool climbs(const std::string& name) {
    if (name.starts_with('/')) return true;
    for (const std::string& piece : fnd::split(name, '/')) {
        if (piece == "..") return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = fuzzing::fileHolding(fuzzing::text(data, size));
    tessaly::isTarArchive(path);
    const auto members = tessaly::readArchiveMembers(path);
    if (!members) return 0;
    for (const tessaly::ArchiveMember& member : members.value()) {
        if (climbs(member.name)) fuzzing::broken("a member outside the archive's folder");
        if (member.kind == tessaly::ArchiveMember::Kind::HardLink && climbs(member.linkTarget)) {
            fuzzing::broken("a hard link outside the archive's folder");
        }
    }
    tessaly::presentPrefixes(members.value(), {"var/mobile/Library/Calendar", "var/mobile/Media/DCIM"});
    return 0;
}
