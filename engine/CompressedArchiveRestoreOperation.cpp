#include "engine/CompressedArchiveRestoreOperation.h"

#include "engine/ArchiveLayout.h"
#include "engine/ArchiveMembers.h"

#include "core/Supervisor.h"
#include "dev/FileSystemSpace.h"
#include "dev/ShellText.h"
#include "fnd/Log.h"
#include "fnd/files/File.h"
#include "fnd/files/Path.h"
#include "fnd/text/Format.h"
#include "fnd/text/TextPieces.h"
#include "model/FileCipher.h"

#include <algorithm>
#include <fstream>

namespace tessaly {

namespace {

// The inner double quotes belong to the commands; options stand before the member list.
// The marker file is made only when bzip2 read the whole stream; head stops the output one byte past the bound.
constexpr char kDecompressFormat[] = "(bzip2 -dc \"%@\" && : > \"%@\") | head -c %llu > \"%@\"";
constexpr char kUnpackToFileFormat[] = "tar -xOf \"%@\" --null -T \"%@\" > \"%@\"";
constexpr char kArchivePrefix[] = "tessaly-archive-";
constexpr char kMarkerSuffix[] = ".whole";

constexpr char kUnzippingFormat[] = "Unzipping <%@ [%.3fMb]> into <%@>...";
constexpr char kTooLargeFormat[] = "<%@> decompresses to more than the %llu bytes allowed; what it wrote was removed";

// Error texts of the step.
constexpr char kEmptyFormat[] = "<%@> is empty!";
constexpr char kNotDecryptedFormat[] = "Couldn't decrypt <%@>: wrong password or damaged archive";
constexpr char kNotDecompressedFormat[] = "Couldn't decompress <%@>";
constexpr char kUnpackFailedFormat[] = "tar couldn't unpack <%@> (status %d)";

// Every bzip2 stream begins so; the encrypted form is Base64 text and never does.
constexpr char kBzip2Magic[] = "BZh";

bool isBzip2Stream(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(sizeof kBzip2Magic - 1, '\0');
    return in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == kBzip2Magic;
}

std::string temporaryDirectory() { return Supervisor::sharedSupervisor().temporaryDirectory(); }

} // namespace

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

std::optional<std::string> CompressedArchiveRestoreOperation::openCompressedArchive(const std::string& fetchedPath) {
    const std::string name = fnd::lastPathComponent(fetchedPath);
    const uint64_t size = fnd::fileSize(fetchedPath).value_or(0);
    if (size == 0) {
        failItem(RestoreReason::Damaged, fnd::format(kEmptyFormat, fetchedPath));
        removeTemporaryFile(fetchedPath);
        return std::nullopt;
    }
    // Whatever the session says: an archive of an encrypted backup is Base64 text, a plain one a bzip2 stream.
    if (!isBzip2Stream(fetchedPath)) {
        const bool decrypted = FileCipher::fromSettings().decryptFileAtPath(
            fetchedPath, [](const std::string& plainPath) { return isBzip2Stream(plainPath); });
        if (!decrypted) {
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
    uint64_t limit = unpackLimit(std::nullopt);
    if (const auto space = dev::fileSystemSpace(temporaryDirectory()); space) limit = std::min(limit, space->freeBytes);
    const std::string marker = tar.value() + kMarkerSuffix;
    const int status = executeWithStatus(fnd::format(kDecompressFormat, dev::shellQuoteDouble(fetchedPath),
                                                     dev::shellQuoteDouble(marker),
                                                     static_cast<unsigned long long>(limit + 1),
                                                     dev::shellQuoteDouble(tar.value())));
    removeTemporaryFile(fetchedPath);
    const bool whole = fnd::fileExists(marker);
    removeTemporaryFile(marker);
    if (fnd::fileSize(tar.value()).value_or(0) > limit) {
        failItem(RestoreReason::TooLarge, fnd::format(kTooLargeFormat, name, static_cast<unsigned long long>(limit)));
        removeTemporaryFile(tar.value());
        return std::nullopt;
    }
    if (status != 0 || !whole) {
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
    return unpackMembers(tarPath, directory, members, stripComponents, unpackLimit(std::nullopt));
}

bool CompressedArchiveRestoreOperation::extractMemberToFile(const std::string& tarPath, const std::string& member,
                                                            const std::string& destination) {
    const std::string archiveName = fnd::lastPathComponent(tarPath);
    const auto list = writeMemberList({member}, archiveName);
    if (!list) return false;
    const int status = executeWithStatus(fnd::format(kUnpackToFileFormat, dev::shellQuoteDouble(tarPath),
                                                     dev::shellQuoteDouble(*list),
                                                     dev::shellQuoteDouble(destination)));
    removeTemporaryFile(*list);
    if (status != 0) {
        failItem(RestoreReason::Damaged, fnd::format(kUnpackFailedFormat, archiveName, status));
        return false;
    }
    return true;
}

} // namespace tessaly
