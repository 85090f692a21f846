#include "engine/DataRestoreOperation.h"

#include "engine/ArchiveLayout.h"
#include "engine/ArchiveMembers.h"
#include "engine/CheckedPipeline.h"
#include "engine/RestoreOperationReport.h"
#include "engine/TarMessages.h"

#include "contracts/StorageHelperProtocol.h"
#include "core/SizeText.h"
#include "core/Supervisor.h"
#include "dev/FileSystemSpace.h"
#include "dev/ShellText.h"
#include "dev/UserCommand.h"
#include "fnd/Localization.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/HardLinks.h"
#include "fnd/files/HeldFolder.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "model/BackupSession.h"
#include "model/CydiaFileManager.h"
#include "model/FileCipher.h"
#include "model/StorageAnswer.h"
#include "fnd/files/FileStream.h"

#include <algorithm>
#include <map>
#include <random>
#include <unordered_set>

namespace tessaly {

namespace {

constexpr char kNotWrittenFormat[] = "%@: cannot be written\n";
// Enough of an encrypted text to decrypt a tar header from: its first lines.
constexpr size_t kEncryptedHeadBytes = 1024;
// Member names come from the list file, NUL-separated; options stand before anything that names members.
// tar reads and writes a record at a time, 20 blocks unless told otherwise: 10 KiB reads of the archive and 10 KiB
// writes of every file it unpacks. Records of 1 MiB take a hundredth of those calls and read the same archive (its
// last record may be short: it ends where the archive ends).
// tar speaks the C locale, so that its messages are the fixed forms engine/TarMessages.h reads.
constexpr char kUnpackCommandFormat[] =
    "%@LC_ALL=C tar -xf \"%@\" --blocking-factor=2048 --no-overwrite-dir -C \"%@\"%@ --null -T \"%@\"";
constexpr char kStatusSuffixFormat[] = "%@; echo $? > \"%@\"";
constexpr size_t kStatusLimit = 64;

constexpr char kUnarchivingMessageKey[] = "UNARCHIVING_MESSAGE";
constexpr char kUnarchivingFormat[] = "%@: %@...";
constexpr char kEmptyFormat[] = "<%@> is empty!";
constexpr char kUnzippingFormat[] = "Unzipping <%@ [%.3fMb]> into <%@>...";
constexpr char kRestoredFilesFormat[] = "Restored %d file(s)!";
constexpr char kNotRemovedFormat[] = "Couldn't remove <%@>!";
constexpr char kCantDeleteFormat[] = "Can't delete <%@>";
constexpr char kRemovedFilesFormat[] = "Removed <%@> temporary files!";
constexpr char kRemovedFoldersFormat[] = "Removed <%@> temporary folders!";
constexpr char kNoStorageText[] = "No storage is selected";
constexpr char kNotFetchedFormat[] = "Couldn't fetch <%@>: %@";
constexpr char kNoAnswerText[] = "the storage gave no reason";
constexpr char kCanceledText[] = "the restore was cancelled";
constexpr char kSilentText[] = "the storage did not answer";
constexpr char kJoinFailedFormat[] = "Couldn't join the %@ parts of %@ (%@ of %@ bytes)";
constexpr char kNotDecryptedFormat[] = "Couldn't decrypt <%@>: wrong password or damaged parts";
constexpr char kNoMemberListFormat[] = "Couldn't prepare the list of members to unpack from <%@>";
constexpr char kUnpackFailedFormat[] = "tar couldn't unpack <%@> (status %d)";
constexpr char kNothingToUnpackFormat[] =
    "<%@> holds none of the restored folders: its %lu member(s) lie elsewhere and were not unpacked";
constexpr char kMemberNotHeldFormat[] = "<%@> holds no <%@>";
constexpr char kListsNothingFormat[] = "<%@> lists nothing; nothing was unpacked";
constexpr char kTooLargeFormat[] = "<%@> would unpack to %llu bytes, more than the %llu bytes allowed for it; nothing was unpacked";
constexpr char kNoSpaceFormat[] =
    "<%@> would unpack to %llu bytes in <%@>, more than the %llu bytes that can be spared of the %llu free there; "
    "nothing was unpacked";
constexpr char kNeedsRoomKey[] = "RESTORE_DETAIL_NEEDS_ROOM";
constexpr char kFilledUpKey[] = "RESTORE_DETAIL_FILLED_UP";
constexpr char kNotWrittenKey[] = "RESTORE_DETAIL_NOT_WRITTEN";
constexpr char kMorePathsKey[] = "RESTORE_DETAIL_MORE_PATHS";
constexpr char kPathCauseFormat[] = "%@ (%@)";
constexpr char kNotWrittenLogFormat[] = "<%@>: <%@> was not written: %@";
constexpr char kPartlyWrittenFormat[] = "<%@>: %lu member(s) were not written; everything else was unpacked";
// The paths a person reads in one problem, and how much of a long one.
constexpr size_t kShownPaths = 5;
constexpr size_t kShownPathHead = 48;
constexpr size_t kShownPathTail = 48;
constexpr char kElision[] = "\u2026";
// The phone's own copy of a file is kept aside under its name and this mark, until its new copy is whole.
constexpr char kKeptAsideMark[] = "~tsy";
constexpr size_t kKeptAsideRandomLength = 4;
constexpr char kBackupFormat[] = " --backup=simple --suffix=\"%@\"";
constexpr char kNoRecursion[] = " --no-recursion";
constexpr char kNoSamePermissions[] = " --no-same-permissions";
// What the set-id files' own pass creates takes no bit beyond the file's rwx under the usual mask.
constexpr char kSetIdPassMask[] = "umask 022 && ";
constexpr char kNotKeptFormat[] = "Couldn't put back the device's own <%@>: %@";
constexpr char kNotHeldFormat[] = "<%@> is not unpacked: <%@> is no longer the folder it was checked as (%@)";
constexpr char kMovedText[] = "a link or another folder lies on its way";
constexpr char kMemberListPrefix[] = "tessaly-members-";
constexpr char kStripFormat[] = " --strip-components=%d";
// The status of a command that a closed pipe ended (128 + SIGPIPE).
constexpr int kClosedPipeStatus = 141;
// The parts go into the unpack in pieces of this size, so that memory stays the same however large they are.
constexpr size_t kFeedChunkBytes = size_t{1} << 20;
// What cat and openssl say of what the program now does in their place.
constexpr char kFeedReadFormat[] = "cat: %@: cannot be read\n";
constexpr char kFeedNotEncryptedText[] = "error reading input file\n";
constexpr char kFeedBadDecrypt[] = "bad decrypt\n";
constexpr char kNoFeedFormat[] = "Couldn't prepare the pipe that feeds <%@> into tar";

// The unpack bound where the session measured the data: twice the measure, at least 64 MiB above it (the measure
// leaves caches out, the archive keeps them).
constexpr uint64_t kLimitSlackBytes = uint64_t{64} << 20;
// A member's header takes one block of the tar; a few members more than recorded (or than the recorded bytes
// allow) are let pass.
constexpr uint64_t kTarBlockBytes = 512;
constexpr size_t kMemberSlack = 16;
// Where nothing was measured.
constexpr int64_t kDefaultUnpackLimitMegaBytes = 4096;
// Left free on a file system whatever a restore writes to it: the device goes on working while it is restored.
constexpr uint64_t kFreeSpaceReserve = uint64_t{64} << 20;

// Temporary sub-folders that belong to a kind.
struct KindFolder {
    const char* kind;
    const char* folder;
};
constexpr KindFolder kKindFolders[] = {
    {archive_layout::kDebs, "debs"},
    {archive_layout::kPhotos, "Photos"},
    {archive_layout::kVideos, "Videos"},
};
constexpr char kDebExtension[] = "deb";
constexpr char kZipExtension[] = ".zip";

constexpr std::string_view kMobileHomes[] = {"/var/mobile", "/private/var/mobile"};
constexpr char kNoSameOwner[] = " --no-same-owner";
// The mobile user's tar: the archive on its standard input unless it comes from the stages before, the member list
// and the exclusions on descriptors the shell opened with root's rights, the held folder as its working folder.
constexpr char kMobileUnpackFormat[] = "tar -xf - --blocking-factor=2048 --no-overwrite-dir -C .%@ --null -T %@";
constexpr char kInFolderFormat[] = "%@cd \"%@\" && LC_ALL=C %@";
constexpr char kInputFormat[] = " < \"%@\"";
constexpr char kListInputFormat[] = " 3< \"%@\"";
constexpr char kListDescriptor[] = "/dev/fd/3";
// Exclusions are literal names, each with what lies below it; they stand before the member list's --null. Each is
// an argument of its own, which holds any name (an exclusion file would end a name at a newline).
constexpr char kExclusionsOptions[] = " --no-wildcards --anchored";
constexpr char kExclusionFormat[] = " --exclude=%@";
constexpr char kSamePermissions[] = " --same-permissions";
constexpr char kMixedFeedFormat[] =
    "<%@> lands both in the mobile user's places and elsewhere, and cannot be unpacked from one stream";
constexpr char kLeftOutFormat[] = "<%@>: <%@> is a device node, a FIFO or a hard link with set-id bits, and is left out";
constexpr char kLeftOutCountFormat[] =
    "<%@>: %lu device node(s), FIFO(s) or set-id hard link(s) were left out; everything else was unpacked";
constexpr char kSetIdClearedFormat[] = "<%@>: <%@> is written without its set-id bits";
constexpr char kReadFullRecords[] = " --read-full-records";
constexpr char kOwnerNotKeptFormat[] = "Couldn't give <%@> back its owner %u:%u: %@";

// Where a member (or a prefix of members) lands when unpacked into `directory` with its first `strip` components
// dropped; none when the stripping leaves nothing of it.
std::optional<std::string> placeOnDevice(const std::string& name, const std::string& directory, size_t strip) {
    const std::vector<std::string> pieces = fnd::split(name, '/', fnd::EmptyPieces::Skip);
    if (pieces.size() <= strip) return std::nullopt;
    return fnd::joinPath(directory, fnd::joined(std::vector<std::string>(
                                                    pieces.begin() + static_cast<std::ptrdiff_t>(strip), pieces.end()),
                                                "/"));
}

// A place an unpack writes to, below the held folder, and what lay there before (none when nothing did).
struct PlaceOnDevice {
    std::string relative;
    std::optional<fnd::FileInfo> before;
    bool setIdFolder = false;
    uint32_t mode = 0;
    ArchiveMember::Kind kind = ArchiveMember::Kind::File;
    uint64_t size = 0; // of a file: what it is when written whole
};

// Where a member lands below the folder it is unpacked into, with its first `strip` components dropped; none when
// the stripping leaves nothing of it.
std::optional<std::string> relativePlace(const std::string& name, size_t strip) {
    const std::vector<std::string> pieces = fnd::split(name, '/', fnd::EmptyPieces::Skip);
    if (pieces.size() <= strip) return std::nullopt;
    return fnd::joined(std::vector<std::string>(pieces.begin() + static_cast<std::ptrdiff_t>(strip), pieces.end()),
                       "/");
}

bool landsInMobilePlaces(const std::string& prefix, const std::string& directory, size_t strip) {
    // A prefix the stripping swallows lands at `directory` itself.
    return isMobileUsersPlace(placeOnDevice(prefix, directory, strip).value_or(directory));
}

// The places the members at or below `prefixes` land at, each looked at from the held folder before the unpack.
std::vector<PlaceOnDevice> placesOnDevice(const fnd::HeldFolder& held, const std::vector<ArchiveMember>& members,
                                          const std::vector<std::string>& prefixes, size_t strip) {
    std::vector<PlaceOnDevice> places;
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> missing;
    for (const ArchiveMember& member : members) {
        if (member.neverWritten) continue;
        const bool below = std::any_of(prefixes.begin(), prefixes.end(),
                                       [&](const std::string& prefix) { return isMemberBelow(member.name, prefix); });
        const std::optional<std::string> relative = below ? relativePlace(member.name, strip) : std::nullopt;
        if (!relative || !seen.insert(*relative).second) continue;
        PlaceOnDevice place{*relative, std::nullopt, member.setIdFolder(), member.mode, member.kind, member.size};
        // Nothing lies below a folder that is not there: a restore into an empty place looks at each folder once.
        if (!missing.contains(fnd::deletingLastPathComponent(*relative))) {
            auto info = held.infoBeneath(*relative);
            if (info) place.before = info.value();
        }
        if (!place.before) missing.insert(*relative);
        places.push_back(std::move(place));
    }
    return places;
}

// A file system short of room for what lands on it: the first place of it the unpack writes to, the bytes that land
// there and what is free.
struct RoomShortage {
    std::string place;
    uint64_t bytes = 0;
    uint64_t freeBytes = 0;
};

// Measures each file system the members below `prefixes` land on (through `onDevice`, the held folder) against the
// bytes that land on it; the first one that cannot spare them, none when all can. A place the unpack makes lands on
// the file system of the nearest folder that is there.
std::optional<RoomShortage> roomShortage(const std::vector<ArchiveMember>& members,
                                         const std::vector<std::string>& prefixes, const std::string& directory,
                                         const std::string& onDevice, size_t strip) {
    std::map<uint64_t, RoomShortage> byFileSystem;
    std::vector<uint64_t> order;
    for (const std::string& prefix : prefixes) {
        const std::string relative = relativePlace(prefix, strip).value_or(std::string());
        std::string probe = relative;
        while (!probe.empty() && !fnd::fileExists(fnd::joinPath(onDevice, probe))) {
            probe = fnd::deletingLastPathComponent(probe);
        }
        const auto space = dev::fileSystemSpace(probe.empty() ? onDevice : fnd::joinPath(onDevice, probe));
        if (!space) continue;
        auto [entry, added] = byFileSystem.try_emplace(space->device);
        if (added) {
            entry->second = {fnd::joinPath(directory, probe), 0, space->freeBytes};
            order.push_back(space->device);
        }
        entry->second.bytes += unpackedBytes(members, {prefix});
    }
    for (const uint64_t device : order) {
        const RoomShortage& landing = byFileSystem.at(device);
        if (landing.bytes > DataRestoreOperation::spareBytes(landing.freeBytes)) return landing;
    }
    return std::nullopt;
}

// A mark of this unpack alone, put after a name to keep the device's own copy of a file aside.
std::string keptAsideSuffix() {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string suffix = kKeptAsideMark;
    for (size_t i = 0; i < kKeptAsideRandomLength; ++i) suffix += kLetters[random() % (sizeof kLetters - 1)];
    return suffix;
}

// After tar, through the held folder: a file tar named as not written, or that is not its member's length, goes,
// and the device's own copy kept aside under `suffix` takes its place again; a copy whose new file is whole goes.
// `allWhole` when tar wrote everything: only the copies kept aside are looked at then.
void keepWholeFiles(const fnd::HeldFolder& held, const std::vector<PlaceOnDevice>& places,
                    const std::vector<TarMessage>& notWritten, const std::string& suffix, bool allWhole,
                    const std::string& directory) {
    std::unordered_set<std::string> failed;
    for (const TarMessage& message : notWritten) {
        std::string path = message.path;
        while (path.ends_with('/')) path.pop_back();
        failed.insert(path);
    }
    for (const PlaceOnDevice& place : places) {
        const bool hadFile = place.before && !place.before->isDirectory();
        if (allWhole && !hadFile) continue;
        // tar keeps a copy aside only of what it was about to replace; where it never came, there is none.
        const std::string aside = place.relative + suffix;
        bool whole = allWhole || !failed.contains(place.relative);
        if (whole && !allWhole && place.kind == ArchiveMember::Kind::File) {
            const auto now = held.infoBeneath(place.relative);
            whole = now && now.value().isRegularFile() && now.value().size == place.size;
        }
        if (whole) {
            if (hadFile) (void)held.removeFileBeneath(aside);
            continue;
        }
        if (hadFile) {
            const auto back = held.renameBeneath(aside, place.relative);
            if (!back && back.error().failure != fnd::FileFailure::NotFound) {
                FND_LOG(fnd::format(kNotKeptFormat, fnd::joinPath(directory, place.relative), back.error().text));
            }
            continue;
        }
        const auto now = held.infoBeneath(place.relative);
        if (place.kind == ArchiveMember::Kind::File && now && now.value().isRegularFile()) {
            (void)held.removeFileBeneath(place.relative);
        }
    }
}

// A path as a person reads it in a problem: whole, or its beginning and end around an elision when it is long.
std::string shownPath(const std::string& path) {
    if (path.size() <= kShownPathHead + kShownPathTail + 8) return path;
    return path.substr(0, kShownPathHead) + kElision + path.substr(path.size() - kShownPathTail);
}

const char* tarCauseKey(TarCause cause) {
    switch (cause) {
    case TarCause::InTheWay:
        return "RESTORE_CAUSE_IN_THE_WAY";
    case TarCause::NoSpace:
        return "RESTORE_CAUSE_NO_SPACE";
    case TarCause::NameTooLong:
        return "RESTORE_CAUSE_NAME_TOO_LONG";
    case TarCause::NotPermitted:
        return "RESTORE_CAUSE_NOT_PERMITTED";
    case TarCause::Damaged:
    case TarCause::Other:
        break;
    }
    return "RESTORE_CAUSE_OTHER";
}

// unzip's own listing (zipinfo's long form, one line an entry, its size the fourth field and its name the last) of the
// archive, written to a file; the C locale keeps its form.
constexpr char kZipListFormat[] = "LC_ALL=C unzip -Zl \"%@\" > \"%@\"";
constexpr size_t kZipListingLimit = size_t{64} << 20;
constexpr char kZipUnpackCommand[] = "unzip -o -qq /dev/fd/3 -d .";
constexpr char kArchiveInputFormat[] = " 3< \"%@\"";
constexpr int kZipWarningStatus = 1;
constexpr char kZipUnreadableFormat[] = "Couldn't read what <%@> holds";
constexpr char kUnzipFailedFormat[] = "unzip couldn't unpack <%@> (status %d)";

// An entry line of zipinfo's long listing: "-rw-r--r--  3.0 unx      4 tx       4 stor 24-May-10 12:00 name" (the
// name may hold blanks); the header and the closing line are of another form.
std::optional<std::vector<std::string>> zipEntryFields(const std::string& line) {
    std::vector<std::string> fields = fnd::split(line, ' ', fnd::EmptyPieces::Skip);
    // Its second field is the version that made it ("3.0"); the header's and the closing line's are words.
    const std::string& version = fields.size() >= 10 ? fields[1] : std::string();
    if (version.size() < 3 || version.find('.') == std::string::npos ||
        !std::all_of(version.begin(), version.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) {
        return std::nullopt;
    }
    if (fields[3].empty() || !std::all_of(fields[3].begin(), fields[3].end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return fields;
}

// The bytes the entries unpack to, as the listing's closing line counts them ("5 files, 4 bytes uncompressed, 4
// bytes compressed:  0.0%"); none without that line.
std::optional<uint64_t> zipUnpackedBytes(const std::vector<std::string>& lines) {
    static constexpr std::string_view kUncompressed = " bytes uncompressed";
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const size_t end = line->find(kUncompressed);
        const size_t start = line->rfind(", ", end);
        if (end == std::string::npos || start == std::string::npos) continue;
        const std::string digits = line->substr(start + 2, end - start - 2);
        if (digits.empty() || digits.size() > 18 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        return std::stoull(digits);
    }
    return std::nullopt;
}

// The name of the entry of a listing line (what follows its time); none for the header and closing lines.
std::optional<std::string> zipEntryName(const std::string& line) {
    const auto fields = zipEntryFields(line);
    if (!fields) return std::nullopt;
    // The name begins after the ninth field; it keeps its own blanks.
    size_t at = 0;
    for (size_t field = 0; field < 9; ++field) {
        at = line.find_first_not_of(' ', at);
        at = line.find(' ', at);
    }
    at = line.find_first_not_of(' ', at);
    if (at == std::string::npos) return std::nullopt;
    return line.substr(at);
}

// Whether the file begins as a zip archive (a local entry, or the end record of an empty one).
bool isZipArchive(const std::string& path) {
    const std::string head = archiveHead(path, 4);
    return head == std::string("PK\x03\x04", 4) || head == std::string("PK\x05\x06", 4);
}

// A folder of the mobile user's places that is somebody else's (one the program itself made as root) would keep the
// mobile user's tar out; it is the mobile user's for the unpack and gets its owner back afterwards. Only folders:
// a file's name may be a hard link to a file elsewhere, a folder's never is.
void lendFoldersToMobileUser(const fnd::HeldFolder& held, const std::vector<PlaceOnDevice>& places,
                             const std::string& directory) {
    for (const PlaceOnDevice& place : places) {
        if (!place.before || !place.before->isDirectory() || place.before->owner == dev::kMobileUserId) continue;
        if (!isMobileUsersPlace(fnd::joinPath(directory, place.relative))) continue;
        if (auto set = held.setOwnerBeneath(place.relative, dev::kMobileUserId, place.before->group); !set) {
            FND_LOG(set.error().text);
        }
    }
}

// After an unpack, through the held folder and never through a link: what was there keeps its owner; what the
// restore made as root outside the mobile user's places takes the owner of the folder it landed in, unless that
// would make it the mobile user's; a folder stored with a set-id bit loses it.
void settleOwnersAndModes(const fnd::HeldFolder& held, const std::vector<PlaceOnDevice>& places,
                          const std::string& directory) {
    for (const PlaceOnDevice& place : places) {
        auto now = held.infoBeneath(place.relative);
        if (!now) continue;
        if (place.setIdFolder && now.value().isDirectory() && (now.value().permissions & 06000) != 0) {
            if (auto set = held.setPermissionsBeneath(place.relative, now.value().permissions & 01777); !set) {
                FND_LOG(set.error().text);
            }
        }
        std::optional<std::pair<uint32_t, uint32_t>> owner;
        if (place.before) {
            owner = {place.before->owner, place.before->group};
        } else if (now.value().owner == 0 && !isMobileUsersPlace(fnd::joinPath(directory, place.relative))) {
            auto folder = held.infoBeneath(fnd::deletingLastPathComponent(place.relative));
            if (folder && folder.value().owner != dev::kMobileUserId) {
                owner = {folder.value().owner, folder.value().group};
            }
        }
        if (!owner || (now.value().owner == owner->first && now.value().group == owner->second)) continue;
        if (auto set = held.setOwnerBeneath(place.relative, owner->first, owner->second); !set) {
            FND_LOG(fnd::format(kOwnerNotKeptFormat, fnd::joinPath(directory, place.relative), owner->first,
                                owner->second, set.error().text));
        }
    }
}

// The plain form of a kind's encrypted parts, as the member reader reads it.
class DecryptedSource final : public ArchiveSource {
public:
    explicit DecryptedSource(DecryptingReader& reader) : reader_(reader) {}
    std::optional<uint64_t> size() override {
        if (!size_) size_ = reader_.plainSize();
        return size_;
    }
    bool readAt(uint64_t offset, char* data, size_t length) override { return reader_.readAt(offset, data, length); }

private:
    DecryptingReader& reader_;
    std::optional<uint64_t> size_;
};

std::string temporaryDirectory() {
    return Supervisor::sharedSupervisor().temporaryDirectory();
}

// The parts one after another, decrypted by `stream` when there is one, into the pipeline: what the join and
// openssl's stage did as commands, failing as they would (the status and the words of their errors). Each part of
// the temporary folder's own is emptied once it is read, so that the folder never holds it and its unpacked files
// side by side; one that shares its data with another name (the local folder's stored part) is only read.
FeedEnd feedParts(const std::vector<std::string>& paths, DecryptingStream* stream, const FeedPut& put,
                  const FeedPutFile& putFile = {}) {
    std::vector<char> buffer(kFeedChunkBytes);
    // The stream hands its plain text to `put` from a thread of its own; it is stopped before `put` goes away.
    if (stream) stream->sendTo(put);
    const std::unique_ptr<DecryptingStream, void (*)(DecryptingStream*)> stopped(
        stream, [](DecryptingStream* s) { s->stop(); });
    const auto deliver = [&](std::string_view piece) { return stream ? stream->put(piece) : put(piece); };
    for (const std::string& path : paths) {
        const bool shared = fnd::nameCount(path).valueOr(2) > 1;
        // A plain part goes into the pipe as it is.
        if (!stream && putFile) {
            const FedFile fed = putFile(path);
            if (fed == FedFile::ReaderGone) return {kClosedPipeStatus, {}};
            if (fed == FedFile::Unreadable) return {1, fnd::format(kFeedReadFormat, path)};
            if (!shared) (void)fnd::overwriteFile(path, "");
            continue;
        }
        fnd::InputFileStream in(path);
        if (!in) return {1, fnd::format(kFeedReadFormat, path)};
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto count = static_cast<size_t>(in.gcount());
            if (count == 0) break;
            if (!deliver(std::string_view(buffer.data(), count))) {
                // The stream failed to decode only when the text was bad; otherwise tar stopped reading.
                return stream && stream->failed() ? FeedEnd{1, kFeedNotEncryptedText} : FeedEnd{kClosedPipeStatus, {}};
            }
        }
        if (in.bad()) return {1, fnd::format(kFeedReadFormat, path)};
        if (!shared) (void)fnd::overwriteFile(path, "");
    }
    if (stream && !stream->finish()) {
        return stream->refused() ? FeedEnd{kClosedPipeStatus, {}} : FeedEnd{1, kFeedBadDecrypt};
    }
    return {};
}

} // namespace

bool isMobileUsersPlace(std::string_view path) {
    const std::string normalized = fnd::normalizedPath(std::string(path));
    return std::any_of(std::begin(kMobileHomes), std::end(kMobileHomes), [&](std::string_view home) {
        return normalized == home || (normalized.starts_with(home) && normalized[home.size()] == '/');
    });
}

DataRestoreOperation::DataRestoreOperation() {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    supervisor.notifyProgress(0.0, std::nullopt);
    backupSession_ = CydiaFileManager::sharedCydiaFileManager()->currentBackupSession();
    currentStorageEngine_ = supervisor.currentStorageEngine();
}

DataRestoreOperation::~DataRestoreOperation() = default;

void DataRestoreOperation::main() {
    // The block runs on this operation's thread while its queue still holds it.
    setCompletionBlock([this] {
        removeTemporaryFiles();
        removeTemporaryFolders();
    });
    operationResult_ = 0;
}

std::optional<std::string> DataRestoreOperation::activeDirectory() const {
    std::lock_guard guard(lock_);
    return activeDirectory_;
}

void DataRestoreOperation::setActiveDirectory(std::optional<std::string> directory) {
    std::lock_guard guard(lock_);
    activeDirectory_ = std::move(directory);
}

std::string DataRestoreOperation::errorMsg() const {
    std::lock_guard guard(lock_);
    return errorMsg_;
}

void DataRestoreOperation::appendErrorMsg(const std::string& text) {
    FND_LOG(text);
    std::lock_guard guard(lock_);
    if (!errorMsg_.empty()) errorMsg_ += '\n';
    errorMsg_ += text;
}

void DataRestoreOperation::setRestoringItem(std::string item) {
    std::lock_guard guard(lock_);
    restoringItem_ = std::move(item);
}

std::string DataRestoreOperation::restoringItem() const {
    std::lock_guard guard(lock_);
    return restoringItem_;
}

void DataRestoreOperation::failItem(RestoreReason reason, const std::string& detail) {
    failItem(restoringItem(), reason, detail);
}

void DataRestoreOperation::failItem(const std::string& item, RestoreReason reason, const std::string& detail) {
    failItem(item, reason, detail, std::string());
}

void DataRestoreOperation::failItem(RestoreReason reason, const std::string& detail, const std::string& told) {
    failItem(restoringItem(), reason, detail, told);
}

void DataRestoreOperation::failItem(const std::string& item, RestoreReason reason, const std::string& detail,
                                    const std::string& told) {
    appendErrorMsg(detail);
    // What a cancel left undone is the cancel's, said once for the whole run.
    if (Supervisor::sharedSupervisor().isCanceled() || isCancelled()) return;
    problems_.add(item.empty() ? name() : item, reason, told);
}

uint64_t DataRestoreOperation::unpackLimit(std::optional<double> recordedMegaBytes) {
    if (recordedMegaBytes && *recordedMegaBytes > 0) {
        return unpackLimitOfRecordedBytes(
            static_cast<uint64_t>(*recordedMegaBytes * archive_layout::kBytesPerMegaByte));
    }
    const fnd::Value stored =
        Supervisor::sharedSupervisor().lowLevelGetNumberPreferencesDataForKey(kRestoreUnpackLimitKey);
    const int64_t megaBytes = stored.isNumber() && stored.asInteger() > 0 ? stored.asInteger() : kDefaultUnpackLimitMegaBytes;
    return static_cast<uint64_t>(megaBytes) * archive_layout::kBytesPerMegaByte;
}

uint64_t DataRestoreOperation::unpackLimitOfRecordedBytes(uint64_t recordedBytes) {
    return recordedBytes + std::max(recordedBytes, kLimitSlackBytes);
}

size_t DataRestoreOperation::memberLimitOfMeasure(const ArchiveMeasure& measure) {
    return static_cast<size_t>(measure.members.value_or(measure.bytes / kTarBlockBytes)) + kMemberSlack;
}

size_t DataRestoreOperation::memberLimit() { return memberLimitSetting().value_or(kDefaultMemberLimit); }

std::optional<size_t> DataRestoreOperation::memberLimitSetting() {
    const fnd::Value stored =
        Supervisor::sharedSupervisor().lowLevelGetNumberPreferencesDataForKey(kRestoreMemberLimitKey);
    if (!stored.isNumber() || stored.asInteger() <= 0) return std::nullopt;
    return static_cast<size_t>(stored.asInteger());
}

size_t DataRestoreOperation::memberBoundOf(uint64_t tarBytes) const {
    if (recordedMeasure_) return memberLimitOfMeasure(*recordedMeasure_);
    // The tar is already bounded in bytes (by its staging, or by the parts fetched), and so in what it can name.
    const size_t named = memberLimitOfMeasure(ArchiveMeasure{tarBytes, std::nullopt});
    const std::optional<size_t> setting = memberLimitSetting();
    return setting ? std::min(*setting, named) : named;
}

uint64_t DataRestoreOperation::spareBytes(uint64_t freeBytes) {
    return freeBytes > kFreeSpaceReserve ? freeBytes - kFreeSpaceReserve : 0;
}

void DataRestoreOperation::removeTemporaryFile(const std::string& path) {
    if (fnd::fileExists(path) && !fnd::removeFile(path)) FND_LOG(fnd::format(kCantDeleteFormat, path));
}

std::optional<std::string> DataRestoreOperation::writeMemberList(const std::vector<std::string>& names,
                                                                 const std::string& archiveName) {
    // NUL ends each name: no member's name holds one.
    std::string list;
    for (const std::string& name : names) list += name + '\0';
    auto file = fnd::createUniqueFile(fnd::joinPath(temporaryDirectory(), kMemberListPrefix));
    if (!file || !fnd::overwriteFile(file.value(), list)) {
        failItem(RestoreReason::NotWritten, fnd::format(kNoMemberListFormat, archiveName));
        if (file) removeTemporaryFile(file.value());
        return std::nullopt;
    }
    return file.value();
}

std::optional<std::vector<std::string>> DataRestoreOperation::unpackMembers(const std::string& tarPath,
                                                                            const std::string& directory,
                                                                            const std::vector<std::string>& members,
                                                                            int stripComponents, uint64_t byteLimit) {
    return unpackListed(readArchiveMembers(tarPath, memberBoundOf(fnd::fileSize(tarPath).value_or(0))), fnd::lastPathComponent(tarPath), {}, tarPath,
                        directory, members, stripComponents, byteLimit);
}

std::optional<std::vector<std::string>> DataRestoreOperation::unpackListed(
    const fnd::Result<std::vector<ArchiveMember>, ArchiveError>& listed, const std::string& archiveName,
    const std::vector<std::string>& feed, const std::string& tarInput, const std::string& directory,
    const std::vector<std::string>& members, int stripComponents, uint64_t byteLimit, PipelineFeed* fed) {
    if (!listed) {
        failItem(reasonOfArchiveError(listed.error()), listed.error().text);
        return std::nullopt;
    }
    auto present = presentPrefixes(listed.value(), members);
    if (!present) {
        failItem(RestoreReason::Refused, present.error().text);
        return std::nullopt;
    }
    // Each entry asked for that the archive does not hold is named here; the callers, who know the chosen items
    // the entries stand for, note each of those from what this answers.
    for (const std::string& member : members) {
        if (std::find(present.value().begin(), present.value().end(), member) == present.value().end()) {
            FND_LOG(fnd::format(kMemberNotHeldFormat, archiveName, member));
        }
    }
    if (present.value().empty()) {
        // Nothing asked for is in it: the backup does not hold what was chosen, whether it lists nothing at all or
        // only members that lie elsewhere.
        failItem(RestoreReason::NotInBackup,
                 listed.value().empty() ? fnd::format(kListsNothingFormat, archiveName)
                                        : fnd::format(kNothingToUnpackFormat, archiveName,
                                                      static_cast<unsigned long>(listed.value().size())));
        return std::nullopt;
    }
    // The folder is held open from here on (the root as well), so that the checks below, the unpack and the owners
    // set afterwards reach the folder that was checked, even when whoever may write to the folder above puts a link
    // in its place meanwhile (an application's container is the mobile user's). The root cannot be swapped, and
    // commands name it as it is.
    std::optional<fnd::HeldFolder> holding = holdFolder(directory, archiveName);
    if (!holding) return std::nullopt;
    const fnd::HeldFolder held = std::move(*holding);
    const std::string onDevice = directory == "/" ? directory : held.path();
    if (auto links = checkLinks(listed.value(), present.value(), directory, stripComponents, onDevice); !links) {
        failItem(RestoreReason::Refused, links.error().text);
        return std::nullopt;
    }
    // Sizes come from the members' headers (a sparse file counts with its full length), so nothing is written
    // before the bound is known to hold.
    const uint64_t bytes = unpackedBytes(listed.value(), present.value());
    if (bytes > byteLimit) {
        failItem(RestoreReason::TooLarge, fnd::format(kTooLargeFormat, archiveName, static_cast<unsigned long long>(bytes),
                                                      static_cast<unsigned long long>(byteLimit)));
        return std::nullopt;
    }
    const size_t strip = static_cast<size_t>(std::max(stripComponents, 0));
    // Each file system a member lands on is measured for what lands there, before anything is written: the data
    // partition is not the root's.
    if (const auto shortage = roomShortage(listed.value(), present.value(), directory, onDevice, strip)) {
        failNoRoom(archiveName, shortage->place, shortage->bytes, shortage->freeBytes);
        return std::nullopt;
    }
    // What lands in the mobile user's places is written with the mobile user's rights: a link that user swaps in
    // meanwhile then leads only where the user could write anyway. Everything else is written as root, and stays
    // root's or takes the owner of the folder it lands in.
    std::vector<std::string> mobilePrefixes;
    std::vector<std::string> systemPrefixes;
    for (const std::string& prefix : present.value()) {
        (landsInMobilePlaces(prefix, directory, strip) ? mobilePrefixes : systemPrefixes).push_back(prefix);
    }
    // What no restore writes is left out member by member; the rest of the item is written. A set-id file is
    // written by a pass of its own that never sets the bits, which a stream read once cannot feed.
    const std::vector<std::string> leftOut = neverWrittenMembers(listed.value(), present.value());
    const std::vector<std::string> setIdFiles = setIdFileMembers(listed.value(), present.value());
    if (fed && ((!mobilePrefixes.empty() && !systemPrefixes.empty()) || !setIdFiles.empty())) {
        failItem(RestoreReason::NotWritten, fnd::format(kMixedFeedFormat, archiveName));
        return std::nullopt;
    }
    for (const std::string& name : leftOut) FND_LOG(fnd::format(kLeftOutFormat, archiveName, name));
    for (const std::string& name : setIdFiles) FND_LOG(fnd::format(kSetIdClearedFormat, archiveName, name));
    std::vector<std::string> excluded = leftOut;
    excluded.insert(excluded.end(), setIdFiles.begin(), setIdFiles.end());
    std::string exclusions = excluded.empty() ? std::string() : std::string(kExclusionsOptions);
    for (const std::string& name : excluded) exclusions += fnd::format(kExclusionFormat, dev::shellQuote(name));

    std::vector<PlaceOnDevice> places = placesOnDevice(held, listed.value(), present.value(), strip);
    // The folder unpacked into is lent to the mobile user as well when it is somebody else's, and given back.
    if (directory != "/" && isMobileUsersPlace(directory)) {
        if (auto info = held.infoBeneath(""); info) {
            PlaceOnDevice folder{"", info.value()};
            folder.kind = ArchiveMember::Kind::Directory;
            places.insert(places.begin(), std::move(folder));
        }
    }
    const std::string keptAside = keptAsideSuffix();
    // tar may stop reading once it has met the end of the archive; what fed it then ends on a closed pipe.
    bool written = true;
    bool archiveFailed = false;
    std::vector<TarMessage> notWritten;
    const auto unpackPass = [&](const std::vector<std::string>& names, bool asMobileUser, bool setIdPass) {
        if (names.empty() || !written) return;
        const auto list = writeMemberList(names, archiveName);
        if (!list) {
            written = false;
            return;
        }
        std::string options = stripComponents > 0 ? fnd::format(kStripFormat, stripComponents) : std::string();
        // A pipe hands tar its records in the pieces it was written in; tar reblocks them only where told to (it does
        // so by itself for its standard input alone).
        if (fed) options += kReadFullRecords;
        // The device's own copy of each file is kept aside until its new one is whole.
        options += fnd::format(kBackupFormat, keptAside);
        // The set-id files are named one by one, and take the permissions of their member without the bits.
        options += setIdPass ? std::string(kNoRecursion) + kNoSamePermissions : exclusions;
        const std::string mask = setIdPass ? kSetIdPassMask : "";
        std::string command;
        if (asMobileUser) {
            lendFoldersToMobileUser(held, places, directory);
            // The mobile user cannot open the program's own folder: tar reads the archive and the member list from
            // what the shell opened for it, and starts in the held folder.
            (void)fnd::setOwner(*list, dev::kMobileUserId, dev::kMobileGroupId);
            if (!setIdPass) options += kSamePermissions;
            const std::string tar =
                dev::commandAsUser(dev::kMobileUserId, dev::kMobileGroupId,
                                   fnd::format(kMobileUnpackFormat, options, std::string(kListDescriptor)));
            command = fnd::format(kInFolderFormat, mask, dev::shellQuoteDouble(onDevice), tar);
            if (tarInput != "-") command += fnd::format(kInputFormat, dev::shellQuoteDouble(tarInput));
            command += fnd::format(kListInputFormat, dev::shellQuoteDouble(*list));
        } else {
            options += kNoSameOwner;
            command = fnd::format(kUnpackCommandFormat, mask, dev::shellQuoteDouble(tarInput),
                                  dev::shellQuoteDouble(onDevice), options, dev::shellQuoteDouble(*list));
        }
        std::vector<std::string> stages = feed;
        stages.push_back(command);
        const size_t last = stages.size() - 1;
        const StageJudge judge = [&](const std::string& stage, int status) {
            return status == 0 || (status == kClosedPipeStatus && stage != stages[last]);
        };
        const PipelineOutcome outcome = fed ? runCheckedPipeline(stages, judge, *fed) : runCheckedPipeline(stages, judge);
        removeTemporaryFile(*list);
        if (!outcome.errors.empty()) FND_LOG(outcome.errors);
        if (outcome.succeeded()) return;
        // tar names each member it could not write, and why; the others were written. Whatever it says of the
        // archive as a whole (or a stage before it failing) fails the item.
        const std::vector<TarMessage> messages = readTarMessages(outcome.errors);
        // The program's own feed counts as a stage before the commands.
        const size_t tarStage = fed ? last + 1 : last;
        const bool byMember = outcome.ran && outcome.failedStage == tarStage && !messages.empty() &&
                              std::none_of(messages.begin(), messages.end(),
                                           [](const TarMessage& message) { return message.path.empty(); });
        if (byMember) {
            notWritten.insert(notWritten.end(), messages.begin(), messages.end());
            return;
        }
        written = false;
        archiveFailed = true;
        failItem(RestoreReason::NotWritten,
                 fnd::format(kUnpackFailedFormat, archiveName, outcome.failedStatus.value_or(-1)));
    };
    unpackPass(mobilePrefixes, true, false);
    unpackPass(systemPrefixes, false, false);
    std::vector<std::string> mobileSetId;
    std::vector<std::string> systemSetId;
    for (const std::string& name : setIdFiles) {
        (landsInMobilePlaces(name, directory, strip) ? mobileSetId : systemSetId).push_back(name);
    }
    unpackPass(mobileSetId, true, true);
    unpackPass(systemSetId, false, true);
    // Every file is its new copy whole or the device's own; what was cut short goes.
    keepWholeFiles(held, places, notWritten, keptAside, !archiveFailed && notWritten.empty(), directory);
    settleOwnersAndModes(held, places, directory);
    if (!written) return std::nullopt;
    if (!notWritten.empty()) {
        // What the files not written need of room, for the person to free.
        std::unordered_set<std::string> failed;
        for (const TarMessage& message : notWritten) failed.insert(message.path);
        uint64_t needed = 0;
        for (const PlaceOnDevice& place : places) {
            if (failed.contains(place.relative)) needed += place.size;
        }
        noteNotWritten(archiveName, directory, notWritten, needed);
    }
    if (!leftOut.empty()) {
        failItem(RestoreReason::SpecialFile,
                 fnd::format(kLeftOutCountFormat, archiveName, static_cast<unsigned long>(leftOut.size())));
    }
    FND_LOG(fnd::format(kRestoredFilesFormat, static_cast<int>(present.value().size())));
    return present.value();
}

void DataRestoreOperation::noteNotWritten(const std::string& archiveName, const std::string& directory,
                                          const std::vector<TarMessage>& notWritten, uint64_t neededBytes) {
    // The cause that decides the problem: a full device first (it may have failed the others), then what stands in
    // the way, then what no restore can write here.
    const auto has = [&](TarCause cause) {
        return std::any_of(notWritten.begin(), notWritten.end(),
                           [&](const TarMessage& message) { return message.cause == cause; });
    };
    const RestoreReason reason = has(TarCause::NoSpace)       ? RestoreReason::NoSpace
                                 : has(TarCause::InTheWay)    ? RestoreReason::InTheWay
                                 : has(TarCause::NameTooLong) ? RestoreReason::NameTooLong
                                                              : RestoreReason::NotWritten;
    std::string shown;
    size_t count = 0;
    for (const TarMessage& message : notWritten) {
        const std::string path = fnd::joinPath(directory, message.path);
        const std::string cause = fnd::localizedString(tarCauseKey(message.cause));
        FND_LOG(fnd::format(kNotWrittenLogFormat, archiveName, path, cause));
        if (++count > kShownPaths) continue;
        if (!shown.empty()) shown += "; ";
        shown += fnd::format(kPathCauseFormat, shownPath(path), cause);
    }
    if (count > kShownPaths) {
        shown += "; " + fnd::localizedFormat(kMorePathsKey, static_cast<unsigned long>(count - kShownPaths));
    }
    const std::string lead = reason == RestoreReason::NoSpace
                                 ? fnd::localizedFormat(kFilledUpKey, sizeTextFromBytes(neededBytes + kFreeSpaceReserve))
                                 : fnd::localizedString(kNotWrittenKey);
    failItem(restoringItem(), reason,
             fnd::format(kPartlyWrittenFormat, archiveName, static_cast<unsigned long>(notWritten.size())),
             lead + " " + shown + ".");
}

double DataRestoreOperation::stepFraction() const {
    if (totalSteps_ <= 0) return 0.0;
    return std::clamp(static_cast<double>(currentStepIdx_) / static_cast<double>(totalSteps_), 0.0, 1.0);
}

int DataRestoreOperation::executeWithStatus(const std::string& command) {
    Supervisor& supervisor = Supervisor::sharedSupervisor();
    const std::string statusFile = supervisor.getTemporaryFileName(false);
    if (statusFile.empty()) {
        supervisor.systemExecute(command);
        return -1;
    }
    supervisor.systemExecute(fnd::format(kStatusSuffixFormat, command, dev::shellQuoteDouble(statusFile)));
    const std::string status = fnd::trimmed(fnd::readFile(statusFile, kStatusLimit).valueOr(""));
    (void)fnd::removeFile(statusFile);
    if (status.empty() || !std::all_of(status.begin(), status.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    return std::stoi(status);
}

void DataRestoreOperation::deregisterFromStorage() {
    if (currentStorageEngine_) currentStorageEngine_->setSuccessSelector({}, {}, {});
}

fnd::Result<std::string, DataRestoreOperation::FetchFailure> DataRestoreOperation::loadFileAndWait(
    const std::string& fileName, const std::optional<std::string>& subFolder) {
    if (!currentStorageEngine_ || !backupSession_) {
        return fnd::failure(FetchFailure{fnd::format(kNotFetchedFormat, fileName, kNoStorageText), {}});
    }
    const fnd::Date date = backupSession_->sessionDate();
    const StorageAnswer answer = askStorage(
        *currentStorageEngine_, [&](StorageHelperProtocol& storage) { storage.loadFile(fileName, date, subFolder); });
    const auto failed = [&](const std::string& why) {
        return fnd::failure(FetchFailure{fnd::format(kNotFetchedFormat, fileName, why), answer});
    };
    if (!answer.answered) {
        // A fetch that got neither answer brought nothing back, whatever the reason it fell silent.
        const bool canceled = Supervisor::sharedSupervisor().isCanceled() || isCancelled();
        return failed(canceled ? kCanceledText : kSilentText);
    }
    if (!answer.succeeded) {
        // The answer's own words: the raw text of the storage goes to the log.
        if (answer.failure && answer.failure->logText != answer.failure->text) FND_LOG(answer.failure->logText);
        return failed(answer.errorText().value_or(kNoAnswerText));
    }
    std::string path =
        answer.result.path.value_or(fnd::joinPath(temporaryDirectory(), fnd::lastPathComponent(fileName)));
    if (!fnd::isRegularFile(path)) return failed(kNoAnswerText);
    return path;
}

std::optional<std::string> DataRestoreOperation::digestOfKind(const std::string& firstPart, bool& failed) {
    failed = false;
    if (!backupSession_ || !backupSession_->encryptionKey()) return std::nullopt;
    const std::string head = archiveHead(firstPart, kEncryptedHeadBytes);
    // An archive stored without encryption in an encrypted session still unpacks.
    if (isTarHeader(head)) return std::nullopt;
    // The digest is chosen on the first lines, so that the whole stream is decrypted once; the plain form must
    // begin as an archive, since a wrong digest still decrypts to something.
    std::optional<std::string> digest = FileCipher::fromSettings().digestOfEncryptedHead(head, isTarHeader);
    if (!digest) {
        failed = true;
        failItem(RestoreReason::NotDecrypted, fnd::format(kNotDecryptedFormat, fnd::lastPathComponent(firstPart)));
    }
    return digest;
}

void DataRestoreOperation::removeKindParts(const std::string& kind, const std::vector<std::string>& parts) {
    const std::string folder = temporaryDirectory();
    for (const std::string& part : parts) removeTemporaryFile(fnd::joinPath(folder, part));
    removeTemporaryFile(fnd::joinPath(folder, archive_layout::indexName(kind)));
}

std::optional<std::vector<std::string>> DataRestoreOperation::mergeAndUnzipData(
    const std::vector<std::string>& parts, const std::vector<std::string>& members, uint64_t byteLimit,
    const ArchiveHook& withArchive) {
    const std::optional<std::string> kind = activeDirectory();
    if (!kind || parts.empty()) return std::nullopt;
    // What lands in the mobile user's places and what lands elsewhere are unpacked by two tars, which read the
    // plain archive each: it is written first then.
    const bool mixed =
        std::any_of(members.begin(), members.end(), [](const auto& m) { return landsInMobilePlaces(m, "/", 0); }) &&
        !std::all_of(members.begin(), members.end(), [](const auto& m) { return landsInMobilePlaces(m, "/", 0); });
    if (!withArchive && !mixed) return unpackParts(*kind, parts, members, byteLimit);
    return unpackJoined(*kind, parts, members, byteLimit, withArchive);
}

std::optional<std::vector<std::string>> DataRestoreOperation::unpackJoined(const std::string& kindName,
                                                                           const std::vector<std::string>& parts,
                                                                           const std::vector<std::string>& members,
                                                                           uint64_t byteLimit,
                                                                           const ArchiveHook& withArchive) {
    const std::optional<std::string> kind = kindName;
    const std::string folder = temporaryDirectory();
    const std::string archive = archive_layout::archivePath(*kind);
    const std::string label = archive_layout::kindLabel(*kind);

    uint64_t expected = 0;
    for (const std::string& part : parts) expected += fnd::fileSize(fnd::joinPath(folder, part)).value_or(0);
    bool undecryptable = false;
    const std::optional<std::string> digest = digestOfKind(fnd::joinPath(folder, parts.front()), undecryptable);
    std::optional<DecryptingStream> stream =
        digest ? FileCipher::fromSettings().decryptingStream(*digest) : std::nullopt;
    if (undecryptable || (digest && !stream)) {
        removeKindParts(*kind, parts);
        return std::nullopt;
    }
    // The hook reads the plain archive, so it is written: the parts are joined and decrypted into it in one pass,
    // each part going once it is read, so the temporary folder never holds the parts and the archive whole side by
    // side. A stale archive of an earlier attempt is replaced.
    std::vector<std::string> paths;
    for (const std::string& part : parts) paths.push_back(fnd::joinPath(folder, part));
    FeedEnd end;
    {
        fnd::OutputFileStream out(archive, std::ios::binary | std::ios::trunc);
        end = out ? feedParts(paths, stream ? &*stream : nullptr,
                              [&](std::string_view piece) {
                                  out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
                                  return static_cast<bool>(out);
                              })
                  : FeedEnd{1, fnd::format(kNotWrittenFormat, archive)};
        out.close();
        if (end.status == 0 && !out) end = {1, fnd::format(kNotWrittenFormat, archive)};
    }
    removeKindParts(*kind, parts);
    if (!end.errors.empty()) FND_LOG(end.errors);
    const uint64_t joined = fnd::fileSize(archive).value_or(0);
    const bool whole = end.status == 0 && fnd::isRegularFile(archive) && (digest || joined == expected);
    if (!whole) {
        if (stream && stream->failed()) {
            failItem(RestoreReason::NotDecrypted, fnd::format(kNotDecryptedFormat, fnd::lastPathComponent(archive)));
        } else {
            failItem(RestoreReason::NotWritten,
                     fnd::format(kJoinFailedFormat, static_cast<unsigned long>(parts.size()), label,
                                 static_cast<unsigned long long>(joined), static_cast<unsigned long long>(expected)));
        }
        (void)fnd::removeFile(archive);
        return std::nullopt;
    }
    return unzip(archive, "/", members, byteLimit, withArchive);
}

std::optional<std::vector<std::string>> DataRestoreOperation::unpackParts(const std::string& kind,
                                                                          const std::vector<std::string>& parts,
                                                                          const std::vector<std::string>& members,
                                                                          uint64_t byteLimit) {
    const std::string folder = temporaryDirectory();
    const std::string archiveName = fnd::lastPathComponent(archive_layout::archivePath(kind));
    std::vector<std::string> paths;
    for (const std::string& part : parts) paths.push_back(fnd::joinPath(folder, part));
    const std::shared_ptr<ArchiveSource> joined = concatenatedFiles(paths);
    const uint64_t size = joined->size().value_or(0);
    notifyUnpacking(archiveName);
    if (size == 0) {
        failItem(RestoreReason::Damaged, fnd::format(kEmptyFormat, archiveName));
        removeKindParts(kind, parts);
        return std::nullopt;
    }
    FND_LOG(fnd::format(kUnzippingFormat, archiveName, static_cast<double>(size) / archive_layout::kBytesPerMegaByte,
                        "/"));
    bool undecryptable = false;
    const std::optional<std::string> digest = digestOfKind(paths.front(), undecryptable);
    const FileCipher cipher = FileCipher::fromSettings();
    std::optional<DecryptingStream> stream = digest ? cipher.decryptingStream(*digest) : std::nullopt;
    std::optional<DecryptingReader> reader;
    if (digest) {
        reader = cipher.openEncrypted(
            [joined](uint64_t offset, char* data, size_t length) { return joined->readAt(offset, data, length); },
            size, *digest);
    }
    if (undecryptable || (digest && (!stream || !reader))) {
        if (!undecryptable) {
            failItem(RestoreReason::NotDecrypted, fnd::format(kNotDecryptedFormat, archiveName));
        }
        removeKindParts(kind, parts);
        return std::nullopt;
    }
    // The members are read from the parts themselves (through the decryption, block by block) before anything is
    // unpacked; then the program joins and decrypts the parts into tar in one pass, each part going once it is read.
    std::shared_ptr<ArchiveSource> plain = joined;
    if (reader) plain = std::make_shared<DecryptedSource>(*reader);
    auto listed = readArchiveMembers(*plain, archiveName, memberBoundOf(size));
    // A set-id file is written by a pass of its own, which a stream read once cannot feed: the archive is joined.
    if (listed && !setIdFileMembers(listed.value(), members).empty()) {
        reader.reset();
        plain.reset();
        return unpackJoined(kind, parts, members, byteLimit, {});
    }
    std::optional<PipelineFeed> feed = PipelineFeed::create(
        [&](const FeedPut& put, const FeedPutFile& putFile) {
            return feedParts(paths, stream ? &*stream : nullptr, put, putFile);
        });
    std::optional<std::vector<std::string>> unpacked;
    if (!feed) {
        failItem(RestoreReason::NotWritten, fnd::format(kNoFeedFormat, archiveName));
    } else {
        unpacked = unpackListed(listed, archiveName, {}, feed->path(), "/", members, 0, byteLimit, &*feed);
    }
    removeKindParts(kind, parts);
    return unpacked;
}

bool DataRestoreOperation::decryptIfNeeded(const std::string& archivePath) {
    if (!backupSession_ || !backupSession_->encryptionKey()) return true;
    const auto isArchive = [zip = archivePath.ends_with(kZipExtension)](const std::string& path) {
        return zip ? isZipArchive(path) : isTarArchive(path);
    };
    // Already plain: joined through the decryption, or stored without encryption in an encrypted session.
    if (isArchive(archivePath)) return true;
    // The plain form must be an archive: a wrong digest that happens to end in valid padding gives garbage.
    const bool decrypted = FileCipher::fromSettings().decryptFileAtPath(archivePath, isArchive);
    if (!decrypted) {
        failItem(RestoreReason::NotDecrypted, fnd::format(kNotDecryptedFormat, fnd::lastPathComponent(archivePath)));
        return false;
    }
    return true;
}

std::optional<fnd::HeldFolder> DataRestoreOperation::holdFolder(const std::string& directory,
                                                                const std::string& archiveName) {
    auto opened = fnd::HeldFolder::open(directory);
    if (!opened || !opened.value().liesAt(directory)) {
        failItem(RestoreReason::Refused, fnd::format(kNotHeldFormat, archiveName, directory,
                                                     opened ? std::string(kMovedText) : opened.error().text));
        return std::nullopt;
    }
    return std::move(opened.value());
}

void DataRestoreOperation::failNoRoom(const std::string& archiveName, const std::string& place, uint64_t bytes,
                                      uint64_t freeBytes) {
    failItem(RestoreReason::NoSpace,
             fnd::format(kNoSpaceFormat, archiveName, static_cast<unsigned long long>(bytes), place,
                         static_cast<unsigned long long>(spareBytes(freeBytes)),
                         static_cast<unsigned long long>(freeBytes)),
             fnd::localizedFormat(kNeedsRoomKey, sizeTextFromBytes(bytes + kFreeSpaceReserve), place,
                                  sizeTextFromBytes(bytes), sizeTextFromBytes(kFreeSpaceReserve),
                                  sizeTextFromBytes(freeBytes)));
}

std::optional<std::vector<std::string>> DataRestoreOperation::unpackZip(const std::string& archivePath,
                                                                        const std::string& directory,
                                                                        uint64_t byteLimit) {
    const std::string archiveName = fnd::lastPathComponent(archivePath);
    std::optional<fnd::HeldFolder> holding = holdFolder(directory, archiveName);
    if (!holding) return std::nullopt;
    const fnd::HeldFolder held = std::move(*holding);
    // What it holds and unpacks to, as unzip reads its directory, before anything is written.
    const std::string listing = Supervisor::sharedSupervisor().getTemporaryFileName(false);
    const PipelineOutcome listed = runCheckedPipeline(
        {fnd::format(kZipListFormat, dev::shellQuoteDouble(archivePath), dev::shellQuoteDouble(listing))});
    const std::string names = fnd::readFile(listing, kZipListingLimit).valueOr("");
    removeTemporaryFile(listing);
    if (!listed.succeeded()) {
        if (!listed.errors.empty()) FND_LOG(listed.errors);
        failItem(RestoreReason::Damaged, fnd::format(kZipUnreadableFormat, archiveName));
        return std::nullopt;
    }
    std::vector<std::string> entries = fnd::split(names, '\n', fnd::EmptyPieces::Skip);
    const std::optional<uint64_t> bytes = zipUnpackedBytes(entries);
    if (!bytes) {
        failItem(RestoreReason::Damaged, fnd::format(kZipUnreadableFormat, archiveName));
        return std::nullopt;
    }
    if (*bytes > byteLimit) {
        failItem(RestoreReason::TooLarge, fnd::format(kTooLargeFormat, archiveName, static_cast<unsigned long long>(*bytes),
                                                      static_cast<unsigned long long>(byteLimit)));
        return std::nullopt;
    }
    if (const auto space = dev::fileSystemSpace(held.path()); space && *bytes > spareBytes(space->freeBytes)) {
        failNoRoom(archiveName, directory, *bytes, space->freeBytes);
        return std::nullopt;
    }
    // unzip runs as the mobile user in the held folder: what it writes reaches only what that user could write,
    // whatever the archive's names or a link put on their way. It opens the archive through the descriptor the
    // shell opened with root's rights, which it seeks in; the archive is the mobile user's for that.
    (void)fnd::setOwner(archivePath, dev::kMobileUserId, dev::kMobileGroupId);
    const std::string command =
        fnd::format(kInFolderFormat, std::string(), dev::shellQuoteDouble(held.path()),
                    dev::commandAsUser(dev::kMobileUserId, dev::kMobileGroupId, kZipUnpackCommand)) +
        fnd::format(kArchiveInputFormat, dev::shellQuoteDouble(archivePath));
    // unzip's 1 is a warning: a name it cut down to stay in the folder; what it wrote is whole.
    const PipelineOutcome outcome = runCheckedPipeline(
        {command}, [](const std::string&, int status) { return status == 0 || status == kZipWarningStatus; });
    if (!outcome.errors.empty()) FND_LOG(outcome.errors);
    if (!outcome.succeeded()) {
        failItem(RestoreReason::NotWritten,
                 fnd::format(kUnzipFailedFormat, archiveName, outcome.failedStatus.value_or(-1)));
        return std::nullopt;
    }
    std::vector<std::string> unpacked;
    for (const std::string& entry : entries) {
        if (const auto name = zipEntryName(entry)) unpacked.push_back(*name);
    }
    FND_LOG(fnd::format(kRestoredFilesFormat, static_cast<int>(unpacked.size())));
    return unpacked;
}

void DataRestoreOperation::notifyUnpacking(const std::string& archiveName) const {
    // The person reads the kind's name as the screens show it; the archive's name is the log's.
    const std::optional<std::string> kind = activeDirectory();
    Supervisor::sharedSupervisor().notifyProgress(
        std::nullopt, fnd::format(kUnarchivingFormat, kind ? dataKindName(*kind) : archiveName,
                                  fnd::localizedString(kUnarchivingMessageKey)));
}

std::optional<std::vector<std::string>> DataRestoreOperation::unzip(const std::string& archivePath,
                                                                    const std::string& directory,
                                                                    const std::vector<std::string>& members,
                                                                    uint64_t byteLimit,
                                                                    const ArchiveHook& withArchive) {
    const std::string archiveName = fnd::lastPathComponent(archivePath);
    notifyUnpacking(archiveName);
    const uint64_t size = fnd::fileSize(archivePath).value_or(0);
    if (size == 0) {
        failItem(RestoreReason::Damaged, fnd::format(kEmptyFormat, archivePath));
        return std::nullopt;
    }
    FND_LOG(fnd::format(kUnzippingFormat, archivePath, static_cast<double>(size) / archive_layout::kBytesPerMegaByte,
                        directory));
    std::optional<std::vector<std::string>> unpacked;
    if (decryptIfNeeded(archivePath)) {
        unpacked = archivePath.ends_with(kZipExtension) ? unpackZip(archivePath, directory, byteLimit)
                                                        : unpackMembers(archivePath, directory, members, 0, byteLimit);
    }
    if (unpacked && withArchive) withArchive(archivePath);
    if (!fnd::removeFile(archivePath)) FND_LOG(fnd::format(kNotRemovedFormat, archivePath));
    return unpacked;
}

void DataRestoreOperation::removeTemporaryFiles() {
    const std::optional<std::string> kind = activeDirectory();
    if (!kind) return;
    const std::string folder = temporaryDirectory();
    auto entries = fnd::listFolder(folder);
    if (!entries) {
        FND_LOG(entries.error().text);
        return;
    }
    const bool debs = *kind == archive_layout::kDebs;
    for (const std::string& name : entries.value()) {
        if (!name.starts_with(*kind) && !(debs && fnd::pathExtension(name) == kDebExtension)) continue;
        const std::string path = fnd::joinPath(folder, name);
        if (!fnd::removeTree(path)) FND_LOG(fnd::format(kCantDeleteFormat, path));
    }
    FND_LOG(fnd::format(kRemovedFilesFormat, *kind));
}

void DataRestoreOperation::removeTemporaryFolders() {
    const std::optional<std::string> kind = activeDirectory();
    if (!kind) return;
    for (const KindFolder& entry : kKindFolders) {
        if (*kind != entry.kind) continue;
        const std::string path = fnd::joinPath(temporaryDirectory(), entry.folder);
        if (fnd::fileExists(path) && !fnd::removeTree(path)) FND_LOG(fnd::format(kCantDeleteFormat, path));
        FND_LOG(fnd::format(kRemovedFoldersFormat, *kind));
    }
}

} // namespace tessaly
