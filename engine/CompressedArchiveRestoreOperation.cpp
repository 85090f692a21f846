#include "engine/CompressedArchiveRestoreOperation.h"

#include "engine/ArchiveLayout.h"
#include "engine/ArchiveMembers.h"
#include "engine/CheckedPipeline.h"

#include "core/Supervisor.h"
#include "dev/FileSystemSpace.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "model/BackupSession.h"
#include "model/FileCipher.h"

#include <algorithm>
#include <fstream>

namespace tessaly {

namespace {

// The inner double quotes belong to the commands; options stand before the member list.
// The marker file is made only when bzip2 read the whole stream; head stops the output one byte past the bound.
constexpr char kDecompressStageFormat[] = "(bzip2 -dc%@ && : > \"%@\")";
constexpr char kBoundStageFormat[] = "head -c %llu > \"%@\"";
constexpr char kFromFileFormat[] = " -in \"%@\"";
// Enough of an encrypted text to decrypt the beginning of a bzip2 stream from.
constexpr size_t kEncryptedHeadBytes = 256;
// head ends the copy one byte past the bound, whatever the member's header said.
constexpr char kUnpackToFileFormat[] = "tar -xOf \"%@\" --null -T \"%@\"";
constexpr char kArchivePrefix[] = "tessaly-archive-";
constexpr char kMarkerSuffix[] = ".whole";

constexpr char kUnzippingFormat[] = "Unzipping <%@ [%.3fMb]> into <%@>...";
constexpr char kTooLargeFormat[] = "<%@> decompresses to more than the %llu bytes allowed; what it wrote was removed";
constexpr char kNoRoomFormat[] =
    "<%@> decompresses to more than the %llu bytes the temporary folder can spare; what it wrote was removed";
constexpr char kMemberTooLargeFormat[] =
    "<%@> of <%@> holds %llu bytes, more than the %llu bytes allowed; nothing was unpacked";
constexpr char kMemberNoRoomFormat[] =
    "<%@> of <%@> holds %llu bytes, more than the %llu bytes the temporary folder can spare; nothing was unpacked";
constexpr char kNoMemberFormat[] = "<%@> holds no <%@>";

// Error texts of the step.
constexpr char kEmptyFormat[] = "<%@> is empty!";
constexpr char kNotDecryptedFormat[] = "Couldn't decrypt <%@>: wrong password or damaged archive";
constexpr char kNotDecompressedFormat[] = "Couldn't decompress <%@>";
constexpr char kUnpackFailedFormat[] = "tar couldn't unpack <%@> (status %d)";
// The status of a command that a closed pipe ended (128 + SIGPIPE).
constexpr int kClosedPipeStatus = 141;

// Every bzip2 stream begins so; the encrypted form is Base64 text and never does.
constexpr char kBzip2Magic[] = "BZh";

bool isBzip2Stream(const std::string& path) { return archiveHead(path, sizeof kBzip2Magic - 1) == kBzip2Magic; }

// A decrypted beginning of a bzip2 stream: the magic, a block size digit, then a block or the end of the stream.
bool isBzip2Head(std::string_view head) {
    constexpr std::string_view kBlockMagic("\x31\x41\x59\x26\x53\x59", 6);
    constexpr std::string_view kEndMagic("\x17\x72\x45\x38\x50\x90", 6);
    if (head.size() < 10 || !head.starts_with(kBzip2Magic) || head[3] < '1' || head[3] > '9') return false;
    const std::string_view next = head.substr(4, 6);
    return next == kBlockMagic || next == kEndMagic;
}

std::string temporaryDirectory() { return Supervisor::sharedSupervisor().temporaryDirectory(); }

} // namespace

uint64_t CompressedArchiveRestoreOperation::decompressionRoom(uint64_t freeBytes, bool sharesFileSystemWithTarget) {
    // The tar and the members unpacked from it share the free space where the temporary folder and the restored
    // places lie on one file system, as on the phone; elsewhere the tar may have all that can be spared.
    const uint64_t spare = spareBytes(freeBytes);
    return sharesFileSystemWithTarget ? spare / 2 : spare;
}

CompressedArchiveRestoreOperation::StagingBound CompressedArchiveRestoreOperation::stagingBound(
    const std::string& target) const {
    // The staged tar is the plain tar the backup measured, so its recorded length bounds it as it bounds the unpack.
    StagingBound bound{byteBound(), false};
    const auto space = dev::fileSystemSpace(temporaryDirectory());
    if (!space) return bound;
    // A place the restore makes anew lands on the file system of the nearest folder that is there.
    std::string landing = target;
    while (!landing.empty() && landing != "/" && !fnd::fileExists(landing)) {
        landing = fnd::deletingLastPathComponent(landing);
    }
    const auto targetSpace = dev::fileSystemSpace(landing.empty() ? "/" : landing);
    const uint64_t room = decompressionRoom(space->freeBytes, !targetSpace || targetSpace->device == space->device);
    if (room < bound.bytes) bound = {room, true};
    return bound;
}

bool hasOnlyPlainComponents(std::string_view path, bool absolute) {
    if (absolute) {
        if (!path.starts_with('/')) return false;
        path.remove_prefix(1);
    }
    while (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty()) return false;
    for (const std::string& piece : fnd::split(path, '/')) {
        if (!dev::isPlainPathComponent(piece)) return false;
    }
    return true;
}

std::optional<std::string> CompressedArchiveRestoreOperation::openCompressedArchive(const std::string& fetchedPath,
                                                                                   const std::string& target,
                                                                                   const std::string& measureName) {
    setRecordedMeasure(backupSession() ? backupSession()->archiveMeasure(measureName) : std::nullopt);
    const std::string name = fnd::lastPathComponent(fetchedPath);
    const uint64_t size = fnd::fileSize(fetchedPath).value_or(0);
    if (size == 0) {
        failItem(RestoreReason::Damaged, fnd::format(kEmptyFormat, fetchedPath));
        removeTemporaryFile(fetchedPath);
        return std::nullopt;
    }
    // Whatever the session says: an archive of an encrypted backup is Base64 text, a plain one a bzip2 stream.
    std::optional<CipherStage> cipher;
    if (!isBzip2Stream(fetchedPath)) {
        const FileCipher fileCipher = FileCipher::fromSettings();
        const std::optional<std::string> digest =
            fileCipher.digestOfEncryptedHead(archiveHead(fetchedPath, kEncryptedHeadBytes), isBzip2Head);
        if (digest) cipher = fileCipher.decryptionStage(*digest);
        if (!cipher) {
            failItem(RestoreReason::NotDecrypted, fnd::format(kNotDecryptedFormat, name));
            removeTemporaryFile(fetchedPath);
            return std::nullopt;
        }
    }
    auto tar = fnd::createUniqueFile(fnd::joinPath(temporaryDirectory(), kArchivePrefix),
                                     std::string(".") + archive_layout::kInnerArchiveExtension);
    if (!tar) {
        failItem(RestoreReason::NotWritten, fnd::format(kNotDecompressedFormat, name));
        removeTemporaryFile(fetchedPath);
        return std::nullopt;
    }
    const StagingBound bound = stagingBound(target);
    const uint64_t limit = bound.bytes;
    const bool spaceBound = bound.bySpace;
    const std::string marker = tar.value() + kMarkerSuffix;
    // Decrypted and decompressed in one pass: the plain compressed form is never stored.
    const std::string quotedFetched = dev::shellQuoteDouble(fetchedPath);
    std::vector<std::string> stages;
    if (cipher) stages.push_back(cipher->command() + fnd::format(kFromFileFormat, quotedFetched));
    stages.push_back(fnd::format(kDecompressStageFormat, cipher ? std::string() : " \"" + quotedFetched + "\"",
                                 dev::shellQuoteDouble(marker)));
    stages.push_back(fnd::format(kBoundStageFormat, static_cast<unsigned long long>(limit + 1),
                                 dev::shellQuoteDouble(tar.value())));
    const PipelineOutcome outcome = runCheckedPipeline(stages);
    cipher.reset();
    removeTemporaryFile(fetchedPath);
    const bool whole = fnd::fileExists(marker);
    removeTemporaryFile(marker);
    if (fnd::fileSize(tar.value()).value_or(0) > limit) {
        failItem(spaceBound ? RestoreReason::NoSpace : RestoreReason::TooLarge,
                 fnd::format(spaceBound ? kNoRoomFormat : kTooLargeFormat, name, static_cast<unsigned long long>(limit)));
        removeTemporaryFile(tar.value());
        return std::nullopt;
    }
    if (stages.size() == 3 && outcome.ran && outcome.failedStage == size_t{0}) {
        failItem(RestoreReason::NotDecrypted, fnd::format(kNotDecryptedFormat, name));
        removeTemporaryFile(tar.value());
        return std::nullopt;
    }
    if (!outcome.succeeded() || !whole) {
        failItem(RestoreReason::Damaged, fnd::format(kNotDecompressedFormat, name));
        removeTemporaryFile(tar.value());
        return std::nullopt;
    }
    return tar.value();
}

std::optional<std::vector<std::string>>
CompressedArchiveRestoreOperation::extractMembers(const std::string& tarPath, const std::string& directory,
                                                  const std::vector<std::string>& members, int stripComponents) {
    const uint64_t size = fnd::fileSize(tarPath).value_or(0);
    FND_LOG(fnd::format(kUnzippingFormat, tarPath,
                        static_cast<double>(size) / static_cast<double>(archive_layout::kBytesPerMegaByte),
                        directory));
    return unpackMembers(tarPath, directory, members, stripComponents, byteBound());
}

bool CompressedArchiveRestoreOperation::extractMemberToFile(const std::string& tarPath, const std::string& member,
                                                            const std::string& destination, const std::string& target) {
    const std::string archiveName = fnd::lastPathComponent(tarPath);
    // The member's size is read from its header first, so that a tar a few bytes long that names a member of
    // gigabytes (a sparse one) writes nothing; the copy itself stops at the bound as well.
    auto listed = readArchiveMembers(tarPath, memberBoundOf(fnd::fileSize(tarPath).value_or(0)));
    if (!listed) {
        failItem(listed.error().refused ? RestoreReason::Refused : RestoreReason::Damaged, listed.error().text);
        return false;
    }
    const auto found = std::find_if(listed.value().begin(), listed.value().end(),
                                    [&](const ArchiveMember& entry) { return entry.name == member; });
    if (found == listed.value().end()) {
        failItem(RestoreReason::Damaged, fnd::format(kNoMemberFormat, archiveName, member));
        return false;
    }
    const StagingBound bound = stagingBound(target);
    if (found->size > bound.bytes) {
        failItem(bound.bySpace ? RestoreReason::NoSpace : RestoreReason::TooLarge,
                 fnd::format(bound.bySpace ? kMemberNoRoomFormat : kMemberTooLargeFormat, member, archiveName,
                             static_cast<unsigned long long>(found->size),
                             static_cast<unsigned long long>(bound.bytes)));
        return false;
    }
    const auto list = writeMemberList({member}, archiveName);
    if (!list) return false;
    const PipelineOutcome outcome = runCheckedPipeline(
        {fnd::format(kUnpackToFileFormat, dev::shellQuoteDouble(tarPath), dev::shellQuoteDouble(*list)),
         fnd::format(kBoundStageFormat, static_cast<unsigned long long>(bound.bytes + 1),
                     dev::shellQuoteDouble(destination))},
        [](const std::string&, int status) { return status == 0 || status == kClosedPipeStatus; });
    removeTemporaryFile(*list);
    if (!outcome.errors.empty()) FND_LOG(outcome.errors);
    if (fnd::fileSize(destination).value_or(0) > bound.bytes) {
        failItem(bound.bySpace ? RestoreReason::NoSpace : RestoreReason::TooLarge,
                 fnd::format(bound.bySpace ? kNoRoomFormat : kTooLargeFormat, member,
                             static_cast<unsigned long long>(bound.bytes)));
        (void)fnd::overwriteFile(destination, "");
        return false;
    }
    if (!outcome.succeeded()) {
        failItem(RestoreReason::Damaged,
                 fnd::format(kUnpackFailedFormat, archiveName, outcome.failedStatus.value_or(-1)));
        (void)fnd::overwriteFile(destination, "");
        return false;
    }
    return true;
}

} // namespace tessaly
